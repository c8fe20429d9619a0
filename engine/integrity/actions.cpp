// Referential actions on the child rows of a changed or deleted parent row.

#include "integrity/actions.h"

#include <algorithm>
#include <iterator>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/process/settings.h"
#include "base/time/dates.h"
#include "base/values/at_variables.h"
#include "conv/dates.h"
#include "conv/numbers/bits.h"
#include "conv/status.h"
#include "conv/times.h"
#include "file/descriptor.h"
#include "file/open/records.h"
#include "integrity/frame.h"
#include "integrity/references.h"
#include "integrity/row_checks.h"
#include "sqlcat/lookup.h"
#include "sqlcat/state.h"

namespace kestrune {
namespace {

bool is_text_type(int type) { return type == 2 || type == 6 || type == 11 || type == 12; }

std::string null_value() { return std::string(1, static_cast<char>(settings().null_byte)); }

std::string quoted_name(STR name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string quoted_text(STR value) {
  std::string out = "'";
  for (const char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// An element of a child column as the statement writes it: a date or a time by the column's
// conversion and in quotes, a bit string in its hexadecimal (a value ending in ",") or binary
// form, a character value in quotes; any other as it stands.
std::string formatted_value(const sica_column& c, STR value) {
  const STR code = c.conversion;
  if (code.starts_with("D") || code.starts_with("MT")) {
    std::string out;
    const ConvStatus converted = value.empty() ? ConvStatus::bad_data
                                 : code.starts_with("D")
                                     ? date_oc(static_cast<int>(STRtoll(value)), code, out)
                                     : time_oc(STRtoll(value), code, out);
    return quoted_text(converted == ConvStatus::ok ? STR(out) : value);
  }
  if (code.starts_with("B")) {
    if (value.ends_with(',')) return "X'" + std::string(value.substr(0, value.size() - 1)) + "'";
    const std::optional<std::string> bits = bitstr_bin_oc(value);
    return "B'" + (bits ? *bits : std::string(value)) + "'";
  }
  return is_text_type(c.sql_type) ? quoted_text(value) : std::string(value);
}

std::optional<sica_column> child_column(const sql_state& child, const std::vector<int>& token) {
  const SicaSelector which =
      token.size() == 2 ? SicaSelector{.key_position = token[1]} : SicaSelector{.column_number = token[0]};
  return DBget_sica_column(child.area, which);
}

// The default a column takes, in stored form; nothing for a default drawn from the key counter,
// which only a new row can take.
std::optional<std::string> column_default(const sica_column& c) {
  switch ((c.flags & sica_column_flag::default_mask) >> 6) {
    case 3: return c.default_literal;
    case 2:
      if (is_text_type(c.sql_type)) return std::string(ATvar[at::logname].string());
      if (c.conversion.starts_with("D")) return std::to_string(today());
      if (c.conversion.starts_with("MT")) {
        int day = 0, seconds = 0;
        todaytime(day, seconds);
        return std::to_string(seconds);
      }
      return std::nullopt;
    default: return null_value();
  }
}

// Replaces, in a multivalued value, each element that the parent gave up.
std::string replace_elements(STR value, const std::vector<STR>& given_up, STR replacement) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i)
    if (i == value.size() || value[i] == mark::value || value[i] == mark::subvalue) {
      const STR element = value.substr(start, i - start);
      out += std::find(given_up.begin(), given_up.end(), element) != given_up.end() ? replacement : element;
      if (i < value.size()) out += value[i];
      start = i + 1;
    }
  return out;
}

std::vector<std::string> split_at(STR text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(sep, start);
    parts.emplace_back(text.substr(start, end == STR::npos ? STR::npos : end - start));
    if (end == STR::npos) return parts;
    start = end + 1;
  }
}

std::string joined(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// `text` with its part `n` (from 1) replaced, parts added as needed.
std::string with_part(STR text, char sep, int n, STR value) {
  std::vector<std::string> parts = split_at(text, sep);
  if (static_cast<int>(parts.size()) < n) parts.resize(static_cast<std::size_t>(n));
  parts[static_cast<std::size_t>(n - 1)] = std::string(value);
  return joined(parts, sep);
}

// The value positions (from 0) of a field that hold one of `given_up`.
std::vector<std::size_t> positions_of(STR field, const std::vector<STR>& given_up) {
  std::vector<std::size_t> out;
  const std::vector<std::string> values = split_at(field, mark::value);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::vector<STR> elements = value_elements(values[i]);
    if (std::any_of(elements.begin(), elements.end(),
                    [&](STR e) { return std::find(given_up.begin(), given_up.end(), e) != given_up.end(); }))
      out.push_back(i);
  }
  return out;
}

// `field` without its values at `positions` (sorted).
std::string without_values(STR field, const std::vector<std::size_t>& positions) {
  std::vector<std::string> values = split_at(field, mark::value);
  for (std::size_t i = positions.size(); i-- > 0;)
    if (positions[i] < values.size()) values.erase(values.begin() + static_cast<long>(positions[i]));
  return joined(values, mark::value);
}

// The child record without the association rows that name a parent value given up: the value
// positions where every listed multivalued column names the parent, taken out of each member
// of that column's association (or of the column alone when it belongs to none).
std::string without_rows(const sql_state& child, const std::vector<PairValues>& pairs, STR record,
                         bool entry_multivalued) {
  const RowFields row(record);
  std::optional<std::vector<std::size_t>> positions;
  std::vector<int> columns;
  for (const PairValues& p : pairs) {
    if (p.child_column.size() != 1) continue;
    const std::optional<sica_column> c = DBget_sica_column(child.area, {.column_number = p.child_column[0]});
    if (!c || !(entry_multivalued || (c->flags & sica_column_flag::multivalued))) continue;
    std::vector<std::size_t> here = positions_of(row.field(p.child_column[0]), value_elements(p.old_value));
    if (positions) {
      std::vector<std::size_t> both;
      std::set_intersection(positions->begin(), positions->end(), here.begin(), here.end(),
                            std::back_inserter(both));
      here = std::move(both);
    }
    positions = std::move(here);
    const std::optional<sica_assoc> assoc =
        c->association.empty() ? std::nullopt : sica_find_entry(child.area, c->association);
    const std::vector<int> members = assoc ? assoc->member_numbers() : std::vector<int>{p.child_column[0]};
    for (const int m : members)
      if (std::find(columns.begin(), columns.end(), m) == columns.end()) columns.push_back(m);
  }
  if (!positions || positions->empty()) return std::string(record);
  std::string out(record);
  for (const int n : columns)
    out = with_part(out, mark::field, n, without_values(RowFields(out).field(n), *positions));
  return out;
}

}  // namespace

std::string action_statement(FDESC& parent, const ParentChange& change, STR old_record,
                             const sica_refer& entry, ActionMode mode) {
  const sql_state* parent_state = checked_state(parent);
  const std::string schema =
      entry.other_schema.empty() && parent_state ? parent_state->area.schema_name() : entry.other_schema;
  std::string table = quoted_name(schema) + "." + quoted_name(entry.other_table);
  const StoredRefAction code = mode == ActionMode::on_update ? on_update(entry) : on_delete(entry);
  const bool multivalued = entry.flags & refer_flag::multivalued;
  FDESC* child = parent.sql_refs ? parent.sql_refs->find(referenced_name(entry), true) : nullptr;
  const sql_state* child_state = child ? checked_state(*child) : nullptr;
  const std::vector<PairValues> pairs = entry_pairs(entry, key_separator(parent_state), change.key,
                                                    old_record, change.new_key, change.new_record);
  // A multivalued first column makes the statement address the child's association rows.
  if (const std::optional<sica_column> first =
          child_state && !pairs.empty() ? child_column(*child_state, pairs[0].child_column) : std::nullopt;
      first && (first->flags & sica_column_flag::multivalued))
    table += "_" + quoted_name(first->association.empty() ? first->name : first->association);
  std::string statement = mode == ActionMode::remove ? "DELETE FROM " + table + " " : "UPDATE " + table;
  std::string condition = " WHERE ";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::optional<sica_column> c =
        child_state ? child_column(*child_state, pairs[i].child_column) : std::nullopt;
    const std::string name = quoted_name(c ? STR(c->name) : STR("?"));
    const bool quoted = c && (is_text_type(c->sql_type) || c->conversion.starts_with("D") ||
                              c->conversion.starts_with("MT") || c->conversion.starts_with("B"));
    auto value_text = [&](STR v) { return c ? formatted_value(*c, v) : std::string(v); };
    if (i == 0) statement += mode == ActionMode::remove ? "" : " SET ";
    if (i > 0) {
      condition += " AND ";
      if (mode != ActionMode::remove) statement += ",";
    }
    if (mode != ActionMode::remove) {
      statement += name + " = ";
      statement += code == StoredRefAction::set_default ? "DEFAULT"
                   : code == StoredRefAction::set_null  ? "NULL"
                                                        : value_text(pairs[i].new_value);
    }
    condition += name + (multivalued ? " IN (" : " = ");
    bool first = true;
    for (const STR element : value_elements(pairs[i].old_value)) {
      if (element.empty() && !quoted) continue;
      if (!first) condition += ",";
      condition += value_text(element);
      first = false;
    }
    if (multivalued) condition += ")";
  }
  return statement + condition + ";";
}

