#include "query/parse/names/column_options.h"

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "query/model/block.h"
#include "query/parse/grammar.h"
#include "query/parse/names/output_columns.h"
#include "query/parse/parser/parser.h"
#include "query/parse/query_files.h"

namespace kestrune {

namespace {

using T = grammar::QueryGrammar::token;

std::string field_of_record(STR record, int n) { return dyn_extract(record, n, 0, 0); }

// The S or M letter of an item's definition: field 6 of D and I items, field 5 of A and S items.
char value_mode_of(STR record) {
  if (record.empty()) return 0;
  const char type = record[0];
  const std::string sm = field_of_record(record, type == 'A' || type == 'S' ? 5 : 6);
  return sm.empty() ? 0 : sm[0];
}

FDESC* dictionary_of(table_ref* table) {
  if (!table) return nullptr;
  if (table->using_dictionary) return table->using_dictionary.get();
  return table->file && table->file->dictionary ? table->file->dictionary.get() : nullptr;
}

[[noreturn]] void refused(QueryParse& q) { fatal(msg::query_qualifier_refused, q.state.saved_token.text); }

bool as_name(QueryParse& q, ColumnClause& clause, const std::string& text, table_ref* table) {
  QueryFiles& files = *q.files;
  const bool sql = q.statement->sql;
  FDESC* dictionary = dictionary_of(table);
  bool exists = false;
  if (table) {
    for (const auto& [name, content] : table->temporary_items)
      if (name == text) exists = true;
  }
  if (!exists && dictionary && sql) exists = files.read(*dictionary, text).has_value();
  if (!exists && dictionary && !sql) {
    const QueryFiles::LockedRead got = files.read_locked(*dictionary, text);
    // A record that cannot be read may well be an item of the dictionary: it is not written over.
    if (got.outcome == QueryFiles::LockedRead::Outcome::failed) {
      files.release(*dictionary, text);
      warning(msg::query_dictionary_write, text);
      return false;
    }
    exists = got.outcome == QueryFiles::LockedRead::Outcome::found;
  }
  if (exists) {
    if (!sql && dictionary) files.release(*dictionary, text);
    warning(msg::query_as_name_exists, text);
    return false;
  }
  if (table) table->temporary_items.emplace_back(text, sql ? std::string("X") : std::string());
  if (!sql && dictionary && !files.write(*dictionary, text, "X")) {
    files.release(*dictionary, text);
    warning(msg::query_dictionary_write, text);
    return false;
  }
  q.lexer.as_name = text;
  if (clause.name.empty()) {
    clause.name = text;
    // The name's item takes the column's definition when the column is built, so that the
    // name read later in the sentence stands for the column and not for its "X" marker.
    if (!sql) clause.write_back = true;
    return true;
  }
  // A second AS: the first name's record goes, and the column is left unnamed.
  if (!sql && dictionary) files.remove(*dictionary, clause.name);
  clause.name.clear();
  clause.write_back = false;
  warning(msg::query_second_as);
  return false;
}

}  // namespace

namespace {

// ASSOC: the column belongs to the association that a PH item of the dictionary names.
bool apply_association(QueryParse& q, ColumnClause& clause, const std::string& text, table_ref* table) {
  if (text.empty()) {
    warning(msg::query_qualifier_no_text);
    return false;
  }
  FDESC* dictionary = dictionary_of(table);
  std::optional<std::string> record;
  if (table && q.files) record = dictionary_item(*q.files, *table, text);
  if (!record && dictionary) record = q.files->read(*dictionary, text);
  if (!record) {
    warning(msg::query_assoc_missing, text);
    return false;
  }
  if (!STR(*record).starts_with("PH")) {
    warning(msg::query_assoc_not_phrase, text);
    return false;
  }
  clause.association = text;
  clause.value_mode = 'M';
  clause.association_explicit = true;
  return true;
}

// ASSOC.WITH: the column belongs to the association of another, multivalued, field.
bool apply_association_with(QueryParse& q, ColumnClause& clause, const std::string& text) {
  const std::string& with = q.state.saved_field2_record;
  if (value_mode_of(with) != 'M') {
    warning(msg::query_assoc_with_single);
    return false;
  }
  const std::string assoc = field_of_record(with, 7);
  clause.association = assoc.empty() ? text : assoc;
  clause.value_mode = 'M';
  clause.association_with = true;
  return true;
}

// A heading as typed: each 'L' starts a new line of it.
std::string heading_of(STR text) {
  std::string heading;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "'L'") == 0) {
      heading += mark::text;
      i += 2;
    } else {
      heading += text[i];
    }
  }
  return heading;
}

// DISPLIKE and EXPALIAS: the column takes over the other item's heading, conversion and format.
bool apply_display_like(QueryParse& q, ColumnClause& clause, int token, const std::string& text,
                        table_ref* table) {
  const bool display_like = token == T::TK_DISPLIKE;
  if (display_like && text.empty()) {
    warning(msg::query_qualifier_no_text);
    return false;
  }
  field_ref model;
  model.name = display_like ? text : q.state.saved_lexeme.text;
  model.record = display_like ? q.state.saved_field2_record : q.state.saved_field_record;
  model.scope = table;
  const dict_item_desc desc = dict_item_describe({*q.statement, table}, model, nullptr);
  clause.heading = desc.heading;
  clause.conversion = desc.conversion;
  clause.format = desc.format;
  clause.override_flags |= override_flag::heading | override_flag::conversion | override_flag::format;
  clause.display_like = true;
  return true;
}

}  // namespace

bool qcol_option_apply(QueryParse& q, ColumnClause& clause, int token, const field_ref* ref,
                       table_ref* table) {
  const std::string& text = q.state.saved_qualifier_text.text;
  const char mode = clause.value_mode ? clause.value_mode : ref ? value_mode_of(ref->record) : 0;
  switch (token) {
    case T::TK_AS:
      if (text.empty()) {
        warning(msg::query_qualifier_no_text);
        return false;
      }
      return as_name(q, clause, text, table);
    case T::TK_FMT:
      clause.format = text;
      clause.override_flags |= override_flag::format;
      return true;
    case T::TK_CONV:
      if (clause.conversion && !clause.conversion->empty())
        *clause.conversion += mark::value + text;
      else
        clause.conversion = text;
      clause.override_flags |= override_flag::conversion;
      return true;
    case T::TK_ASSOC:
      if (mode == 'S' || clause.association_with) refused(q);
      return apply_association(q, clause, text, table);
    case T::TK_ASSOCWITH:
      if (mode == 'S' || clause.association_explicit) refused(q);
      return apply_association_with(q, clause, text);
    case T::TK_COLHDG:
      clause.heading = heading_of(text);
      clause.override_flags |= override_flag::heading;
      return true;
    case T::TK_DISPLIKE:
    case T::TK_EXPALIAS: return apply_display_like(q, clause, token, text, table);
    case T::TK_MVALUE:
      if (mode == 'S') refused(q);
      clause.value_mode = 'M';
      return true;
    case T::TK_SVALUE:
      if (mode == 'M') refused(q);
      clause.value_mode = 'S';
      return true;
    default: refused(q);
  }
}

}  // namespace kestrune
