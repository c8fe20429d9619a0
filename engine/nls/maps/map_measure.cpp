// Display width of text through an output map, and the round-trip test of a map pair.
#include <functional>

#include "nls/gb18030.h"
#include "nls/session/map_walk.h"
#include "nls/text.h"
#include "nls/trie.h"

namespace kestrune {
namespace {

// The map whose width a shift entry's target is being measured in, so that two maps that name
// each other do not measure for ever.
const nls_map* measuring = nullptr;

struct Measure {
  STR text;
  std::size_t i = 0;
  const nls_map* current;
  long columns = 0;

  void character();
  void unmappable(std::size_t start);
};

void Measure::character() {
  const std::size_t start = i;
  const trie::Step step = trie::root(*current, static_cast<unsigned char>(text[i++]));
  std::uint16_t v = step.value;
  bool pending = false;
  std::uint16_t fallback = 0;
  std::size_t after = 0;
  for (;;) {
    if (v < 256) return;
    if (v == cell::none) break;
    const std::uint16_t u = trie::at(*current, step.base + v);
    if (trie::is_nibble_node(u)) {
      if (i >= text.size()) break;
      v = trie::descend(*current, step.base, v, static_cast<unsigned char>(text[i++]));
      continue;
    }
    if (u & 0x80) {
      if (const nls_map* target = shift_target(current->shift[0])) {
        current = target;
        return;
      }
      break;
    }
    if (u & 0xF) {
      columns += (u >> 4) & 7;
      return;
    }
    const std::uint16_t continuation = trie::at(*current, step.base + v + 1);
    pending = true;
    fallback = static_cast<std::uint16_t>(v + 2);
    after = i;
    if (continuation == cell::none || i >= text.size()) break;
    v = continuation;
  }
  if (pending) {
    columns += (trie::at(*current, step.base + fallback) >> 4) & 7;
    i = after;
    return;
  }
  unmappable(start);
}

void Measure::unmappable(std::size_t start) {
  std::uint32_t code = 0;
  const bool decoded = NLSutf2uc(text.substr(start), code) > 0;
  i = std::min(text.size(),
               start + static_cast<std::size_t>(char_length(static_cast<unsigned char>(text[start]))));
  const int other = current->replacement_width();
  if (current->kind() != MapKind::table) {
    columns += decoded ? code_point_columns(code, other) : other;
    return;
  }
  if (current->has_shifts()) {
    const nls_map* target = shift_target(current->shift[0]);
    if (target && target != measuring) {
      const nls_map* guarded = measuring;
      measuring = target;
      columns += NLSDISlen(text.substr(start, i - start), target);
      measuring = guarded;
      current = target;
      return;
    }
  }
  if (current->algorithmic == 1 && decoded && gb18030_encode(code)) {
    columns += 2;
    return;
  }
  columns += other;
}

/// Calls `visit` with every byte sequence whose path through a table map ends in a mapping.
void table_inputs(const nls_map& map, const std::function<void(const std::string&)>& visit) {
  std::string path;
  std::function<void(std::uint32_t, std::uint16_t)> walk = [&](std::uint32_t base, std::uint16_t v) {
    if (v == cell::none) return;
    if (v < 256) return visit(path);
    const std::uint16_t u = trie::at(map, base + v);
    if (trie::is_nibble_node(u)) {
      if (path.size() >= 8) return;  // no entry is longer; a damaged map may loop
      for (int high = 0; high < 16; ++high) {
        const std::uint16_t leaf = trie::at(map, base + v + high);
        if (leaf == cell::none) continue;
        for (int low = 0; low < 16; ++low) {
          path.push_back(static_cast<char>(high << 4 | low));
          walk(base, trie::at(map, base + leaf + low));
          path.pop_back();
        }
      }
      return;
    }
    if (u & 0x80) return;  // a shift sequence maps to nothing
    if (u & 0xF) return visit(path);
    visit(path);
    const std::uint16_t continuation = trie::at(map, base + v + 1);
    if (continuation != cell::none && trie::is_nibble_node(trie::at(map, base + continuation))) {
      walk(base, continuation);
    }
  };
  for (int b = 0; b < 256; ++b) {
    const trie::Step root = trie::root(map, static_cast<unsigned char>(b));
    path.assign(1, static_cast<char>(b));
    walk(root.base, root.value);
  }
}

/// The external form of `code` for a UTF-8 or two-byte map.
std::string external_form(MapKind kind, std::uint32_t code) {
  std::string s;
  if (kind == MapKind::utf8) {
    // Real UTF-8: the private code points are three bytes outside the engine.
    if (code < 0x80) return std::string(1, static_cast<char>(code));
    if (code < 0x800) return {static_cast<char>(0xC0 | code >> 6), static_cast<char>(0x80 | (code & 0x3F))};
    return {static_cast<char>(0xE0 | code >> 12), static_cast<char>(0x80 | (code >> 6 & 0x3F)),
            static_cast<char>(0x80 | (code & 0x3F))};
  }
  const char high = static_cast<char>(code >> 8), low = static_cast<char>(code & 0xFF);
  return kind == MapKind::two_byte_big ? std::string{high, low} : std::string{low, high};
}

}  // namespace

long NLSDISlen(STR text, const nls_map* map) {
  if (!map) return static_cast<long>(NLSSTRlen(text));
  if (!map->is_output()) return 0;
  Measure measure{text, 0, map};
  while (measure.i < text.size()) measure.character();
  return measure.columns;
}

int NLSmaptext(const nls_map& map, const nls_map& partner, int mode) {
  bool same = true;
  std::string there, back;
  const auto check = [&](const std::string& input) {
    if (!same) return;
    there.clear();
    back.clear();
    (void)NLSSTRmap(input, &map, mode, there);
    (void)NLSSTRmap(there, &partner, mode, back);
    same = back == input;
  };
  if (map.kind() == MapKind::table) {
    table_inputs(map, check);
    return same ? 1 : 0;
  }
  for (std::uint32_t code = 0; code <= 0xFFFF && same; ++code) {
    if (map.is_output()) {
      char internal[4];
      check(std::string(internal, static_cast<std::size_t>(NLSuc2utf(code, internal))));
    } else {
      check(external_form(map.kind(), code));
    }
  }
  return same ? 1 : 0;
}

}  // namespace kestrune
