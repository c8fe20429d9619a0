// Building a map entry by entry. Nodes are appended to the last page of cells; a subtree that must
// grow but cannot (its page is full, or an older page) moves to the last page, or to a new one.
#include <cstdio>
#include <cstring>
#include <optional>

#include "nls/map.h"

namespace kestrune {
namespace {

constexpr std::uint32_t root_cells = 256;
constexpr std::uint32_t most_new_cells = 8 * 32 + 16;  // what one entry can add at most

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Reads hexadecimal pairs until the text ends or a pair is not hexadecimal.
std::vector<unsigned char> hex_bytes(STR text) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = hex_digit(text[i]), low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) break;
    bytes.push_back(static_cast<unsigned char>(high << 4 | low));
  }
  return bytes;
}

bool is_nibble_node(std::uint16_t first) { return first == cell::none || first >= 256; }

class Builder {
 public:
  explicit Builder(MapBuffer& buffer) : buffer_(buffer) {}

  int add(const std::vector<unsigned char>& input, const std::vector<unsigned char>& output, int width,
          EntryType type, STR target_name);

 private:
  std::uint16_t* cells() { return buffer_.cells(); }
  std::uint32_t count() const { return static_cast<std::uint32_t>(buffer_.map().cells); }
  std::uint32_t last_page() const { return (count() - 1) / cell::page_size; }
  std::uint32_t base(std::uint32_t page) const { return page * cell::page_size; }

  /// The page whose root cell for `byte` leads to its entries, or where new ones go.
  std::uint32_t page_of(unsigned char byte, bool mark_passed);
  bool needs_cells(std::uint32_t page, const std::vector<unsigned char>& input, int width,
                   const std::vector<unsigned char>& output, EntryType type);
  void make_room(unsigned char byte, std::uint32_t page);
  std::uint16_t allocate(std::uint32_t page, std::uint32_t n);
  std::uint16_t copy_value(std::uint32_t from_page, std::uint16_t value, std::uint32_t to_page);
  std::uint32_t subtree_cells(std::uint32_t page, std::uint16_t value) const;
  std::uint16_t append_sequence(std::uint32_t page, const unsigned char* bytes, std::size_t length,
                                int header_extra);
  std::uint16_t as_prefix(std::uint32_t page, std::uint16_t old, std::uint16_t continuation);

  MapBuffer& buffer_;
};

std::uint32_t Builder::page_of(unsigned char byte, bool mark_passed) {
  std::uint32_t page = 0;
  for (;;) {
    std::uint16_t& root = cells()[base(page) + byte];
    if (root == cell::next_page) {
      ++page;
      continue;
    }
    if (root == cell::none && page < last_page()) {
      if (mark_passed) root = cell::next_page;
      ++page;
      continue;
    }
    return page;
  }
}

std::uint16_t Builder::allocate(std::uint32_t page, std::uint32_t n) {
  const std::uint32_t at = count();
  buffer_.resize_cells(at + n, cell::none);
  return static_cast<std::uint16_t>(at - base(page));
}

std::uint16_t Builder::append_sequence(std::uint32_t page, const unsigned char* bytes, std::size_t length,
                                       int header_extra) {
  const std::uint16_t node = allocate(page, static_cast<std::uint32_t>(1 + (length + 1) / 2));
  std::uint16_t* c = cells() + base(page) + node;
  c[0] = static_cast<std::uint16_t>(header_extra | static_cast<int>(length));
  for (std::size_t i = 0; i < length; ++i) {
    std::uint16_t& word = c[1 + i / 2];
    if (i % 2 == 0)
      word = bytes[i];
    else
      word = static_cast<std::uint16_t>(word | bytes[i] << 8);
  }
  return node;
}

// A prefix node for a path whose output `old` (a byte, a sequence or nothing) becomes the
// fallback of longer entries reached through `continuation`.
std::uint16_t Builder::as_prefix(std::uint32_t page, std::uint16_t old, std::uint16_t continuation) {
  std::vector<std::uint16_t> fallback;
  if (old < 256) {
    fallback = {1, old};
  } else {
    const std::uint16_t* seq = cells() + base(page) + old;
    fallback.assign(seq, seq + 1 + ((seq[0] & 0xF) + 1) / 2);
  }
  const std::uint16_t node = allocate(page, static_cast<std::uint32_t>(2 + fallback.size()));
  std::uint16_t* c = cells() + base(page) + node;
  c[0] = 0;
  c[1] = continuation;
  std::memcpy(c + 2, fallback.data(), fallback.size() * 2);
  return node;
}

