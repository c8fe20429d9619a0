#include "fileorg/distributed/parts.h"

#include <cassert>
#include <cstring>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/records/dynamic_array.h"
#include "base/values/at_variables.h"
#include "base/values/var.h"
#include "file/groups/block.h"
#include "file/groups/record_format.h"
#include "file/groups/space.h"
#include "file/header_io.h"
#include "file/item.h"
#include "file/open/dynamic_table.h"
#include "file/open/records.h"
#include "fileorg/btree/node.h"
#include "fileorg/btree/tree.h"
#include "fileorg/dynamic/resize_common.h"
#include "os/file.h"

namespace kestrune {
namespace {

PartAlgorithm* evaluator = nullptr;

constexpr std::int32_t pad_trailer_after = 262;  // part blocks carry pad trailers above this

bool reopened(FileHandle& handle) {
  const int error = handle.check();
  if (error == 0) return true;
  warning(msg::file_reopen_failed, handle.path(), reopen_failure(error));
  return false;
}

/// The handle that holds a file's part blocks: OVER.30 for a dynamic file.
FileHandle& part_handle(FDESC& file) {
  return file.type == DBTYPE::DYNAMIC && file.over_handle ? *file.over_handle : file.handle;
}

std::size_t head_size(const FDESC& file) { return file.wide() ? 16 : 12; }

bool read_exact(FileHandle& handle, std::int64_t at, std::span<std::byte> out) {
  const os::Result got = os::read_at(handle.fd(), {reinterpret_cast<char*>(out.data()), out.size()}, at);
  return got.ok() && got.value == static_cast<std::int64_t>(out.size());
}

bool write_exact(FileHandle& handle, std::int64_t at, std::span<const std::byte> bytes) {
  const os::Result put =
      os::write_at(handle.fd(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, at);
  return put.ok() && put.value == static_cast<std::int64_t>(bytes.size());
}

std::uint32_t get32(std::span<const std::byte> bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

void put32(std::string& bytes, std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

struct Head {
  std::int64_t next = 0;
  std::int32_t number = 0;
};

Head decode_head(const FDESC& file, std::span<const std::byte> bytes) {
  Head head;
  if (file.wide()) {
    std::memcpy(&head.next, bytes.data(), 8);
    std::memcpy(&head.number, bytes.data() + 8, 4);
  } else {
    head.next = get32(bytes, 0);
    std::memcpy(&head.number, bytes.data() + 4, 4);
  }
  return head;
}

std::vector<std::byte> encode_head(const FDESC& file, std::int64_t next, std::int32_t number) {
  std::vector<std::byte> bytes(head_size(file));
  if (file.wide()) {
    std::memcpy(bytes.data(), &next, 8);
    std::memcpy(bytes.data() + 8, &number, 4);
  } else {
    const auto low = static_cast<std::uint32_t>(next);
    std::memcpy(bytes.data(), &low, 4);
    std::memcpy(bytes.data() + 4, &number, 4);
  }
  return bytes;
}

bool magic_ok(std::uint32_t magic, const std::string& path, const Message& damaged, const Message& newer,
              const char* mark) {
  if ((magic & part_magic_old) != part_magic_old) {
    warning(damaged, path, std::string("it does not begin with the ") + mark);
    return false;
  }
  if (magic > part_magic) {
    warning(newer, path);
    return false;
  }
  return true;
}

std::int64_t size_of(FileHandle& handle) {
  os::FileInfo info;
  return os::file_info(handle.fd(), info).ok() ? info.size : -1;
}

}  // namespace

std::optional<PartList> DBget_part_list(FDESC& file) {
  if (!reopened(file.handle)) return std::nullopt;
  PartList list(1);
  const std::int64_t size = size_of(file.handle);
  if (size == file.first_group) return list;
  const std::string& path = file.path();
  std::array<std::byte, 4> word{};
  if (size < 0 || !read_exact(file.handle, file.first_group, word)) {
    warning(msg::part_list_unreadable, path);
    return std::nullopt;
  }
  if (!magic_ok(get32(word, 0), path, msg::part_list_damaged, msg::part_list_newer, "part-list mark"))
    return std::nullopt;
  const std::size_t h = head_size(file);
  std::vector<std::byte> bytes(h);
  std::int64_t at = file.first_group + 4;
  if (!read_exact(file.handle, at, bytes)) {
    warning(msg::part_list_unreadable, path);
    return std::nullopt;
  }
  Head head = decode_head(file, bytes);
  while (head.next != 0) {
    // Each entry lies after the one before it and inside the file: a damaged link ends the read.
    const std::int64_t text_at = at + static_cast<std::int64_t>(h);
    if (head.next < text_at || head.next + static_cast<std::int64_t>(h) > size) {
      warning(msg::part_list_damaged, path,
              std::string("the link of part ") + std::to_string(head.number) + " leads outside the list");
      return std::nullopt;
    }
    std::vector<std::byte> text(static_cast<std::size_t>(head.next - text_at));
    if (!read_exact(file.handle, text_at, text)) {
      warning(msg::part_list_unreadable, path);
      return std::nullopt;
    }
    const std::string entry(reinterpret_cast<const char*>(text.data()), text.size());
    const std::size_t first = entry.find('\xFF');
    const std::size_t second = first == std::string::npos ? first : entry.find('\xFF', first + 1);
    if (second == std::string::npos) {
      warning(msg::part_list_damaged, path,
              std::string("the entry of part ") + std::to_string(head.number) + " lacks its name or path");
      return std::nullopt;
    }
    if (list.back().in_use) list.emplace_back();
    PartListEntry& element = list.back();
    element.in_use = true;
    element.number = head.number;
    element.name = entry.substr(0, first);
    element.path = entry.substr(first + 1, second - first - 1);
    ++list.front().count;
    at = head.next;
    if (!read_exact(file.handle, at, bytes)) {
      warning(msg::part_list_unreadable, path);
      return std::nullopt;
    }
    head = decode_head(file, bytes);
  }
  return list;
}

PartChange DBput_part_list(FDESC& file, const PartList& list) {
  if (!reopened(file.handle)) return PartChange::unusable;
  std::vector<std::byte> out(4);
  const std::uint32_t magic = part_magic;
  std::memcpy(out.data(), &magic, 4);
  std::int64_t at = file.first_group + 4;
  for (const PartListEntry& element : list) {
    if (!element.in_use) continue;
    std::string text = element.name + '\xFF' + element.path + '\xFF';
    while (text.size() % 4 != 0) text += '\xFF';
    const std::int64_t next = at + static_cast<std::int64_t>(head_size(file) + text.size());
    const std::vector<std::byte> head = encode_head(file, next, element.number);
    out.insert(out.end(), head.begin(), head.end());
    const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
    out.insert(out.end(), bytes, bytes + text.size());
    at = next;
  }
  const std::vector<std::byte> end = encode_head(file, 0, 0);
  out.insert(out.end(), end.begin(), end.end());
  if (!write_exact(file.handle, file.first_group, out)) {
    warning(msg::block_write_failed, file.first_group, file.path(),
            std::string("the part list cannot be written"));
    return PartChange::failed;
  }
  return PartChange::done;
}

namespace {

/// A B-tree file keeps its free pages in a list of its own, at the header's free-chain field: its
/// part blocks are taken from there and given back as free pages of the tree, never as items.
bool uses_tree_pages(const FDESC& part) { return part.type == DBTYPE::BTREE; }

/// `count` pages of a B-tree file for part blocks, from its free list first, then from its end;
/// empty after a failure, which leaves the pages taken so far on the free list again.
std::vector<std::int64_t> take_tree_pages(FDESC& part, std::size_t count) {
  Descent descent(part);
  std::vector<std::int64_t> pages;
  std::vector<std::byte> image(t25_page_size);
  for (std::size_t i = 0; i < count; ++i) {
    std::int64_t at = 0;
    if (get_overt25(descent, at, t25_page_mode::overflow, image) != 0) {
      for (const std::int64_t taken : pages) (void)t25_free_page(descent, taken);
      return {};
    }
    pages.push_back(at);
  }
  return pages;
}

/// The blocks of the part record chain that starts at `first`; nothing when a block cannot be
/// read or the chain runs outside the file.
std::optional<std::vector<std::int64_t>> part_blocks(FDESC& part, std::int64_t first) {
  const ItemLayout items(part.layout);
  const std::int64_t limit = size_of(part_handle(part)) / part.group_size + 1;
  std::vector<std::byte> block(static_cast<std::size_t>(part.group_size));
  std::vector<std::int64_t> chain;
  for (std::int64_t at = first; at != 0;) {
    if (static_cast<std::int64_t>(chain.size()) > limit || at % 512 != 0 ||
        DBrblok(part, at, part.type == DBTYPE::DYNAMIC, block) != 0)
      return std::nullopt;
    chain.push_back(at);
    at = items.read(block, 0).forward;
  }
  return chain;
}

}  // namespace

PartChange DBwrite_part(FDESC& part, STR record) {
  FileHandle& handle = part_handle(part);
  if (!reopened(handle) || !reopened(part.handle)) return PartChange::unusable;
  if (!field_position(part.layout, header_field::partition_block))
    fatal(msg::header_field_missing, header_field::partition_block);
  const ItemLayout items(part.layout);
  const auto capacity = static_cast<std::size_t>(part.group_size) - items.header_size();
  const std::size_t padded = (record.size() + 3) / 4 * 4;
  const std::size_t count = std::max<std::size_t>(1, (padded + capacity - 1) / capacity);
  std::vector<std::int64_t> blocks;
  if (uses_tree_pages(part)) {
    blocks = take_tree_pages(part, count);
  } else {
    blocks = take_overflow_buffers(part, static_cast<int>(count), {}, 0);
    Post_DBgetover(part);
  }
  if (blocks.empty()) return PartChange::failed;
  std::size_t done = 0;
  std::int64_t previous = 0;
  const bool dynamic = part.type == DBTYPE::DYNAMIC;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::vector<std::byte> block(static_cast<std::size_t>(part.group_size));
    const bool last = i + 1 == blocks.size();
    const std::size_t take = last ? record.size() - done : capacity;
    std::memcpy(block.data() + items.header_size(), record.data() + done, take);
    done += take;
    std::uint32_t flags = *with_flag(*with_flag(0, 3, 1), 4, 1);
    std::size_t used = take;
    if (last && padded > record.size()) {
      const std::span<std::byte> pad(block.data() + items.header_size() + take, padded - record.size());
      if (part.revision > pad_trailer_after)
        DBwrite_pads(pad, part.revision);
      else
        std::fill(pad.begin(), pad.end(), std::byte{0xFF});
      flags = *with_flag(flags, 5, 1);
      used = take + pad.size();
    }
    items.write(block, 0, {last ? 0 : blocks[i + 1], static_cast<std::int64_t>(used) ^ previous, flags});
    if (DBwblok(part, blocks[i], dynamic, block) != BlockWrite::written) return PartChange::failed;
    previous = blocks[i];
  }
  // The field names the chain only once the chain is whole.
  if (!write_header_field(part, part.handle, header_field::partition_block, blocks.front()))
    return PartChange::failed;
  if (dynamic) DBupdinfo30(part);
  return PartChange::done;
}

std::optional<std::string> DBread_part(FDESC& part) {
  FileHandle& handle = part_handle(part);
  if (!reopened(handle)) return std::nullopt;
  const std::int64_t start = part.part_info;
  if (start <= 0 || start % 512 != 0) return std::nullopt;
  const ItemLayout items(part.layout);
  const bool dynamic = part.type == DBTYPE::DYNAMIC;
  const auto capacity =
      static_cast<std::int64_t>(part.group_size) - static_cast<std::int64_t>(items.header_size());
  const std::int64_t limit = size_of(handle) / part.group_size + 1;
  std::string record;
  std::vector<std::byte> block(static_cast<std::size_t>(part.group_size));
  std::int64_t at = start, previous = 0;
  for (std::int64_t n = 0; at != 0; ++n) {
    if (n > limit || DBrblok(part, at, dynamic, block) != 0) return std::nullopt;
    const ItemHeader header = items.read(block, 0);
    if (!header.flag(3) || (n > 0 && !header.flag(4))) return std::nullopt;
    const std::int64_t size = header.size_xor_back ^ previous;
    if (size < 0 || size > capacity) return std::nullopt;
    std::span<const std::byte> data(block.data() + items.header_size(), static_cast<std::size_t>(size));
    if (header.flag(5)) {
      std::int64_t pad = 0;
      if (part.revision > pad_trailer_after) {
        pad = DBread_pads(data);
        if (pad <= 0) return std::nullopt;
      } else {
        while (pad < size && data[data.size() - 1 - static_cast<std::size_t>(pad)] == std::byte{0xFF}) ++pad;
      }
      data = data.first(data.size() - static_cast<std::size_t>(pad));
    }
    record.append(reinterpret_cast<const char*>(data.data()), data.size());
    previous = at;
    at = header.forward;
  }
  return record;
}

int DBget_part_info(FDESC& part, std::string& algorithm) {
  algorithm.clear();
  if (part.part_info == 0) return -1;
  const std::optional<std::string> record = DBread_part(part);
  const std::string& name = part.path();
  if (!record || record->size() < 12) {
    warning(msg::part_record_unreadable, name);
    return -1;
  }
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(record->data()), record->size());
  if (!magic_ok(get32(bytes, 0), name, msg::part_record_damaged, msg::part_record_newer, "part-record mark"))
    return -1;
  const std::uint32_t length = get32(bytes, 4);
  if (length > record->size() - 12) {
    warning(msg::part_record_damaged, name, std::string("its algorithm text runs past its end"));
    return -1;
  }
  const std::string text = record->substr(8, length);
  part.part_alg_text = text.substr(0, text.find('\0'));
  std::int32_t number = 0;
  std::memcpy(&number, record->data() + 8 + length, 4);
  part.part_no = number;
  if (number <= 0) {
    warning(msg::part_number_bad, name, number);
    return -1;
  }
  algorithm = record->substr(12 + length);
  return 0;
}

PartChange DBadd_part(FDESC& dictionary, FDESC& part, std::int32_t number) {
  if (!reopened(part_handle(part))) return PartChange::unusable;
  int status = 0;
  const std::string algorithm = DBread(dictionary, "@PART.ALGORITHM", status);
  if (status != read_status::found) {
    warning(msg::part_algorithm_missing);
    return PartChange::failed;
  }
  const std::string text = dyn_extract(algorithm, 2, 0, 0);
  const std::size_t length = (text.size() + 1 + 3) / 4 * 4;
  std::string record(8, '\0');
  put32(record, 0, part_magic);
  put32(record, 4, static_cast<std::uint32_t>(length));
  record += text;
  record += '\0';
  while (record.size() < 8 + length) record += '\xFF';
  record.resize(record.size() + 4);
  put32(record, 8 + length, static_cast<std::uint32_t>(number));
  record += algorithm;
  return DBwrite_part(part, record);
}

PartChange DBdel_part(FDESC& part) {
  FileHandle& handle = part_handle(part);
  if (!reopened(handle) || !reopened(part.handle)) return PartChange::unusable;
  if (!field_position(part.layout, header_field::partition_block))
    fatal(msg::header_field_missing, header_field::partition_block);
  const std::optional<std::int64_t> first =
      read_header_field(part, part.handle, header_field::partition_block);
  if (!first) return PartChange::failed;
  if (*first <= 0) return PartChange::unusable;
  if (uses_tree_pages(part)) {
    const std::optional<std::vector<std::int64_t>> chain = part_blocks(part, *first);
    if (!chain) return PartChange::failed;
    // The field stops naming the chain before its pages become free pages of the tree.
    if (!write_header_field(part, part.handle, header_field::partition_block, 0)) return PartChange::failed;
    Descent descent(part);
    for (const std::int64_t at : *chain)
      if (t25_free_page(descent, at) != 0) return PartChange::failed;
    return PartChange::done;
  }
  // The field stops naming the chain before its blocks are given back.
  if (!write_header_field(part, part.handle, header_field::partition_block, 0)) return PartChange::failed;
  const int released = DBrelover(part, *first, {});
  Post_DBrelover(part);
  return released == 0 ? PartChange::done : PartChange::failed;
}

void set_part_algorithm(PartAlgorithm* algorithm) { evaluator = algorithm; }

namespace {

/// The part number the algorithm gives `id`, or nothing when it gives no integer.
std::optional<std::int32_t> part_number(STR algorithm, STR id, int io_type) {
  assert(io_type >= 0 && io_type <= 2);
  static const std::optional<int> iotype = find_at_variable("@DF.IOTYPE");
  if (iotype) ATvar[static_cast<std::size_t>(*iotype)].store_integer(io_type);
  if (!evaluator) return std::nullopt;
  const std::optional<std::string> result = evaluator->evaluate(algorithm, id);
  if (!result || result->empty()) return std::nullopt;
  const ParsedNumber number = stfori(*result);
  if (!number.is_integer || number.stop) return std::nullopt;
  return number.integer;
}

}  // namespace

PartRoute route_key(FDESC& file, STR id, int io_type) {
  if (file.type != DBTYPE::DISTRIBUTED) return {PartRoute::found, &file};
  if (!reopened(file.handle)) return {PartRoute::unusable, nullptr};
  const std::optional<std::int32_t> number = part_number(file.part_alg, id, io_type);
  if (!number) return {PartRoute::not_integer, nullptr};
  for (DistributedPart& part : file.parts)
    if (part.number == *number) return {PartRoute::found, part.file.get()};
  return {PartRoute::no_part, nullptr};
}

PartRoute DBpart_for_key(FDESC& file, STR id) { return route_key(file, id, 0); }

int DBpart_check_key(FDESC& part, STR id, int io_type) {
  if (!reopened(part.handle)) return -1;
  const std::optional<std::int32_t> number = part_number(part.part_alg, id, io_type);
  if (!number) return 21;
  return *number == part.part_no ? 0 : 37;
}

int DistributedPartLoader::load_part(FDESC& file) {
  std::string algorithm;
  if (DBget_part_info(file, algorithm) != 0) {
    warning(msg::part_info_unreadable, file.path());
    return open_status::parts_unusable;
  }
  file.part_alg = std::move(algorithm);
  return 0;
}

namespace {

std::string without_data_part(std::string path) {
  constexpr std::string_view data = "/DATA.30";
  if (path.size() > data.size() && path.compare(path.size() - data.size(), data.size(), data) == 0)
    path.resize(path.size() - data.size());
  return path;
}

}  // namespace

int DistributedPartLoader::load_parts(FDESC& file) {
  const std::optional<PartList> list = DBget_part_list(file);
  if (!list) {
    warning(msg::part_list_unreadable, file.path());
    return open_status::parts_unusable;
  }
  if (list->front().count == 0) {
    warning(msg::distributed_without_parts, file.path());
    return 1;
  }
  const std::string& own = file.path();
  const std::string directory = own.substr(0, own.find_last_of('/') + 1);
  for (const PartListEntry& element : *list) {
    if (!element.in_use) continue;
    const std::string listed = is_abs_path(element.path) ? element.path : directory + element.path;
    int status = 0;
    OwnedFile part_file = OwnedFile::open(listed, status, open_flag::closable);
    if (!part_file) {
      warning(msg::part_open_failed, listed, own);
      return open_status::parts_unusable;
    }
    DistributedPart part{element.number, element.name, part_file.release(), element.path};
    FDESC& opened = *part.file;
    file.parts.push_back(std::move(part));
    if (opened.part_name.empty()) opened.part_name = element.name;
    if (without_data_part(opened.path()) != listed) {
      warning(msg::part_path_differs, element.name, element.path, without_data_part(opened.path()), own);
      return open_status::parts_unusable;
    }
    if (opened.part_alg_text.empty()) {
      warning(msg::part_without_algorithm, element.name);
      return open_status::parts_unusable;
    }
    if (file.parts.size() == 1) {
      file.part_alg = opened.part_alg;
    } else if (opened.part_alg_text != file.parts[file.parts.size() - 2].file->part_alg_text) {
      warning(msg::part_algorithm_differs, element.name);
      return open_status::parts_unusable;
    }
    if (opened.part_no <= 0) {
      warning(msg::part_number_bad, element.name, opened.part_no);
      return open_status::parts_unusable;
    }
    if (opened.part_no != element.number) {
      warning(msg::part_number_differs, own, element.name, element.number, opened.part_no);
      return open_status::parts_unusable;
    }
  }
  // The parts map record ids and records into their own character sets.
  file.key_map = nullptr;
  file.rec_map = nullptr;
  file.parts_loaded = true;
  return 0;
}

}  // namespace kestrune
