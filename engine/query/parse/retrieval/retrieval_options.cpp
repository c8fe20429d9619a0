// Retrieval options: output columns with their report functions, sort keys, SAVING, record
// ids, list, tape and print-channel options.

#include <optional>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/values/at_variables.h"
#include "query/parse/names/output_columns.h"
#include "query/parse/parser/parser.h"
#include "query/parse/query_files.h"
#include "query/parse/retrieval_actions.h"

namespace kestrune {

namespace retrieval {

int print_channel(QueryParse& q, bool numbered, int number) {
  stmt_block& st = stmt(q);
  if (cursor_statement(q)) {
    warning(msg::query_cursor_report_option, echo_text(q));
    return 1;
  }
  if (st.options & stmt_option::lptr) {
    warning(msg::query_lptr_repeated);
    return 0;
  }
  if (!numbered) number = 0;
  if (number < 0 || number > 255) {
    warning(msg::query_lptr_range, number);
    return 1;
  }
  st.options |= stmt_option::lptr;
  st.print_channel = static_cast<std::int16_t>(number + 1);
  return 0;
}

void heading(QueryParse& q) {
  stmt_block& st = stmt(q);
  if (st.options & stmt_option::heading_given) return;
  st.options |= stmt_option::heading_given;
  st.heading = q.lexer.lex_word;
  st.options &= ~stmt_option::page_heading_off;
  if (!(st.options & stmt_option::tape_label_style) && st.tape_mode == 0) st.tape_mode = 3;
  st.modes.heading_given = true;
}

void heading_suppressed(QueryParse& q) {
  stmt_block& st = stmt(q);
  if (st.options & (stmt_option::tape_label_style | stmt_option::heading_given)) return;
  if (st.options & stmt_option::page_heading_off) {
    warning(msg::query_hdr_sup_repeated);
    return;
  }
  st.tape_mode = 0;
  st.options |= stmt_option::page_heading_off;
}

void grand_total_text(QueryParse& q) {
  BreakSpec shown;
  shown.text = q.lexer.lex_word;
  shown.grand_total = true;
  stmt(q).break_specs.push_back(std::move(shown));
}

}  // namespace retrieval

namespace {

using namespace retrieval;

constexpr int nonulls = 0, min_flag = 1, max_flag = 2, enum_flag = 3, transport_flag = 4;

const ParseValue& value(const RuleCall& call, int n) { return *call.values[static_cast<std::size_t>(n - 1)]; }

// The field and qualifier list of an option; false when the list was refused.
struct OptionFieldList {
  std::shared_ptr<field_ref> ref;
  const ColumnClause* clause = nullptr;
  bool failed = false;
};

OptionFieldList option_of(QueryParse& q, const RuleCall& call, int field_at, int quals_at) {
  OptionFieldList out;
  out.ref = field_of(q, value(call, field_at));
  if (quals_at > 0) {
    if (failed(value(call, quals_at))) {
      out.failed = true;
      return out;
    }
    out.clause = qualifiers_of(q, value(call, quals_at));
  }
  return out;
}

// A column named by AS: the name's item, registered as "X", takes the column's definition, so
// that the name read later in the sentence stands for the column. 0, or 1 after warning 20543.
int as_item_write(QueryParse& q, const ColumnClause* clause, const column_spec* shown) {
  if (!clause || !clause->write_back || clause->name.empty() || !shown || !shown->binding) return 0;
  table_ref* table = shown->binding->table ? shown->binding->table : first_table(q);
  FDESC* dictionary = !table                    ? nullptr
                      : table->using_dictionary ? table->using_dictionary.get()
                      : table->file             ? table->file->dictionary.get()
                                                : nullptr;
  if (dictionary && q.files->write(*dictionary, clause->name, shown->binding->desc.record)) return 0;
  warning(msg::query_dictionary_write, clause->name);
  return 1;
}

int column(QueryParse& q, const OptionFieldList& f, const ColumnRoles& roles) {
  if (f.failed) return 1;
  if (!f.ref) return 1;
  return as_item_write(q, f.clause, colspec_new(statement(q), *f.ref, roles, f.clause));
}

void require(QueryParse& q) {
  table_ref* t = first_table(q);
  if (!t) return;
  if (t->require)
    warning(msg::query_require_repeated);
  else
    t->require = true;
}

void inquire(QueryParse& q) {
  table_ref* t = first_table(q);
  if (!t) return;
  if (t->inquire) {
    warning(msg::query_inquire_repeated);
    return;
  }
  t->inquire = true;
  t->no_index = true;
}

void explicit_id(QueryParse& q) {
  table_ref* t = first_table(q);
  if (!t) return;
  t->explicit_ids.push_back(
      qcol_make(statement(q), nullptr, nullptr, q.lexer.lex_word, column_kind::explicit_id, 'L'));
}

void label_style(QueryParse& q, int mode) {
  stmt_block& st = stmt(q);
  if (st.options & stmt_option::tape_label_style) {
    warning(msg::query_label_style_repeated);
    return;
  }
  st.options |= stmt_option::tape_label_style;
  st.options &= ~stmt_option::page_heading_off;
  st.tape_mode = static_cast<std::int16_t>(mode);
}

void id_only(QueryParse& q) {
  stmt_block& st = stmt(q);
  if (st.options & stmt_option::id_only)
    warning(msg::query_id_only_repeated);
  else
    st.options |= stmt_option::id_only;
}

void no_page(QueryParse& q) {
  stmt_block& st = stmt(q);
  if (st.options & stmt_option::no_page)
    warning(msg::query_no_page_repeated);
  else
    st.options |= stmt_option::no_page;
}

// A plain field named in the sentence.
int plain_field(QueryParse& q, const RuleCall& call, int quals_at, bool probe_yes) {
  const OptionFieldList f = option_of(q, call, 1, quals_at);
  if (f.failed) return 1;
  stmt_block& st = stmt(q);
  switch (st.kind) {
    case query_stmt_kind::sum_stat:
      st.modes.report_functions = true;
      return column(q, f, st.modes.stat ? ColumnRoles{.average = true} : ColumnRoles{.total = true});
    case query_stmt_kind::sselect:
    case query_stmt_kind::select:
      if (!probe_yes) return 0;
      return column(q, f, {});
    default: return column(q, f, {});
  }
}

int add_sort_key(QueryParse& q, const RuleCall& call, int field_at, int quals_at, bool descending,
                 bool exploded) {
  const OptionFieldList f = option_of(q, call, field_at, quals_at);
  if (f.failed || !f.ref) return 1;
  query_block& block = building(q);
  query_sort_key_add(statement(q), f.ref.get(), descending, exploded, 0, f.clause);
  if (exploded) block.exploded_sort = true;
  return 0;
}

// AVERAGE, ENUM, MAX, MIN and TRANSPORT: the keyword as written and the field's flags.
int keyword_column(QueryParse& q, const RuleCall& call, int quals_at, bool nonull, int flag,
                   ColumnRoles roles) {
  const OptionFieldList f = option_of(q, call, 3, quals_at);
  if (f.failed || !f.ref) return 1;
  stmt(q).modes.report_functions = true;
  f.ref->qualifier_text = q.state.saved_keyword.text;
  if (flag >= 0) f.ref->qualifiers[static_cast<std::size_t>(flag)] = true;
  if (nonull) f.ref->qualifiers[nonulls] = true;
  return column(q, f, roles);
}

int break_column(QueryParse& q, const RuleCall& call, int field_at, int quals_at, bool literal, int kind) {
  const OptionFieldList f = option_of(q, call, field_at, quals_at);
  if (f.failed || !f.ref) return 1;
  if (const int end = as_item_write(q, f.clause, colspec_new(statement(q), *f.ref, {}, f.clause))) return end;
  BreakSpec shown;
  shown.column = building(q).last_output_column;
  shown.kind = static_cast<std::int16_t>(kind);
  if (literal) shown.text = q.state.saved_literal.text;
  stmt(q).break_specs.push_back(std::move(shown));
  return 0;
}

int saving(QueryParse& q, const RuleCall& call, int field_at, int quals_at, bool nonull, bool unique) {
  const query_stmt_kind kind = stmt(q).kind;
  if (kind != query_stmt_kind::sselect && kind != query_stmt_kind::select) {
    warning(msg::query_saving_refused);
    return 0;
  }
  const OptionFieldList f = option_of(q, call, field_at, quals_at);
  if (f.failed || !f.ref) return 1;
  if (nonull) f.ref->qualifiers[nonulls] = true;
  if (unique) stmt(q).modes.unique_saving = true;
  return column(q, f, {});
}

int option_bit(QueryParse& q, std::uint32_t bit) {
  stmt(q).options |= bit;
  return 0;
}

int mode(QueryParse& q, bool RetrievalModes::*mode) {
  stmt(q).modes.*mode = true;
  return 0;
}

int no_select(QueryParse& q) {
  stmt_block& st = stmt(q);
  st.modes.no_select = true;
  st.modes.squawk = true;
  return 0;
}

int explain_answer(QueryParse& q) {
  stmt(q).options |= stmt_option::explain;
  q.files->data_add(q.state.saved_lexeme.text);
  return 0;
}

int within_id(QueryParse& q) {
  stmt(q).options |= stmt_option::within;
  explicit_id(q);
  return 0;
}

int tape_id_only(QueryParse& q) {
  if (Flavor == flavour::reality) id_only(q);
  return 0;
}

int tape_id_suppressed(QueryParse& q) {
  if (Flavor == flavour::pick) stmt(q).modes.id_suppressed = true;
  return 0;
}

int id_suppressed(QueryParse& q) {
  stmt_block& st = stmt(q);
  // ID.SUP in the default phrase does not hide the ids of LIST.ITEM and SORT.ITEM.
  if ((st.options & stmt_option::key_columns_first) && !(st.modes.item && q.lexer.default_phrase_used()))
    st.modes.id_suppressed = true;
  return 0;
}

int no_split(QueryParse& q) {
  stmt_block& st = stmt(q);
  if (st.options & stmt_option::no_split)
    warning(msg::query_no_split_repeated);
  else
    st.options |= stmt_option::no_split;
  return 0;
}

// A tape option given once: a repeat is warned of and ignored.
int tape_setting_once(bool& given, const Message& repeated, bool with_number, std::int32_t& setting,
                      std::int32_t number) {
  if (given) {
    warning(repeated);
    return 0;
  }
  given = true;
  if (with_number) setting = number;
  return 0;
}

int TapeUnit(QueryParse& q, bool numbered) {
  stmt_block& st = stmt(q);
  return tape_setting_once(st.modes.tape_drive_given, msg::query_tape_unit_repeated, numbered,
                           st.modes.tape_drive, q.lexer.lex_number);
}

int block_size(QueryParse& q, bool numbered) {
  stmt_block& st = stmt(q);
  return tape_setting_once(st.modes.tape_block_size_given, msg::query_block_size_repeated, numbered,
                           st.modes.tape_block_size, q.lexer.lex_number);
}

// CALC and TOTAL.
int report_function_column(QueryParse& q, const RuleCall& call, int field_at, int quals_at,
                           ColumnRoles roles) {
  stmt(q).modes.report_functions = true;
  return column(q, option_of(q, call, field_at, quals_at), roles);
}

// PERCENT, with the places given or 2.
int percent(QueryParse& q, const RuleCall& call, bool places_given, int quals_at) {
  stmt_block& st = stmt(q);
  const OptionFieldList f = option_of(q, call, places_given ? 5 : 3, quals_at);
  st.modes.report_functions = true;
  st.options |= stmt_option::percent;
  return column(q, f, {.percent = true, .percent_places = places_given ? q.lexer.lex_number : 2});
}

}  // namespace

int retrieval_sort_option(QueryParse& q, const RuleCall&) { return option_bit(q, stmt_option::sorted); }
int retrieval_within(QueryParse& q, const RuleCall&) { return option_bit(q, stmt_option::within); }
int retrieval_explain(QueryParse& q, const RuleCall&) { return option_bit(q, stmt_option::explain); }
int retrieval_no_optimize(QueryParse& q, const RuleCall&) { return option_bit(q, stmt_option::no_optimize); }
int retrieval_force(QueryParse& q, const RuleCall&) { return option_bit(q, stmt_option::force); }
int retrieval_squawk(QueryParse& q, const RuleCall&) { return mode(q, &RetrievalModes::squawk); }
int retrieval_all_match(QueryParse& q, const RuleCall&) { return mode(q, &RetrievalModes::all_match); }
int retrieval_no_match(QueryParse& q, const RuleCall&) { return mode(q, &RetrievalModes::no_match); }
int retrieval_explode(QueryParse& q, const RuleCall&) { return mode(q, &RetrievalModes::explode); }
int retrieval_overwrite(QueryParse& q, const RuleCall&) { return mode(q, &RetrievalModes::overwrite); }
int retrieval_field(QueryParse& q, const RuleCall& call) { return plain_field(q, call, 0, false); }
int retrieval_field_qualified(QueryParse& q, const RuleCall& call) { return plain_field(q, call, 4, false); }
int retrieval_field_pick(QueryParse& q, const RuleCall& call) { return plain_field(q, call, 0, true); }
int retrieval_field_pick_qualified(QueryParse& q, const RuleCall& call) {
  return plain_field(q, call, 5, true);
}
int retrieval_explicit_id(QueryParse& q, const RuleCall&) { return explicit_id(q), 0; }
int retrieval_require(QueryParse& q, const RuleCall&) { return require(q), 0; }
int retrieval_inquire(QueryParse& q, const RuleCall&) { return inquire(q), 0; }
int retrieval_no_select(QueryParse& q, const RuleCall&) { return no_select(q); }
int retrieval_explain_answer(QueryParse& q, const RuleCall&) { return explain_answer(q); }
int retrieval_within_id(QueryParse& q, const RuleCall&) { return within_id(q); }
int retrieval_tape_id_only(QueryParse& q, const RuleCall&) { return tape_id_only(q); }
int retrieval_tape_id_suppressed(QueryParse& q, const RuleCall&) { return tape_id_suppressed(q); }
int retrieval_reformat_field(QueryParse& q, const RuleCall& call) {
  return column(q, option_of(q, call, 1, 0), {});
}
int retrieval_id_only(QueryParse& q, const RuleCall&) { return id_only(q), 0; }
int retrieval_id_suppressed(QueryParse& q, const RuleCall&) { return id_suppressed(q); }
int retrieval_tape_heading(QueryParse& q, const RuleCall&) { return heading(q), 0; }
int retrieval_heading_suppressed(QueryParse& q, const RuleCall&) { return heading_suppressed(q), 0; }
int retrieval_label_reality(QueryParse& q, const RuleCall&) { return label_style(q, 1), 0; }
int retrieval_label_pick(QueryParse& q, const RuleCall&) { return label_style(q, 3), 0; }
int retrieval_label_information(QueryParse& q, const RuleCall&) { return label_style(q, 4), 0; }
int retrieval_tape_no_page(QueryParse& q, const RuleCall&) { return no_page(q), 0; }
int retrieval_no_split(QueryParse& q, const RuleCall&) { return no_split(q); }
int retrieval_tape_unit(QueryParse& q, const RuleCall&) { return TapeUnit(q, false); }
int retrieval_tape_unit_given(QueryParse& q, const RuleCall&) { return TapeUnit(q, true); }
int retrieval_block_size(QueryParse& q, const RuleCall&) { return block_size(q, false); }
int retrieval_block_size_given(QueryParse& q, const RuleCall&) { return block_size(q, true); }
int retrieval_printer(QueryParse& q, const RuleCall&) { return print_channel(q, false, 0); }
int retrieval_printer_channel(QueryParse& q, const RuleCall&) {
  return print_channel(q, true, q.lexer.lex_number);
}
int retrieval_by(QueryParse& q, const RuleCall& call) { return add_sort_key(q, call, 2, 0, false, false); }
int retrieval_by_qualified(QueryParse& q, const RuleCall& call) {
  return add_sort_key(q, call, 2, 3, false, false);
}
int retrieval_by_descending(QueryParse& q, const RuleCall& call) {
  return add_sort_key(q, call, 2, 0, true, false);
}
int retrieval_by_descending_qualified(QueryParse& q, const RuleCall& call) {
  return add_sort_key(q, call, 2, 3, true, false);
}
int retrieval_by_exploded(QueryParse& q, const RuleCall& call) {
  return add_sort_key(q, call, 4, 0, false, true);
}
int retrieval_by_exploded_qualified(QueryParse& q, const RuleCall& call) {
  return add_sort_key(q, call, 4, 5, false, true);
}
int retrieval_by_exploded_pick_qualified(QueryParse& q, const RuleCall& call) {
  return add_sort_key(q, call, 4, 6, false, true);
}
int retrieval_by_exploded_descending(QueryParse& q, const RuleCall& call) {
  return add_sort_key(q, call, 4, 0, true, true);
}
int retrieval_by_exploded_descending_qualified(QueryParse& q, const RuleCall& call) {
  return add_sort_key(q, call, 4, 5, true, true);
}
int retrieval_by_exploded_descending_pick_qualified(QueryParse& q, const RuleCall& call) {
  return add_sort_key(q, call, 4, 6, true, true);
}
int retrieval_average(QueryParse& q, const RuleCall& call) {
  return keyword_column(q, call, 0, false, -1, {.average = true});
}
int retrieval_average_qualified(QueryParse& q, const RuleCall& call) {
  return keyword_column(q, call, 5, false, -1, {.average = true});
}
int retrieval_average_no_nulls(QueryParse& q, const RuleCall& call) {
  return keyword_column(q, call, 0, true, -1, {.average = true});
}
int retrieval_average_qualified_no_nulls(QueryParse& q, const RuleCall& call) {
  return keyword_column(q, call, 5, true, -1, {.average = true});
}
int retrieval_enum(QueryParse& q, const RuleCall& call) {
  return keyword_column(q, call, 0, false, enum_flag, {});
}
int retrieval_enum_qualified(QueryParse& q, const RuleCall& call) {
  return keyword_column(q, call, 5, false, enum_flag, {});
}
int retrieval_enum_no_nulls(QueryParse& q, const RuleCall& call) {
  return keyword_column(q, call, 0, true, enum_flag, {});
}
int retrieval_enum_qualified_no_nulls(QueryParse& q, const RuleCall& call) {
  return keyword_column(q, call, 5, true, enum_flag, {});
}
int retrieval_max(QueryParse& q, const RuleCall& call) {
  return keyword_column(q, call, 0, false, max_flag, {});
}
int retrieval_max_qualified(QueryParse& q, const RuleCall& call) {
  return keyword_column(q, call, 5, false, max_flag, {});
}
int retrieval_max_no_nulls(QueryParse& q, const RuleCall& call) {
  return keyword_column(q, call, 0, true, max_flag, {});
}
int retrieval_max_qualified_no_nulls(QueryParse& q, const RuleCall& call) {
  return keyword_column(q, call, 5, true, max_flag, {});
}
int retrieval_min(QueryParse& q, const RuleCall& call) {
  return keyword_column(q, call, 0, false, min_flag, {});
}
int retrieval_min_qualified(QueryParse& q, const RuleCall& call) {
  return keyword_column(q, call, 5, false, min_flag, {});
}
int retrieval_min_no_nulls(QueryParse& q, const RuleCall& call) {
  return keyword_column(q, call, 0, true, min_flag, {});
}
int retrieval_min_qualified_no_nulls(QueryParse& q, const RuleCall& call) {
  return keyword_column(q, call, 5, true, min_flag, {});
}
int retrieval_transport(QueryParse& q, const RuleCall& call) {
  return keyword_column(q, call, 0, false, transport_flag, {});
}
int retrieval_transport_qualified(QueryParse& q, const RuleCall& call) {
  return keyword_column(q, call, 5, false, transport_flag, {});
}
int retrieval_break_on(QueryParse& q, const RuleCall& call) { return break_column(q, call, 5, 0, false, 0); }
int retrieval_break_on_qualified(QueryParse& q, const RuleCall& call) {
  return break_column(q, call, 5, 6, false, 0);
}
int retrieval_break_on_pick(QueryParse& q, const RuleCall& call) {
  return break_column(q, call, 5, 0, false, 0);
}
int retrieval_break_on_pick_qualified(QueryParse& q, const RuleCall& call) {
  return break_column(q, call, 5, 7, false, 0);
}
int retrieval_break_on_text(QueryParse& q, const RuleCall& call) {
  return break_column(q, call, 7, 0, true, 0);
}
int retrieval_break_on_text_qualified(QueryParse& q, const RuleCall& call) {
  return break_column(q, call, 7, 8, true, 0);
}
int retrieval_break_on_pick_text(QueryParse& q, const RuleCall& call) {
  return break_column(q, call, 5, 0, true, 0);
}
int retrieval_break_on_pick_text_qualified(QueryParse& q, const RuleCall& call) {
  return break_column(q, call, 5, 10, true, 0);
}
int retrieval_break_suppress(QueryParse& q, const RuleCall& call) {
  return break_column(q, call, 5, 0, false, 1);
}
int retrieval_break_suppress_qualified(QueryParse& q, const RuleCall& call) {
  return break_column(q, call, 5, 6, false, 1);
}
int retrieval_break_suppress_pick(QueryParse& q, const RuleCall& call) {
  return break_column(q, call, 5, 0, false, 1);
}
int retrieval_break_suppress_pick_qualified(QueryParse& q, const RuleCall& call) {
  return break_column(q, call, 5, 7, false, 1);
}
int retrieval_break_suppress_text(QueryParse& q, const RuleCall& call) {
  return break_column(q, call, 7, 0, true, 1);
}
int retrieval_break_suppress_text_qualified(QueryParse& q, const RuleCall& call) {
  return break_column(q, call, 7, 8, true, 1);
}
int retrieval_break_suppress_pick_text(QueryParse& q, const RuleCall& call) {
  return break_column(q, call, 5, 0, true, 1);
}
int retrieval_break_suppress_pick_text_qualified(QueryParse& q, const RuleCall& call) {
  return break_column(q, call, 5, 10, true, 1);
}
int retrieval_calc(QueryParse& q, const RuleCall& call) {
  return report_function_column(q, call, 2, 0, {.calc = true});
}
int retrieval_calc_qualified(QueryParse& q, const RuleCall& call) {
  return report_function_column(q, call, 2, 4, {.calc = true});
}
int retrieval_percent(QueryParse& q, const RuleCall& call) { return percent(q, call, false, 0); }
int retrieval_percent_qualified(QueryParse& q, const RuleCall& call) { return percent(q, call, false, 5); }
int retrieval_percent_places(QueryParse& q, const RuleCall& call) { return percent(q, call, true, 0); }
int retrieval_percent_places_qualified(QueryParse& q, const RuleCall& call) {
  return percent(q, call, true, 7);
}
int retrieval_total(QueryParse& q, const RuleCall& call) {
  return report_function_column(q, call, 4, 0, {.total = true});
}
int retrieval_total_qualified(QueryParse& q, const RuleCall& call) {
  return report_function_column(q, call, 4, 5, {.total = true});
}
int retrieval_total_pick(QueryParse& q, const RuleCall& call) {
  return report_function_column(q, call, 4, 0, {.total = true});
}
int retrieval_total_pick_qualified(QueryParse& q, const RuleCall& call) {
  return report_function_column(q, call, 4, 6, {.total = true});
}
int retrieval_grand_total(QueryParse& q, const RuleCall&) { return grand_total_text(q), 0; }
int retrieval_saving(QueryParse& q, const RuleCall& call) { return saving(q, call, 2, 0, false, false); }
int retrieval_saving_qualified(QueryParse& q, const RuleCall& call) {
  return saving(q, call, 2, 3, false, false);
}
int retrieval_saving_no_nulls(QueryParse& q, const RuleCall& call) {
  return saving(q, call, 2, 0, true, false);
}
int retrieval_saving_qualified_no_nulls(QueryParse& q, const RuleCall& call) {
  return saving(q, call, 2, 3, true, false);
}
int retrieval_saving_unique(QueryParse& q, const RuleCall& call) {
  return saving(q, call, 3, 0, false, true);
}
int retrieval_saving_unique_qualified(QueryParse& q, const RuleCall& call) {
  return saving(q, call, 3, 4, false, true);
}
int retrieval_saving_unique_no_nulls(QueryParse& q, const RuleCall& call) {
  return saving(q, call, 3, 0, true, true);
}
int retrieval_saving_unique_qualified_no_nulls(QueryParse& q, const RuleCall& call) {
  return saving(q, call, 3, 4, true, true);
}

}  // namespace kestrune