std::optional<std::string> sql_ref_actions(FDESC& parent, const ParentChange& change, STR old_record,
                                           const sica_refer& entry, ActionMode mode) {
  FDESC* child = referenced_table(parent, entry, true);
  if (!child) return std::string();
  const sql_state* child_state = checked_state(*child);
  if (!child_state) {
    warning(msg::referencing_area_unreadable);
    return std::string();
  }
  bool no_value = false;
  const std::optional<std::vector<std::string>> rows =
      referencing_rows(parent, entry, change, old_record, false, &no_value);
  auto failed = [&] { return action_statement(parent, change, old_record, entry, mode); };
  if (!rows) return failed();
  if (no_value) {
    warning(msg::action_without_value);
    return failed();
  }
  const StoredRefAction code = mode == ActionMode::on_update ? on_update(entry) : on_delete(entry);
  const std::vector<PairValues> pairs = entry_pairs(entry, key_separator(checked_state(parent)), change.key,
                                                    old_record, change.new_key, change.new_record);
  // The value each child column takes.
  std::vector<std::string> replacements;
  for (const PairValues& p : pairs) {
    const std::optional<sica_column> c = child_column(*child_state, p.child_column);
    if (!c) {
      warning(msg::constraint_column_missing);
      return failed();
    }
    std::optional<std::string> value =
        code == StoredRefAction::cascade    ? std::optional<std::string>(p.new_value)
        : code == StoredRefAction::set_null ? std::optional<std::string>(null_value())
                                            : column_default(*c);
    if (!value) return failed();
    replacements.push_back(std::move(*value));
  }

  const char child_separator = key_separator(child_state);
  const bool multivalued = matched_by_element(entry, *child_state);
  // A rewrite of the child's association rows says so, as the statement the action stands for
  // addresses them: the rows that a delete takes out give their values up as a delete of those
  // rows does, so what names them follows its ON DELETE rules; the rows that an update rewrites
  // follow the ON UPDATE ones.
  SqlRowCause cause;
  cause.statement = mode == ActionMode::remove ? 2 : 1;
  std::string association;
  if (const std::optional<sica_column> first =
          pairs.empty() ? std::nullopt : child_column(*child_state, pairs[0].child_column);
      first && (first->flags & sica_column_flag::multivalued))
    association = first->association.empty() ? first->name : first->association;
  cause.association = association;
  for (const std::string& key : *rows) {
    if (mode == ActionMode::remove && !multivalued) {
      if (DBdelete(*child, key, 0) != WriteResult::written) return failed();
      continue;
    }
    int status = 0;
    const std::string record = DBread(*child, key, status);
    // A row an earlier action took out is gone; one that cannot be read would keep naming the
    // parent, so the change fails rather than leave it.
    if (status == read_status::not_found) continue;
    if (status != read_status::found) return failed();
    if (mode == ActionMode::remove) {
      // Only the association rows that name the parent go; the child row keeps the others.
      const std::string kept =
          without_rows(*child_state, pairs, record, entry.flags & refer_flag::multivalued);
      if (DBwrite(*child, key, kept, 0, status, &cause) != WriteResult::written) return failed();
      continue;
    }
    std::string new_key = key, new_record = record;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const RowFields row(new_record);
      const std::vector<int>& token = pairs[i].child_column;
      std::string value = replacements[i];
      if (multivalued) {
        const std::vector<STR> given_up = value_elements(pairs[i].old_value);
        value = replace_elements(token_value(token, new_key, child_separator, row), given_up, value);
      }
      if (token.size() == 2)
        new_key = with_part(new_key, child_separator, token[1], value);
      else
        new_record = with_part(new_record, mark::field, token[0], value);
    }
    // The key's move answers as the constraints' entries do: 0 when done.
    const bool done = new_key == key
                          ? DBwrite(*child, key, new_record, 0, status, &cause) == WriteResult::written
                          : integrity_change_key(*child, key, new_key, new_record, 0, status) == 0;
    if (!done) return failed();
  }
  return std::nullopt;
}

}  // namespace kestrune
