#pragma once
// Dynamic arrays: text whose fields are separated by field marks, whose fields hold values
// separated by value marks, and whose values hold subvalues separated by subvalue marks.
//
// An element is addressed by (f, v, s). All three 0 is the whole text. A 0 above a non-zero lower
// number counts as 1; v = 0 is the whole field and s = 0 the whole value. A negative number is the
// place after the last element of its level (an append); extracting it finds nothing. Numbers
// count from 1, and the empty text has one empty field.
//
// Fields are counted by field marks only. An element ends at the first byte that is its own mark
// or higher, so the segment mark ends fields, values and subvalues, unless the setting
// `segment_mark_is_data` makes it ordinary data there.
//
// The operations that take a `FieldCache` start from the field it names and leave the field they
// reached in it, so that a walk over ascending fields of one value is linear. The cache must
// describe the text it is given, or be absent.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/str.h"
#include "base/values/var.h"

namespace kestrune {

/// How far locating got. Found: `level` 0 whole text, 1 field, 2 value, 3 subvalue, and `mark` the
/// mark of that level (the segment mark for the whole text). Not found: `level` 0 when fields
/// are missing, 1 values, 2 subvalues, and `mark` the mark of the missing level; the counts say
/// how many marks of each level are still needed (negative for an append request).
struct DynStatus {
  int level = 0;
  char mark = mark::segment;
  long missing_fields = 0;
  long missing_values = 0;
  long missing_subvalues = 0;
};

/// Where an element lies: its first byte and the byte after it. When it is not found both are
/// the insertion point: the end of the element that should have held it. The container is the
/// element one level up that was reached: the field of a value, the value of a subvalue.
struct DynPosition {
  bool found = false;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t container_start = 0;
  std::size_t container_end = 0;
  DynStatus status;
};

/// Locates element (f, v, s) of `array`: the core of every numbered operation.
DynPosition dyn_locate_mark(STR array, int f, int v, int s, FieldCache* cache = nullptr);

/// A view of element (f, v, s); nothing when it is absent or when f = v = s = 0.
std::optional<STR> dyn_xtract(STR array, int f, int v, int s, FieldCache* cache = nullptr);
/// A copy of element (f, v, s); empty when it is absent or when f = v = s = 0.
std::string dyn_extract(STR array, int f, int v, int s, FieldCache* cache = nullptr);
/// True when an extracted element is the null value: exactly the one null byte.
bool dyn_null_result(STR element);

// Replace and insert come in three engines. The first two apply the null rule (an element inside
// a field or value that is the null value is left alone) and differ in how an append lands in a
// trailing empty element: the standard rule fills it, the keep-empty rule adds a mark and appends
// after it. The third engine is the standard rule without the null rule. The forms that take the
// array as `std::string&` change it in place, reusing its spare capacity, and keep the cache right.

std::string dyn_replace_engine(STR array, int f, int v, int s, STR value);
std::string dyn_replace_engine2(STR array, int f, int v, int s, STR value);
void dyn_replace_engine3(std::string& array, int f, int v, int s, STR value, FieldCache* cache = nullptr);
/// The language's REPLACE: the first engine, in place.
void dyn_replace(std::string& array, int f, int v, int s, STR value, FieldCache* cache = nullptr);

std::string dyn_insert_engine(STR array, int f, int v, int s, STR value);
std::string dyn_insert_engine2(STR array, int f, int v, int s, STR value);
void dyn_insert_engine3(std::string& array, int f, int v, int s, STR value, FieldCache* cache = nullptr);
/// The language's INSERT: the first engine, in place.
void dyn_insert(std::string& array, int f, int v, int s, STR value, FieldCache* cache = nullptr);

/// Deletes element (f, v, s) in place, with the null rule (a first value or subvalue that is the
/// null value and has no mark after it stays). Nothing happens when it is absent or f = v = s = 0.
void dyn_delete(std::string& array, int f, int v, int s, FieldCache* cache = nullptr);
/// The same without the null rule.
void dyn_delete_b(std::string& array, int f, int v, int s, FieldCache* cache = nullptr);

/// The next element of a REMOVE walk: from byte `position` up to the first byte at or above
/// `threshold`. `position` moves past that delimiter; `delimiter` becomes 256 minus its value
/// (1 for the segment mark ... 8 for 0xF8), or 0 at the end.
STR dyn_xremove(STR array, std::size_t& position, int& delimiter, char threshold);
std::string dyn_remove(STR array, std::size_t& position, int& delimiter, char threshold);

/// Walks the elements of one level in order without rescanning: each field, each value of each
/// field, or each subvalue of each value, with its numbers. For the query layer's explosions.
class DynIterator {
 public:
  struct Element {
    STR text;
    int f = 0;
    int v = 0;
    int s = 0;
  };
  /// `level` is mark::field, mark::value or mark::subvalue.
  DynIterator(STR array, char level);
  std::optional<Element> next();