bool Builder::needs_cells(std::uint32_t page, const std::vector<unsigned char>& input, int width,
                          const std::vector<unsigned char>& output, EntryType type) {
  const std::uint16_t* c = cells() + base(page);
  std::uint16_t value = c[input[0]];
  for (std::size_t i = 1; i < input.size(); ++i) {
    if (value == cell::none || value < 256) return true;
    std::uint16_t node = value;
    if (c[node] == 0)
      node = c[node + 1];  // a prefix steps over to its continuation
    else if (!is_nibble_node(c[node]))
      return true;
    if (node == cell::none) return true;
    const std::uint16_t leaf = c[node + (input[i] >> 4)];
    if (leaf == cell::none) return true;
    value = c[leaf + (input[i] & 15)];
  }
  const bool in_cell = type == EntryType::plain && output.size() == 1 && width == 0;
  return !in_cell || (value != cell::none && value >= 256 && (c[value] == 0 || is_nibble_node(c[value])));
}

std::uint32_t Builder::subtree_cells(std::uint32_t page, std::uint16_t value) const {
  if (value == cell::none || value < 256) return 0;
  const std::uint16_t* c = buffer_.map().cell_data() + base(page);
  const std::uint16_t first = c[value];
  if (is_nibble_node(first)) {
    std::uint32_t n = 16;
    for (int k = 0; k < 16; ++k) {
      const std::uint16_t leaf = c[value + k];
      if (leaf == cell::none) continue;
      n += 16;
      for (int j = 0; j < 16; ++j) n += subtree_cells(page, c[leaf + j]);
    }
    return n;
  }
  if (first == 0) return 2 + 1 + ((c[value + 2] & 0xF) + 1) / 2 + subtree_cells(page, c[value + 1]);
  return 1 + ((first & 0xF) + 1) / 2;
}

std::uint16_t Builder::copy_value(std::uint32_t from, std::uint16_t value, std::uint32_t to) {
  if (value == cell::none || value < 256) return value;
  const std::uint16_t first = cells()[base(from) + value];
  if (is_nibble_node(first)) {
    const std::uint16_t node = allocate(to, 16);
    for (int k = 0; k < 16; ++k) {
      const std::uint16_t leaf = cells()[base(from) + value + k];
      if (leaf == cell::none) continue;
      const std::uint16_t copy = allocate(to, 16);
      cells()[base(to) + node + k] = copy;
      for (int j = 0; j < 16; ++j) {
        const std::uint16_t moved = copy_value(from, cells()[base(from) + leaf + j], to);
        cells()[base(to) + copy + j] = moved;
      }
    }
    return node;
  }
  const std::uint32_t size =
      first == 0 ? 3 + ((cells()[base(from) + value + 2] & 0xF) + 1) / 2 : 1 + ((first & 0xF) + 1) / 2;
  const std::uint16_t node = allocate(to, size);
  std::memmove(cells() + base(to) + node, cells() + base(from) + value, size * 2);
  if (first == 0) {
    const std::uint16_t continuation = copy_value(from, cells()[base(from) + value + 1], to);
    cells()[base(to) + node + 1] = continuation;
  }
  return node;
}

// Moves the entries of `byte` from `page` to the last page, or to a new page when the last one
// has no room for them and one more entry.
void Builder::make_room(unsigned char byte, std::uint32_t page) {
  const std::uint16_t root = cells()[base(page) + byte];
  const std::uint32_t moving = subtree_cells(page, root);
  std::uint32_t target = last_page();
  const std::uint32_t used = count() - base(target);
  if (target == page || used + moving + most_new_cells > cell::page_size) {
    ++target;
    buffer_.resize_cells(base(target) + root_cells, cell::none);
  }
  const std::uint16_t moved = copy_value(page, root, target);
  cells()[base(target) + byte] = moved;
  for (std::uint32_t p = page; p < target; ++p) cells()[base(p) + byte] = cell::next_page;
}

