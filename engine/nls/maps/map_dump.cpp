// Describing a map as a dynamic array, for the administrative listing.
#include <fmt/format.h>

#include <algorithm>

#include "nls/segment/segment.h"
#include "nls/session/map_walk.h"
#include "nls/text.h"
#include "nls/trie.h"

namespace kestrune {
namespace {

void append_hex(std::string& out, STR bytes) {
  for (const char c : bytes) out += fmt::format("{:02X}", static_cast<unsigned char>(c));
}

class Dump {
 public:
  Dump(const nls_map& map, std::string& out) : map_(map), out_(out) {}
  void header();
  void table();
  void by_code_point();

 private:
  void line(STR input, STR output, int width, int flag, STR note = {});
  void walk(std::uint32_t base, std::uint16_t v);

  const nls_map& map_;
  std::string& out_;
  std::string path_;
};

void Dump::header() {
  out_ += fmt::format("{}{}{}", map_.cells, mark::value, map_.flags);
  for (const ShiftEntry& entry : map_.shift) {
    out_ += fmt::format("{}{},{},{},{}{}{}{}{}{}{}", mark::value, entry.sequence[0], entry.sequence[1],
                        entry.sequence[2], entry.sequence[3], mark::value, entry.name_length, mark::value,
                        STR(entry.name, static_cast<std::size_t>(std::clamp(entry.name_length, 0, 32))),
                        mark::value, entry.target);
  }
  out_ += mark::value;
  append_hex(out_, map_.replacement_text());
  out_ += fmt::format("{}{}{}0", mark::value, map_.replacement_width(), mark::value);
}

void Dump::line(STR input, STR output, int width, int flag, STR note) {
  out_ += mark::field;
  append_hex(out_, input);
  out_ += mark::value;
  append_hex(out_, output);
  out_ += fmt::format("{}{}{}{}{}", mark::value, width, mark::value, flag, note);
}

void Dump::walk(std::uint32_t base, std::uint16_t v) {
  if (v == cell::none) return;
  if (v < 256) return line(path_, std::string(1, static_cast<char>(v)), 0, 0);
  const std::uint16_t u = trie::at(map_, base + v);
  if (trie::is_nibble_node(u)) {
    if (path_.size() >= 8) return;
    for (int high = 0; high < 16; ++high) {
      const std::uint16_t leaf = trie::at(map_, base + v + high);
      if (leaf == cell::none) continue;
      for (int low = 0; low < 16; ++low) {
        path_.push_back(static_cast<char>(high << 4 | low));
        walk(base, trie::at(map_, base + leaf + low));
        path_.pop_back();
      }
    }
    return;
  }
  std::string output;
  if (u != 0) {
    trie::sequence_bytes(map_, base, v, output);
    return line(path_, output, (u >> 4) & 7, 0);
  }
  trie::sequence_bytes(map_, base, static_cast<std::uint16_t>(v + 2), output);
  line(path_, output, (trie::at(map_, base + v + 2) >> 4) & 7, 1);
  const std::uint16_t continuation = trie::at(map_, base + v + 1);
  if (continuation != cell::none && trie::is_nibble_node(trie::at(map_, base + continuation))) {
    walk(base, continuation);
  }
}

void Dump::table() {
  for (int b = 0; b < 256; ++b) {
    const trie::Step root = trie::root(map_, static_cast<unsigned char>(b));
    path_.assign(1, static_cast<char>(b));
    const bool shift = map_.has_shifts() && ((map_.shift[0].sequence[0] == b && b != 0) ||
                                             (map_.shift[1].sequence[0] == b && b != 0));
    if (shift) {
      const std::string cell{static_cast<char>(root.value >> 8), static_cast<char>(root.value & 0xFF)};
      line(path_, cell, 0, 0, " (Shift Character)");
      continue;
    }
    walk(root.base, root.value);
  }
}

void Dump::by_code_point() {
  for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
    char internal_bytes[4];
    const STR internal(internal_bytes, static_cast<std::size_t>(NLSuc2utf(code, internal_bytes)));
    std::string external;
    if (map_.kind() == MapKind::utf8) {
      char utf8[4];
      // Outside the engine the private code points are ordinary three-byte UTF-8.
      if (code >= 0x80 && internal.size() == 1) {
        external = {static_cast<char>(0xEF), static_cast<char>(0x80 | (code >> 6 & 0x3F)),
                    static_cast<char>(0x80 | (code & 0x3F))};
      } else {
        external.assign(utf8, static_cast<std::size_t>(NLSuc2utf(code, utf8)));
      }
    } else {
      const char high = static_cast<char>(code >> 8), low = static_cast<char>(code & 0xFF);
      external = map_.kind() == MapKind::two_byte_big ? std::string{high, low} : std::string{low, high};
    }
    const std::string input = map_.is_output() ? std::string(internal) : external;
    int status;
    const std::string output = NLSSTRmap(input, &map_, &status, map_mode::every_byte);
    const int width =
        map_.is_output() ? static_cast<int>(NLSDISlen(internal, &map_)) : code_point_columns(code, 1);
    line(input, output, width, 0);
  }
}

}  // namespace

int NLSdumpmap(STR name, int which, std::string& out) {
  out.clear();
  MapPair pair;
  if (NLSfindmap(name, pair) != 0 || !pair.input) return -1;
  const nls_map& map = which == 0 ? *pair.input : *pair.output;
  Dump dump(map, out);
  dump.header();
  if (map.kind() == MapKind::table)
    dump.table();
  else
    dump.by_code_point();
  return 0;
}

}  // namespace kestrune