 private:
  STR array_;
  char level_;
  std::size_t at_ = 0;
  bool done_ = false;
  Element numbers_;
};

// Text delimited by one byte `c`, with field number n.

/// Finds field n: the start and end of it, or false with `count` the delimiters there are. A
/// number below 1 passes over every delimiter and addresses the end.
bool delim_locate(STR text, char c, int n, std::size_t& start, std::size_t& end, int& count);
/// A view of field n; nothing when it is absent.
std::optional<STR> delim_extract(STR text, char c, int n);
/// Replaces field n, padding with delimiters when it is absent. A delimiter that directly follows
/// the field and ends the text is dropped with it.
void delim_replace(std::string& text, STR value, char c, int n);

// Counting.

/// Non-overlapping occurrences of `sub`; the length of `text` for an empty `sub`.
long count(STR text, STR sub);
/// Occurrences of `sub` starting at every byte, overlapping ones included.
long STRcount_sub(STR text, STR sub);
/// The number of elements delimited by `delimiter`: 0 for empty text.
long dcount(STR text, STR delimiter);
/// The elements between system delimiters (0xF7 and up), not counting a lone null value.
long dcount_sqlnull(STR text);

/// FIND: the (f, v, s) of the `occurrence`th element equal to `x` (or containing it, with
/// `substring`). Nothing when there is none.
struct DynPlace {
  int f = 0;
  int v = 0;
  int s = 0;
};
std::optional<DynPlace> find(STR x, STR array, int occurrence, bool substring);
/// The place of the `occurrence`th empty element.
std::optional<DynPlace> find_positions(STR array, int occurrence);

/// LOCATE: searches the elements below (f, v, s) for `x` in the order `order` names (A or D,
/// then L, R or P). Returns whether it was found; `position` is where it is or belongs. The
/// container is found through `cache` when one is given (the array's field cache), and the
/// cache then holds the field reached.
bool locate(STR x, STR array, int f, int v, int s, STR order, int& position, FieldCache* cache = nullptr);

/// FIELD: `count` fields of `text` from field `occurrence`, split by the first character of
/// `delimiter`. The positions are those the language reports: the 1-based start (0 for the first
/// field) and the position of the delimiter that ends the result.
struct FieldResult {
  std::optional<STR> text;
  long start = 0;
  long end = 0;
};
FieldResult xfield(STR text, STR delimiter, int occurrence, int count);
/// The same, as a copy.
std::string field(STR text, STR delimiter, int occurrence, int count, long* start = nullptr,
                  long* end = nullptr);

/// Reads a list of mark numbers 1 to 128, one a field, into a set of 128 bits (bit k-1 for k).
/// Returns false for an empty or malformed element.
[[nodiscard]] bool parse_mark_list_bitset(STR list, std::array<std::uint8_t, 16>& set);

/// Copies n bytes starting from the last, for a destination above an overlapping source.
void memrcpy(char* destination, const char* source, std::size_t n);

}  // namespace kestrune
