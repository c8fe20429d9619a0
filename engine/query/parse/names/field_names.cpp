// Field names and field qualifiers: the rules that turn the lexer's findings into field
// references, and the qualifier lists that the column builders read.

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "os/shared/shared.h"
#include "query/parse/grammar.h"
#include "query/parse/names/column_options.h"
#include "query/parse/names/output_columns.h"
#include "query/parse/parser/parser.h"
#include "query/parse/query_files.h"
#include "query/parse/retrieval_actions.h"

namespace kestrune {

namespace {

using namespace retrieval;
using T = grammar::QueryGrammar::token;

int eval_counter = 0;

table_ref* scope_table(QueryParse& q) {
  if (q.statement->sql && q.state.current_table) return q.state.current_table;
  return building(q).first_table();
}

// The expression saved by `savlex` compiled into a temporary dictionary item of the first table.
std::shared_ptr<field_ref> query_temp_dict(QueryParse& q) {
  QueryFiles& files = *q.files;
  table_ref* table = q.state.current_table;
  const std::string expression = q.state.saved_lexeme.text;
  const std::string item = "EVAL" + std::to_string(os::process_id()) + "." + std::to_string(++eval_counter);
  // The item is compiled into the dictionary the table reads its names from, where the sentence
  // finds it and, at its end, deletes it: a USING dictionary when one was given.
  std::string dictionary_name;
  if (table && !table->using_dictionary_name.empty())
    dictionary_name = table->using_dictionary_name;
  else if (table && table->file && table->file->dictionary_as_data)
    dictionary_name = q.lexer.lex_dict_is_pick ? "DICT.PICK" : "DICT.DICT";
  else
    dictionary_name = table && table->file ? table->file->name : std::string();
  std::optional<std::string> record = files.compile_item(dictionary_name, item, expression, q.statement->sql);
  if (record && !record->empty()) {
    if (table) table->temporary_items.emplace_back(item, *record);
  } else {
    record = table ? dictionary_item(files, *table, item) : std::nullopt;
    if (!record || record->empty()) fatal(msg::itype_has_no_code);
    if (table) table->temporary_items.emplace_back(item, std::string());
  }
  q.state.saved_lexeme.text = item;
  q.lexer.lex_word_in_voc = false;
  return field_ref_new(*q.statement, item, *record, table, &building(q), false, true);
}

// A reference to the saved word with its saved record, in the block under construction.
std::shared_ptr<field_ref> saved_field_ref(QueryParse& q, bool from_voc) {
  auto ref = std::make_shared<field_ref>();
  ref->name = q.state.saved_lexeme.text;
  ref->record = q.state.saved_field_record;
  ref->from_voc = from_voc;
  ref->scope = scope_table(q);
  ref->resolved_block = &building(q);
  return ref;
}

// EVAL and its expression, a literal or the text of the retrieval language's EVAL, for the
// first or the `second` field of a comparison.
int eval_field(QueryParse& q, const RuleCall& call, bool second, bool literal) {
  q.state.second_field_last = second;
  if (q.statement->kind() == query_stmt_kind::insert_values) {
    warning(msg::query_eval_in_insert);
    return 1;
  }
  if (!second && literal && q.statement->sql && building(q).tables.size() > 1) {
    warning(msg::query_eval_in_join);
    return 1;
  }
  if (second && q.lexer.group_by_seen) {
    warning(msg::query_eval_in_group);
    return 1;
  }
  q.state.current_table = building(q).first_table();
  if (second)
    q.state.second_field.reset();
  else
    q.state.current_field.reset();
  std::shared_ptr<field_ref> ref = query_temp_dict(q);
  if (!ref) return -1;
  q.lexer.lex_last_token = T::TK_FIELDNM;
  if (second)
    q.state.second_field = ref;
  else
    q.state.current_field = ref;
  call.result = field_value(q, std::move(ref));
  return 0;
}

// Qualifier checks of ASSOC, ASSOC.WITH, MULTIVALUED and SINGLEVALUED, which a view refuses
// with `in_view`; the qualifier's value is its keyword `token`.
int association_qualifier(QueryParse& q, const RuleCall& call, const Message& in_view, int token) {
  if (q.statement->kind() == query_stmt_kind::create_view) {
    warning(in_view);
    return 1;
  }
  if (cursor_statement(q)) {
    warning(msg::query_cursor_qualifier, echo_text(q));
    return 1;
  }
  if (q.lexer.hints.union_echo) {
    warning(msg::query_union_qualifier);
    return 1;
  }
  call.result = ParseValue::code(token);
  return 0;
}

// A qualifier list: a new record for the first qualifier, then one qualifier at a time. The
// value is the list's index, or -1 once a qualifier was refused.
int qualifier_list(QueryParse& q, const RuleCall& call, bool first, bool second_field) {
  int index = 0;
  if (first) {
    q.state.qualifier_lists.emplace_back();
    index = static_cast<int>(q.state.qualifier_lists.size()) - 1;
  } else {
    index = call.values[0]->code_or(-1);
    if (index < 0) {
      call.result = ParseValue::code(-1);
      return 0;
    }
  }
  const int token = call.values[first ? 0 : 1]->code_or(0);
  // The qualifiers after a second field belong to it, also the first of several, which the
  // grammar reads as the start of a plain list.
  const bool of_second = second_field || (first && q.state.second_field_last);
  const std::shared_ptr<field_ref> ref = of_second ? q.state.second_field : q.state.current_field;
  table_ref* table = ref && ref->scope ? ref->scope : scope_table(q);
  ColumnClause& clause = q.state.qualifier_lists[static_cast<std::size_t>(index)];
  call.result = ParseValue::code(qcol_option_apply(q, clause, token, ref.get(), table) ? index : -1);
  return 0;
}

}  // namespace

int field_name(QueryParse& q, const RuleCall& call) {
  q.state.second_field_last = false;
  q.state.current_field.reset();
  table_ref* table = q.state.current_table ? q.state.current_table : building(q).first_table();
  std::shared_ptr<field_ref> ref =
      field_ref_new(*q.statement, q.state.saved_lexeme.text, q.state.saved_field_record, table, &top(q),
                    q.state.saved_field_in_voc, true);
  if (!ref) return -1;
  q.state.current_field = ref;
  call.result = field_value(q, std::move(ref));
  return 0;
}

int field_as_name(QueryParse& q, const RuleCall& call) {
  q.state.second_field_last = false;
  q.state.current_field.reset();
  table_ref* first = building(q).first_table();
  std::optional<std::string> record;
  if (first) record = dictionary_item(*q.files, *first, q.state.saved_lexeme.text);
  q.state.saved_field_record = record.value_or("");
  std::shared_ptr<field_ref> ref = saved_field_ref(q, false);
  q.state.current_field = ref;
  call.result = field_value(q, std::move(ref));
  return 0;
}

int field_eval_literal(QueryParse& q, const RuleCall& call) { return eval_field(q, call, false, true); }
int field_eval_text(QueryParse& q, const RuleCall& call) { return eval_field(q, call, false, false); }

int second_field_name(QueryParse& q, const RuleCall& call) {
  q.state.second_field_last = true;
  q.state.second_field.reset();
  std::shared_ptr<field_ref> ref = saved_field_ref(q, q.state.saved_field_in_voc);
  q.state.second_field = ref;
  call.result = field_value(q, std::move(ref));
  return 0;
}

int second_field_eval(QueryParse& q, const RuleCall& call) { return eval_field(q, call, true, true); }
int qualifier_list_start(QueryParse& q, const RuleCall& call) { return qualifier_list(q, call, true, false); }
int qualifier_list_next(QueryParse& q, const RuleCall& call) { return qualifier_list(q, call, false, false); }
int second_qualifier_list_start(QueryParse& q, const RuleCall& call) {
  return qualifier_list(q, call, true, true);
}

int second_qualifier_list_next(QueryParse& q, const RuleCall& call) {
  // `fquals2 : fquals fldqual`: the inner list was made for the second field's qualifiers, in a
  // record of its own, so the first field's list is left as it was.
  return qualifier_list(q, call, false, true);
}

int qualifier_as(QueryParse& q, const RuleCall& call) {
  call.result = ParseValue::code(T::TK_AS);
  q.lexer.lex_last_token = T::TK_FIELDNM;
  return 0;
}

int qualifier_assoc(QueryParse& q, const RuleCall& call) {
  return association_qualifier(q, call, msg::query_view_assoc, T::TK_ASSOC);
}
int qualifier_assoc_with(QueryParse& q, const RuleCall& call) {
  return association_qualifier(q, call, msg::query_view_assoc_with, T::TK_ASSOCWITH);
}
int qualifier_multivalued(QueryParse& q, const RuleCall& call) {
  return association_qualifier(q, call, msg::query_view_multi, T::TK_MVALUE);
}
int qualifier_singlevalued(QueryParse& q, const RuleCall& call) {
  return association_qualifier(q, call, msg::query_view_single, T::TK_SVALUE);
}

int qualifier_display_like_alias(QueryParse&, const RuleCall& call) {
  call.result = ParseValue::code(T::TK_EXPALIAS);
  return 0;
}

}  // namespace kestrune
