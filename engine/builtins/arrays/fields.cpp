// FIELD, COL1, COL2 and FIELDSTORE: fields of a text split by a delimiter that the program names.

#include "builtins/arrays/fields.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/process/text_locale.h"
#include "base/records/dynamic_array.h"
#include "builtins/operand_rules.h"
#include "interp/machine/frame.h"

namespace kestrune {

namespace {

/// Where the delimiter occurs next at or after `from`, or the length of the text. With national
/// language support only the starts of characters are looked at, and the delimiter is its
/// first character.
class DelimiterScan {
 public:
  DelimiterScan(STR delimiter, bool characters)
      : characters_(characters),
        match_(characters ? delimiter.substr(0, character_length(delimiter, 0)) : delimiter.substr(0, 1)),
        added_(characters ? delimiter : delimiter.substr(0, 1)) {}

  STR added() const { return added_; }
  std::size_t match_length() const { return match_.size(); }

  std::size_t next(STR text, std::size_t from) const {
    if (!characters_) {
      if (from >= text.size()) return text.size();
      const void* hit = std::memchr(text.data() + from, match_[0], text.size() - from);
      return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
    }
    for (std::size_t at = from; at < text.size(); at += character_length(text, at)) {
      if (text.substr(at, match_.size()) == match_) return at;
    }
    return text.size();
  }

 private:
  bool characters_;
  STR match_;
  STR added_;
};

/// The end of `fields` fields that start at `from`: the delimiter ending the last, or the end.
std::size_t fields_end(const DelimiterScan& scan, STR text, std::size_t from, int fields) {
  std::size_t at = scan.next(text, from);
  for (int i = 1; i < fields && at < text.size(); ++i) at = scan.next(text, at + scan.match_length());
  return at;
}

/// The number of fields of `x`: one more than its delimiters.
int field_count(const DelimiterScan& scan, STR x) {
  int n = 1;
  for (std::size_t at = scan.next(x, 0); at < x.size(); at = scan.next(x, at + scan.match_length())) ++n;
  return n;
}

std::string store_fields(std::string t, STR delimiter, int i, int n, STR x, bool second_form) {
  if (delimiter.empty()) return t;
  DelimiterScan scan(delimiter, nls_on());
  bool pure_delete = false;
  if (second_form) {
    if (i == 0) i = 1;
    if (i < 0) {
      pure_delete = n < 0;
      i = -i;
    }
  } else if (i < 1) {
    i = 1;
  }

  // The start of field i, adding the delimiters that are missing before it.
  std::size_t p = 0;
  int passed = 0;
  bool short_text = false;
  while (passed < i - 1) {
    std::size_t at = scan.next(t, p);
    if (at >= t.size()) break;
    p = at + scan.match_length();
    ++passed;
  }
  if (passed < i - 1) {
    int missing = i - 1 - passed;
    if (pure_delete) --missing;
    for (int k = 0; k < missing; ++k) t.append(scan.added());
    p = t.size();
    short_text = true;
  }

  if (n == 0) {
    if (short_text) {
      t.append(x);
    } else {
      std::string piece(x);
      piece.append(scan.added());
      t.insert(p, piece);
    }
    return t;
  }
  if (n < 0) {
    std::size_t end = fields_end(scan, t, p, -n);
    if (pure_delete) {
      if (p >= t.size()) return t;
      if (end < t.size()) end += scan.match_length();
      t.erase(p, end - p);
      return t;
    }
    t.replace(p, end - p, x);
    return t;
  }

  if (second_form) n = std::min(n, field_count(scan, x));
  std::size_t x_end = fields_end(scan, x, 0, n);
  std::string replacement(x.substr(0, x_end));
  if (!second_form) {
    for (int have = field_count(scan, replacement); have < n; ++have) replacement.append(scan.added());
  }
  std::size_t end = fields_end(scan, t, p, n);
  t.replace(p, end - p, replacement);
  return t;
}

}  // namespace

std::string fieldstore(std::string text, STR delimiter, int start, int count, STR x) {
  return store_fields(std::move(text), delimiter, start, count, x, false);
}

std::string fieldstore_b(std::string text, STR delimiter, int start, int count, STR x) {
  return store_fields(std::move(text), delimiter, start, count, x, true);
}

void op_field() {
  VAR& t = next_operand();
  VAR& d = next_operand();
  VAR& k = next_operand();
  VAR& n = next_operand();
  VAR& out = next_operand();
  bool null_text = t.type() == VarType::null;
  LoadedText text = null_text ? LoadedText::of_made({}) : string_coercion(t);
  LoadedText delimiter = text_not_null(d);
  int occurrence = integer_not_null(k);
  int fields = integer_not_null(n);
  if (null_text) {
    store_null_result(out);
    return;
  }
  FieldResult r = xfield(text.view(), delimiter.view(), occurrence, fields);
  col1_pos = static_cast<std::int32_t>(r.start);
  col2_pos = static_cast<std::int32_t>(r.end);
  store_text_result(out, std::string(r.text.value_or(STR{})));
}

void op_col1() { store_integer_result(next_operand(), col1_pos); }
void op_col2() { store_integer_result(next_operand(), col2_pos); }

void op_fieldstore() {
  VAR& t = next_operand();
  VAR& d = next_operand();
  VAR& i = next_operand();
  VAR& n = next_operand();
  VAR& x = next_operand();
  VAR& out = next_operand();
  bool null_text = t.type() == VarType::null;
  std::string text = null_text ? std::string() : string_coercion(t).take();
  LoadedText delimiter = text_not_null(d);
  int start = integer_not_null(i);
  int count = integer_not_null(n);
  LoadedText replacement = text_not_null(x);
  if (null_text) {
    store_null_result(out);
    return;
  }
  store_text_result(out,
                    opcode_variant()
                        ? fieldstore_b(std::move(text), delimiter.view(), start, count, replacement.view())
                        : fieldstore(std::move(text), delimiter.view(), start, count, replacement.view()));
}

}  // namespace kestrune
