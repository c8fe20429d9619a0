// Column and association look-ups in a decoded catalog area.

#include "sqlcat/lookup.h"

#include <algorithm>
#include <charconv>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/text/strings.h"
#include "file/descriptor.h"

namespace kestrune {

namespace {

bool matches(const sica_column& c, const SicaSelector& which) {
  if (which.name) return c.name == *which.name;
  if (which.key_position != 0)
    return (c.flags & sica_column_flag::key_part) && c.key_position == which.key_position;
  return !(c.flags & sica_column_flag::key_part) && c.column_number == which.column_number;
}

std::vector<sica_column> columns_of(const SICA& area) {
  std::vector<sica_column> out;
  for (STR e : area.entries(SicaSection::columns))
    if (std::optional<sica_column> c = sica_decode_column(e)) out.push_back(std::move(*c));
  return out;
}

// The number of values of a field: none when it is empty.
std::size_t value_count(STR field) {
  return field.empty() ? 0
                       : static_cast<std::size_t>(std::count(field.begin(), field.end(), mark::value)) + 1;
}

// The record with each of `columns` holding only its value at `position` (from 0), empty where it
// has fewer values.
std::string record_at_position(const std::vector<STR>& fields, const std::vector<int>& columns,
                               std::size_t position) {
  std::string out;
  const std::size_t count = std::max(fields.size(), static_cast<std::size_t>(columns.back()));
  for (std::size_t f = 0; f < count; ++f) {
    if (f > 0) out += mark::field;
    const STR field = f < fields.size() ? fields[f] : STR();
    if (!std::binary_search(columns.begin(), columns.end(), static_cast<int>(f + 1))) {
      out += field;
      continue;
    }
    const std::vector<STR> values = split_at(field, mark::value);
    if (position < values.size()) out += values[position];
  }
  return out;
}

int leading_number(STR text) {
  int n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

std::string phrase_of(const std::vector<std::string>& names) {
  std::string phrase = "PH";
  bool any = false;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    phrase += any ? ' ' : mark::field;
    phrase += name;
    any = true;
  }
  return any ? phrase : std::string();
}

}  // namespace

std::optional<sica_column> DBget_sica_column(const SICA& area, SicaSelector which) {
  if (!which.given()) return std::nullopt;
  for (STR e : area.entries(SicaSection::columns)) {
    std::optional<sica_column> c = sica_decode_column(e);
    if (c && matches(*c, which)) return c;
  }
  return std::nullopt;
}

int DBfind_sica_column(const SICA& area, STR name) {
  return DBget_sica_column(area, {.name = name}).has_value() ? 1 : 0;
}

std::optional<SicaFound> sica_find_column(const SICA& area, SicaSelector which, SicaAttribute attribute,
                                          bool both_outputs) {
  switch (attribute) {
    case SicaAttribute::type_and_size:
    case SicaAttribute::null_constraints:
      if (!both_outputs) return std::nullopt;
      break;
    case SicaAttribute::name:
      if (which.column_number == 0 && which.key_position == 0) return std::nullopt;
      which.name.reset();
      break;
    case SicaAttribute::key_and_number:
      if (!which.name || !both_outputs) return std::nullopt;
      break;
    case SicaAttribute::conversion: break;
    default: return std::nullopt;
  }
  if (!which.given()) return std::nullopt;
  const std::optional<sica_column> c = DBget_sica_column(area, which);
  if (!c) return std::nullopt;
  SicaFound found;
  switch (attribute) {
    case SicaAttribute::type_and_size:
      found.out1 = c->sql_type;
      found.out2 = c->size;
      break;
    case SicaAttribute::name:
      found.out1 = c->sql_type;
      found.out2 = c->size;
      found.text = c->name;
      break;
    case SicaAttribute::conversion:
      found.out1 = c->sql_type;
      found.out2 = c->size;
      found.text = c->conversion;
      break;
    case SicaAttribute::key_and_number:
      found.out1 = c->key_position;
      found.out2 = c->column_number;
      break;
    case SicaAttribute::null_constraints:
      found.out1 = (c->flags & sica_column_flag::not_null) ? 1 : 0;
      found.out2 = (c->flags & sica_column_flag::not_empty) ? 1 : 0;
      break;
  }
  return found;
}

std::optional<SicaColnames> DBget_sica_colnames(const SICA& area, int key_selector, int column_selector) {
  if ((key_selector == 0 && column_selector == 0) || (key_selector > 0 && column_selector > 0)) {
    warning(msg::sica_column_names, 0);
    return std::nullopt;
  }
  SicaColnames names;
  if (key_selector == -1) names.keys.resize(std::max(0, area.key_column_count()));
  if (column_selector == -1) names.data.resize(std::max(0, area.data_column_count()));
  for (const sica_column& c : columns_of(area)) {
    const bool key = c.flags & sica_column_flag::key_part;
    const int selector = key ? key_selector : column_selector;
    const int number = key ? c.key_position : c.column_number;
    if (selector == 0 || (selector > 0 && number != selector)) continue;
    if (c.name.empty()) {
      warning(msg::sica_column_names, number);
      return std::nullopt;
    }
    std::vector<std::string>& list = key ? names.keys : names.data;
    if (number < 1) continue;
    if (static_cast<std::size_t>(number) > list.size()) list.resize(number);
    list[number - 1] = c.name;
  }
  return names;
}

std::optional<sica_assoc> sica_find_entry(const SICA& area, STR name) {
  for (STR e : area.entries(SicaSection::assocs)) {
    std::optional<sica_assoc> a = sica_decode_assoc(e);
    if (a && a->name == name) return a;
  }
  return std::nullopt;
}

std::string sica_default_phrase(const SICA& area) {
  std::vector<std::string> names;
  for (sica_column& c : columns_of(area)) names.push_back(std::move(c.name));
  return phrase_of(names);
}

std::string sica_assoc_phrase(const SICA& area, STR association) {
  const std::optional<sica_assoc> a = sica_find_entry(area, association);
  if (!a) return {};
  std::vector<std::string> names;
  const std::vector<int> members = a->member_numbers();
  for (std::size_t i = 0; i < members.size(); ++i) {
    const char role = i < a->roles.size() ? a->roles[i] : '0';
    if (role != '1' && role != '2') continue;
    if (std::optional<sica_column> c =
            DBget_sica_column(area, {.name = std::nullopt, .column_number = members[i]}))
      names.push_back(std::move(c->name));
  }
  return phrase_of(names);
}

std::int32_t sica_row_width(const FDESC& file, const SICA& area) {
  std::int32_t width = file.item_hdr;
  for (const sica_column& c : columns_of(area))
    if (!c.format.empty()) width += leading_number(c.format) + 1;
  return width;
}

std::vector<int> sica_check_value_columns(STR columns, const std::function<bool(int)>& multivalued) {
  std::vector<int> numbers;
  for (STR word : split_at(columns, ' ')) {
    int n = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
    if (ec == std::errc{} && end == word.data() + word.size()) numbers.push_back(n);
  }
  std::vector<int> out;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] == 0) {
      ++i;  // a key part, with its position after the token
      continue;
    }
    if (numbers[i] > 0 && multivalued(numbers[i])) out.push_back(numbers[i]);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<int> sica_check_value_columns(const SICA& area, STR columns) {
  return sica_check_value_columns(columns, [&](int n) {
    const std::optional<sica_column> c = DBget_sica_column(area, {.column_number = n});
    return c && (c->flags & sica_column_flag::multivalued);
  });
}

bool sica_check_each_row(STR record, const std::vector<int>& columns, const std::function<bool(STR)>& holds) {
  if (columns.empty()) return holds(record);
  const std::vector<STR> fields = split_at(record, mark::field);
  std::size_t positions = 0;
  for (const int n : columns)
    if (static_cast<std::size_t>(n) <= fields.size())
      positions = std::max(positions, value_count(fields[static_cast<std::size_t>(n - 1)]));
  if (positions < 2) return holds(record);
  for (std::size_t p = 0; p < positions; ++p)
    if (!holds(record_at_position(fields, columns, p))) return false;
  return true;
}

}  // namespace kestrune