int Builder::add(const std::vector<unsigned char>& input, const std::vector<unsigned char>& output, int width,
                 EntryType type, STR target_name) {
  std::uint32_t page = page_of(input[0], true);
  if (needs_cells(page, input, width, output, type) &&
      (page != last_page() || count() - base(page) + most_new_cells > cell::page_size)) {
    make_room(input[0], page);
    page = page_of(input[0], true);
  }
  const int header = (width & 7) << 4;
  std::uint32_t at = base(page) + input[0];
  for (std::size_t i = 1; i < input.size(); ++i) {
    std::uint16_t value = cells()[at];
    std::uint16_t node;
    if (value != cell::none && value >= 256 && is_nibble_node(cells()[base(page) + value])) {
      node = value;
    } else if (value != cell::none && value >= 256 && cells()[base(page) + value] == 0) {
      node = cells()[base(page) + value + 1];
      if (node == cell::none) {
        node = allocate(page, 16);
        cells()[base(page) + value + 1] = node;
      }
    } else {
      node = allocate(page, 16);
      if (value != cell::none) {
        const std::uint16_t prefix = as_prefix(page, value, node);
        cells()[at] = prefix;
      } else {
        cells()[at] = node;
      }
    }
    std::uint16_t leaf = cells()[base(page) + node + (input[i] >> 4)];
    if (leaf == cell::none) {
      leaf = allocate(page, 16);
      cells()[base(page) + node + (input[i] >> 4)] = leaf;
    }
    at = base(page) + leaf + (input[i] & 15);
  }

  const std::uint16_t old = cells()[at];
  const bool old_continues = old != cell::none && old >= 256 &&
                             (is_nibble_node(cells()[base(page) + old]) || cells()[base(page) + old] == 0);
  std::uint16_t value;
  if (type == EntryType::shift) {
    nls_map& map = buffer_.map();
    ShiftEntry* entry = map.shift[0].sequence[0] == 0 ? &map.shift[0] : &map.shift[1];
    if (entry->sequence[0] != 0) {
      std::fputs("Too many shift sequences\n", stderr);
      return -1;
    }
    std::memset(entry, 0, sizeof *entry);
    std::memcpy(entry->sequence, input.data(), std::min<std::size_t>(input.size(), 4));
    const std::size_t name_length = std::min<std::size_t>(target_name.size(), sizeof entry->name);
    entry->name_length = static_cast<std::int32_t>(name_length);
    std::memcpy(entry->name, target_name.data(), name_length);
    map.flags |= map_flag::has_shifts;
    value = append_sequence(page, nullptr, 0, 0x80 | header);
  } else if (type == EntryType::compose) {
    const std::uint16_t fallback = append_sequence(page, output.data(), output.size(), header);
    value = as_prefix(page, fallback, cell::none);
  } else if (output.size() == 1 && width == 0 && !old_continues) {
    value = output[0];
  } else {
    value = append_sequence(page, output.data(), output.size(), header);
    if (old_continues) {
      const std::uint16_t first = cells()[base(page) + old];
      value = as_prefix(page, value, first == 0 ? cells()[base(page) + old + 1] : old);
    }
  }
  cells()[at] = value;
  return 0;
}

}  // namespace

MapBuffer::MapBuffer(const nls_map& map) {
  words_.resize((map.byte_size() + 3) / 4);
  std::memcpy(words_.data(), &map, map.byte_size());
}

void MapBuffer::resize_cells(std::uint32_t count, std::uint16_t fill) {
  const std::uint32_t before = empty() ? 0 : static_cast<std::uint32_t>(map().cells);
  words_.resize((sizeof(nls_map) + 2 * std::size_t{count} + 3) / 4);
  map().cells = static_cast<std::int32_t>(count);
  for (std::uint32_t i = before; i < count; ++i) cells()[i] = fill;
}

void set_map_kind(MapBuffer& handle, std::int32_t flags, std::int32_t algorithmic) {
  if (handle.empty()) handle.resize_cells(root_cells, cell::none);
  handle.map().flags = flags;
  handle.map().algorithmic = algorithmic;
}

int NLSaddmap(MapBuffer& handle, STR input, STR output, int width, EntryType type) {
  if (handle.empty()) {
    handle.resize_cells(root_cells, cell::none);
    std::memset(&handle.map(), 0, offsetof(nls_map, shift) + sizeof handle.map().shift);
    handle.map().cells = root_cells;
  }
  if (input.size() % 2 != 0 || input.size() > 16) {
    std::fprintf(stderr, "Bad ip argument length %d\n", static_cast<int>(input.size()));
    return -1;
  }
  const bool output_is_hex = type != EntryType::shift;
  // An empty output would read as a prefix node, so a plain entry needs at least one byte.
  if (output_is_hex && (output.size() % 2 != 0 || output.size() > 16 || (output.empty() && !input.empty()))) {
    std::fprintf(stderr, "Bad op argument length %d\n", static_cast<int>(output.size()));
    return -1;
  }
  const std::vector<unsigned char> in = hex_bytes(input);
  const std::vector<unsigned char> out = output_is_hex ? hex_bytes(output) : std::vector<unsigned char>{};
  if (in.size() * 2 != input.size() || (output_is_hex && out.size() * 2 != output.size())) {
    std::fprintf(stderr, "Bad %s argument length %d\n", in.size() * 2 != input.size() ? "ip" : "op",
                 static_cast<int>(in.size() * 2 != input.size() ? in.size() * 2 : out.size() * 2));
    return -1;
  }
  nls_map& map = handle.map();
  if (out.size() > 1) map.flags |= map_flag::multi_byte_output;
  if (width > 1) map.flags |= map_flag::wide_characters;
  if (in.empty()) {
    map.replacement = (width & 0xF) << 4 | static_cast<int>(out.size());
    std::memset(map.replacement_bytes, 0, sizeof map.replacement_bytes);
    std::memcpy(map.replacement_bytes, out.data(), out.size());
    return 0;
  }
  return Builder(handle).add(in, out, width, type, output);
}

}  // namespace kestrune
