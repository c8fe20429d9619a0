#include "base/records/dynamic_array.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/process/settings.h"

namespace kestrune {
namespace {

unsigned char byte_at(STR text, std::size_t at) { return static_cast<unsigned char>(text[at]); }

// Marks lie a few bytes apart in most records: the bytes are looked at eight at a time, as one
// word, on a machine that keeps a word's first byte lowest; the rest, and every byte elsewhere,
// one at a time.
constexpr bool words_little_end = std::endian::native == std::endian::little;
constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

std::uint64_t word_at(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The high bit of every byte of `word` that is `lowest` (0x80 or above) or higher: the low seven
// bits of each byte plus the distance below 0x80 carry into the byte's own high bit and no
// further, and the byte's own high bit must be set too.
std::uint64_t bytes_at_least(std::uint64_t word, unsigned char lowest) {
  const std::uint64_t raised = (word & ~highs) + ones * static_cast<std::uint64_t>(0x80 - (lowest & 0x7F));
  return raised & word & highs;
}

// The first byte from `from` on that ends an element whose own mark is `level`: that mark or a
// higher one, the segment mark excepted when it is data. The end of the text when there is none.
std::size_t element_end(STR text, std::size_t from, char level) {
  const unsigned char lowest = static_cast<unsigned char>(level);
  std::size_t at = from;
  for (;;) {
    if (words_little_end && lowest >= 0x80) {
      while (at + 8 <= text.size()) {
        if (const std::uint64_t found = bytes_at_least(word_at(text.data() + at), lowest)) {
          at += static_cast<std::size_t>(std::countr_zero(found)) / 8;
          break;
        }
        at += 8;
      }
    }
    while (at < text.size() && byte_at(text, at) < lowest) ++at;
    if (at >= text.size()) return text.size();
    if (byte_at(text, at) != 0xFF || !settings().segment_mark_is_data) return at;
    ++at;  // a segment mark that is data: the element goes on
  }
}

// The start of the field after the one that holds `from`, or nothing at the end of the text.
std::optional<std::size_t> next_field(STR text, std::size_t from) {
  if (from >= text.size()) return std::nullopt;
  const void* mark = std::memchr(text.data() + from, mark::field, text.size() - from);
  if (mark == nullptr) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const char*>(mark) - text.data()) + 1;
}

// Where a walk over the fields may begin: field 1 at byte 0, or a cached field that lets it
// skip ahead (or back, when that is the shorter way).
FieldCache walk_origin(STR text, int f, const FieldCache* cache) {
  const FieldCache first{1, 0};
  if (cache == nullptr || f == 1 || cache->field <= 0 || cache->start > text.size()) return first;
  // A cache that does not sit on a field start belongs to another text; do not trust it.
  if (cache->field == 1 ? cache->start != 0 : cache->start == 0 || text[cache->start - 1] != mark::field)
    return first;
  const int d = cache->field;
  if (f >= d) return *cache;
  if (d - f + 1 >= f) return first;
  // Back over d - f + 1 field marks: the last one passed ends field f - 1.
  std::size_t at = cache->start;
  for (int marks = 0; at > 0;) {
    --at;
    if (text[at] == mark::field && ++marks == d - f + 1) return FieldCache{f, at + 1};
  }
  return first;
}

void fail(DynPosition& p, std::size_t at, int level, char level_mark) {
  p.found = false;
  p.start = p.end = at;
  p.status.level = level;
  p.status.mark = level_mark;
}

void succeed(DynPosition& p, std::size_t start, std::size_t end, int level, char level_mark) {
  p.found = true;
  p.start = start;
  p.end = end;
  p.status.level = level;
  p.status.mark = level_mark;
}

// Finds element `number` of the level whose mark is `level` inside the container
// [from, container_end): on success its start, else the count still missing.
struct LevelWalk {
  bool found;
  std::size_t start;
  long missing;
};

LevelWalk walk_level(STR text, std::size_t from, std::size_t container_end, int number, char level) {
  std::size_t start = from;
  for (int i = 1; i < number; ++i) {
    const std::size_t end = element_end(text, start, level);
    if (end >= container_end) return {false, container_end, static_cast<long>(number) - i};
    start = end + 1;
  }
  return {true, start, 0};
}

}  // namespace

DynPosition dyn_locate_mark(STR array, int f, int v, int s, FieldCache* cache) {
  DynPosition p;
  if (f == 0 && v == 0 && s == 0) {
    succeed(p, 0, array.size(), 0, mark::segment);
    p.container_end = array.size();
    return p;
  }
  if (v == 0 && s != 0) v = 1;
  if (f == 0 && v != 0) f = 1;
  p.status.missing_values = v;
  p.status.missing_subvalues = s;
  p.container_end = array.size();

  // An append of a field goes to the end: nothing to count.
  if (f < 0) {
    fail(p, array.size(), 0, mark::field);
    p.status.missing_fields = f;
    return p;
  }
  FieldCache at = walk_origin(array, f, cache);
  while (at.field < f) {
    const std::optional<std::size_t> next = next_field(array, at.start);
    if (!next) break;
    at = FieldCache{at.field + 1, *next};
  }
  if (cache != nullptr) *cache = at;
  if (at.field < f) {
    fail(p, array.size(), 0, mark::field);
    p.status.missing_fields = static_cast<long>(f) - at.field;
    return p;
  }

  // Down from the field: each non-zero number selects an element inside the one above it.
  constexpr char marks[] = {mark::field, mark::value, mark::subvalue};
  const int numbers[] = {f, v, s};
  std::size_t start = at.start;
  std::size_t end = element_end(array, start, mark::field);
  for (int level = 1;; ++level) {
    const int next = level < 3 ? numbers[level] : 0;
    if (next == 0) {
      succeed(p, start, end, level, marks[level - 1]);
      return p;
    }
    p.container_start = start;
    p.container_end = end;
    const char below = marks[level];
    const LevelWalk walk =
        next < 0 ? LevelWalk{false, end, next} : walk_level(array, start, end, next, below);
    if (!walk.found) {
      fail(p, end, level, below);
      (level == 1 ? p.status.missing_values : p.status.missing_subvalues) = walk.missing;
      return p;
    }
    start = walk.start;
    end = element_end(array, start, below);
  }
}

bool dyn_null_result(STR element) {
  return element.size() == 1 && byte_at(element, 0) == settings().null_byte;
}

namespace {

// The first field mark at or after `from`, or `end`. Short stretches, the usual distance
// between two marks, are walked byte by byte, which costs less than the call.
const char* next_field_mark(const char* from, const char* end) {
  constexpr std::ptrdiff_t short_stretch = 32;
  if (end - from > short_stretch) {
    const void* found = std::memchr(from, mark::field, static_cast<std::size_t>(end - from));
    return found ? static_cast<const char*>(found) : end;
  }
  if constexpr (words_little_end) {
    // A byte of the word that is the mark is a zero byte of the word and the mark's repeat: the
    // lowest high bit that the subtraction leaves marks the first of them.
    constexpr std::uint64_t marks = ones * static_cast<unsigned char>(mark::field);
    for (; end - from >= 8; from += 8) {
      const std::uint64_t differ = word_at(from) ^ marks;
      if (const std::uint64_t zero = (differ - ones) & ~differ & highs)
        return from + std::countr_zero(zero) / 8;
    }
  }
  while (from < end && *from != mark::field) ++from;
  return from;
}

// Whole field f (f > 0) in one walk over the bytes before its end, as `dyn_locate_mark` finds it.
std::optional<STR> whole_field(STR array, int f) {
  const char* const begin = array.data();
  const char* const end = begin + array.size();
  const char* start = begin;
  for (int n = 1; n < f; ++n) {
    const char* mark = next_field_mark(start, end);
    if (mark == end) return std::nullopt;
    start = mark + 1;
  }
  const std::size_t at = static_cast<std::size_t>(start - begin);
  return array.substr(at, element_end(array, at, mark::field) - at);
}

}  // namespace

std::optional<STR> dyn_xtract(STR array, int f, int v, int s, FieldCache* cache) {
  if (f == 0 && v == 0 && s == 0) return std::nullopt;
  if (f > 0 && v == 0 && s == 0 && cache == nullptr) return whole_field(array, f);
  const DynPosition p = dyn_locate_mark(array, f, v, s, cache);
  if (!p.found) return std::nullopt;
  return array.substr(p.start, p.end - p.start);
}

std::string dyn_extract(STR array, int f, int v, int s, FieldCache* cache) {
  const std::optional<STR> element = dyn_xtract(array, f, v, s, cache);
  return element ? std::string(*element) : std::string();
}

namespace {

enum class AppendRule { standard, keep_empty };

struct EngineRules {
  AppendRule append;
  bool null_rule;
};

constexpr EngineRules first_engine{AppendRule::standard, true};
constexpr EngineRules second_engine{AppendRule::keep_empty, true};
constexpr EngineRules third_engine{AppendRule::standard, false};

// One change to an array: at byte `at`, `erase` bytes give way to the marks, the new value and
// an optional closing mark.
struct Edit {
  bool unchanged = false;
  std::size_t at = 0;
  std::size_t erase = 0;
  long field_marks = 0;
  long value_marks = 0;
  long subvalue_marks = 0;
  char mark_after = 0;
};

constexpr char level_mark(int level) {
  return level == 0 ? mark::field : level == 1 ? mark::value : mark::subvalue;
}

// The null rule: an element inside a field (level 1) or value (level 2) that is the null value
// leaves the array as it is.
bool inside_null_value(STR array, const DynPosition& p, int container_level, const EngineRules& rules) {
  if (!rules.null_rule || (container_level != 1 && container_level != 2)) return false;
  return dyn_null_result(array.substr(p.container_start, p.container_end - p.container_start));
}

// Pads a missing element: marks of the missing level, then of each level below it, so that the
// new value lands at the requested place.
Edit pad_missing(STR array, const DynPosition& p, const EngineRules& rules) {
  Edit e;
  const int missing_level = p.status.level;
  if (inside_null_value(array, p, missing_level, rules)) return Edit{.unchanged = true};
  e.at = p.start;
  long count[3] = {p.status.missing_fields, p.status.missing_values, p.status.missing_subvalues};
  long marks[3] = {0, 0, 0};
  if (count[missing_level] >= 0) {
    marks[missing_level] = count[missing_level];
  } else if (!array.empty() && e.at > 0) {
    // An append fills an empty last element (standard rule), and an empty container takes it as
    // its first. A segment mark before the end is neither: it never separates fields, and where
    // it could end a value the end lies at it, not after it, so it is data here.
    const unsigned char before = byte_at(array, e.at - 1);
    const unsigned char own = static_cast<unsigned char>(level_mark(missing_level));
    const bool room = before == static_cast<unsigned char>(mark::segment) ||
                      (rules.append == AppendRule::standard ? before < own : before <= own);
    marks[missing_level] = room ? 1 : 0;
  }
  for (int below = missing_level + 1; below < 3; ++below)
    marks[below] = count[below] > 1 ? count[below] - 1 : 0;
  e.field_marks = marks[0];
  e.value_marks = marks[1];
  e.subvalue_marks = marks[2];
  return e;
}

Edit insert_edit(STR array, int f, int v, int s, const EngineRules& rules, FieldCache* cache);

Edit replace_edit(STR array, int f, int v, int s, const EngineRules& rules, FieldCache* cache) {
  if (f == 0 && v == 0 && s == 0) return insert_edit(array, 1, 0, 0, rules, cache);
  const DynPosition p = dyn_locate_mark(array, f, v, s, cache);
  if (!p.found) return pad_missing(array, p, rules);
  if (inside_null_value(array, p, p.status.level - 1, rules)) return Edit{.unchanged = true};
  return Edit{.at = p.start, .erase = p.end - p.start};
}

Edit insert_edit(STR array, int f, int v, int s, const EngineRules& rules, FieldCache* cache) {
  if (f == 0 && v == 0 && s == 0) f = 1;
  const DynPosition p = dyn_locate_mark(array, f, v, s, cache);
  if (!p.found) return pad_missing(array, p, rules);
  if (inside_null_value(array, p, p.status.level - 1, rules)) return Edit{.unchanged = true};
  Edit e{.at = p.start};
  // An empty element that is the last of its level is filled, not pushed along.
  const bool last_and_empty = p.start == p.end && (p.end == array.size() || array[p.end] != p.status.mark);
  if (!last_and_empty) e.mark_after = p.status.mark;
  return e;
}

std::size_t inserted_size(const Edit& e, STR value) {
  return static_cast<std::size_t>(e.field_marks + e.value_marks + e.subvalue_marks) + value.size() +
         (e.mark_after != 0 ? 1 : 0);
}

char* write_inserted(char* out, const Edit& e, STR value) {
  out = static_cast<char*>(std::memset(out, mark::field, e.field_marks)) + e.field_marks;
  out = static_cast<char*>(std::memset(out, mark::value, e.value_marks)) + e.value_marks;
  out = static_cast<char*>(std::memset(out, mark::subvalue, e.subvalue_marks)) + e.subvalue_marks;
  if (!value.empty()) std::memcpy(out, value.data(), value.size());
  out += value.size();
  if (e.mark_after != 0) *out++ = e.mark_after;
  return out;
}

std::string apply_copy(STR array, const Edit& e, STR value) {
  if (e.unchanged) return std::string(array);
  std::string out(array.size() - e.erase + inserted_size(e, value), '\0');
  char* at = out.data();
  if (e.at > 0) std::memcpy(at, array.data(), e.at);
  at = write_inserted(at + e.at, e, value);
  const std::size_t tail = array.size() - e.at - e.erase;
  if (tail > 0) std::memcpy(at, array.data() + e.at + e.erase, tail);
  return out;
}

bool overlaps(const std::string& text, STR value) {
  const char* begin = text.data();
  return !value.empty() && value.data() < begin + text.capacity() && value.data() + value.size() > begin;
}

// Changes the array where it lies. Growth uses the string's spare capacity, so appending to the
// end costs only the new bytes. A cache on a field that starts at or before the change stays true.
void apply_in_place(std::string& array, const Edit& e, STR value, FieldCache* cache) {
  if (e.unchanged) return;
  if (overlaps(array, value)) {
    const std::string copy(value);
    apply_in_place(array, e, copy, cache);
    return;
  }
  const std::size_t inserted = inserted_size(e, value);
  const std::size_t tail = array.size() - e.at - e.erase;
  if (inserted > e.erase) {
    array.resize(array.size() + inserted - e.erase);
    if (tail > 0) std::memmove(array.data() + e.at + inserted, array.data() + e.at + e.erase, tail);
  } else {
    if (tail > 0) std::memmove(array.data() + e.at + inserted, array.data() + e.at + e.erase, tail);
    array.resize(array.size() - (e.erase - inserted));
  }
  write_inserted(array.data() + e.at, e, value);
  if (cache != nullptr && cache->start > e.at) *cache = FieldCache{};
}

// Removes element (f, v, s) with the mark that separates it from its neighbours.
void delete_element(std::string& array, int f, int v, int s, bool null_rule, FieldCache* cache) {
  if (f == 0 && v == 0 && s == 0) return;
  const DynPosition p = dyn_locate_mark(array, f, v, s, cache);
  if (!p.found) return;
  const char own = p.status.mark;
  const bool after_own_mark = p.start > 0 && array[p.start - 1] == own;
  const bool own_mark_follows = p.end < array.size() && array[p.end] == own;
  Edit e;
  if (after_own_mark) {
    e.at = p.start - 1;
    e.erase = p.end - e.at;
  } else {
    if (null_rule && p.status.level >= 2 && !own_mark_follows &&
        dyn_null_result(STR(array).substr(p.start, p.end - p.start)))
      return;
    e.at = p.start;
    e.erase = p.end - p.start + (own_mark_follows ? 1 : 0);
  }
  apply_in_place(array, e, STR(), cache);
}

}  // namespace

std::string dyn_replace_engine(STR array, int f, int v, int s, STR value) {
  return apply_copy(array, replace_edit(array, f, v, s, first_engine, nullptr), value);
}

std::string dyn_replace_engine2(STR array, int f, int v, int s, STR value) {
  return apply_copy(array, replace_edit(array, f, v, s, second_engine, nullptr), value);
}

void dyn_replace_engine3(std::string& array, int f, int v, int s, STR value, FieldCache* cache) {
  apply_in_place(array, replace_edit(array, f, v, s, third_engine, cache), value, cache);
}

void dyn_replace(std::string& array, int f, int v, int s, STR value, FieldCache* cache) {
  apply_in_place(array, replace_edit(array, f, v, s, first_engine, cache), value, cache);
}

std::string dyn_insert_engine(STR array, int f, int v, int s, STR value) {
  return apply_copy(array, insert_edit(array, f, v, s, first_engine, nullptr), value);
}

std::string dyn_insert_engine2(STR array, int f, int v, int s, STR value) {
  return apply_copy(array, insert_edit(array, f, v, s, second_engine, nullptr), value);
}

void dyn_insert_engine3(std::string& array, int f, int v, int s, STR value, FieldCache* cache) {
  apply_in_place(array, insert_edit(array, f, v, s, third_engine, cache), value, cache);
}

void dyn_insert(std::string& array, int f, int v, int s, STR value, FieldCache* cache) {
  apply_in_place(array, insert_edit(array, f, v, s, first_engine, cache), value, cache);
}

void dyn_delete(std::string& array, int f, int v, int s, FieldCache* cache) {
  delete_element(array, f, v, s, true, cache);
}

void dyn_delete_b(std::string& array, int f, int v, int s, FieldCache* cache) {
  delete_element(array, f, v, s, false, cache);
}

}  // namespace kestrune
