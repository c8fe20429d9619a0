// Retrieval options: output columns with their report functions, sort keys, SAVING, record
// ids, list, tape and print-channel options.

#include <optional>

#include "base/at_variables.h"
#include "base/fatal.h"
#include "base/msg.h"
#include "query/parse/output_columns.h"
#include "query/parse/parser.h"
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
  break_spec shown;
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
struct option_field {
  std::shared_ptr<field_ref> ref;
  const column_clause* clause = nullptr;
  bool failed = false;
};

option_field option_of(QueryParse& q, const RuleCall& call, int field_at, int quals_at) {
  option_field out;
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

int column(QueryParse& q, const option_field& f, const column_roles& roles) {
  if (f.failed) return 1;
  if (!f.ref) return 1;
  colspec_new(statement(q), *f.ref, roles, f.clause);
  return 0;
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
  const option_field f = option_of(q, call, 1, quals_at);
  if (f.failed) return 1;
  stmt_block& st = stmt(q);
  switch (st.kind) {
    case query_stmt_kind::sum_stat:
      st.modes.report_functions = true;
      return column(q, f, st.modes.stat ? column_roles{.average = true} : column_roles{.total = true});
    case query_stmt_kind::sselect:
    case query_stmt_kind::select:
      if (!probe_yes) return 0;
      return column(q, f, {});
    default: return column(q, f, {});
  }
}

int add_sort_key(QueryParse& q, const RuleCall& call, int field_at, int quals_at, bool descending,
                 bool exploded) {
  const option_field f = option_of(q, call, field_at, quals_at);
  if (f.failed || !f.ref) return 1;
  query_block& block = building(q);
  query_sort_key_add(statement(q), f.ref.get(), descending, exploded, 0, f.clause);
  if (exploded) block.exploded_sort = true;
  return 0;
}

// AVERAGE, ENUM, MAX, MIN and TRANSPORT: the keyword as written and the field's flags.
int keyword_column(QueryParse& q, const RuleCall& call, int quals_at, bool nonull, int flag,
                   column_roles roles) {
  const option_field f = option_of(q, call, 3, quals_at);
  if (f.failed || !f.ref) return 1;
  stmt(q).modes.report_functions = true;
  f.ref->qualifier_text = q.state.saved_keyword.text;
  if (flag >= 0) f.ref->qualifiers[static_cast<std::size_t>(flag)] = true;
  if (nonull) f.ref->qualifiers[nonulls] = true;
  return column(q, f, roles);
}

int break_column(QueryParse& q, const RuleCall& call, int field_at, int quals_at, bool literal, int kind) {
  const option_field f = option_of(q, call, field_at, quals_at);
  if (f.failed || !f.ref) return 1;
  colspec_new(statement(q), *f.ref, {}, f.clause);
  break_spec shown;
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
  const option_field f = option_of(q, call, field_at, quals_at);
  if (f.failed || !f.ref) return 1;
  if (nonull) f.ref->qualifiers[nonulls] = true;
  if (unique) stmt(q).modes.unique_saving = true;
  return column(q, f, {});
}

// Options that only set a bit of the option word.
struct option_bit_rule {
  int rule;
  std::uint32_t bit;
};
constexpr option_bit_rule option_bit_rules[] = {
    {430, stmt_option::sorted}, {461, stmt_option::sorted},  {480, stmt_option::sorted},
    {441, stmt_option::within}, {447, stmt_option::explain}, {449, stmt_option::no_optimize},
    {465, stmt_option::force},
};

// Options that only set a mode of the sentence.
struct mode_rule {
  int rule;
  bool retrieval_modes::*mode;
};
constexpr mode_rule mode_rules[] = {
    {443, &retrieval_modes::squawk},  {444, &retrieval_modes::all_match}, {445, &retrieval_modes::no_match},
    {450, &retrieval_modes::explode}, {468, &retrieval_modes::overwrite},
};

// BY, BY.DSND, BY.EXP and BY.EXP.DSND: where the field and its qualifiers stand.
struct sort_rule {
  int rule, field_at, quals_at;
  bool descending, exploded;
};
constexpr sort_rule sort_rules[] = {
    {507, 2, 0, false, false}, {508, 2, 3, false, false}, {509, 2, 0, true, false}, {510, 2, 3, true, false},
    {511, 4, 0, false, true},  {513, 4, 0, false, true},  {512, 4, 5, false, true}, {514, 4, 6, false, true},
    {515, 4, 0, true, true},   {517, 4, 0, true, true},   {516, 4, 5, true, true},  {518, 4, 6, true, true},
};

// AVERAGE, ENUM, MAX, MIN and TRANSPORT columns, with or without NO.NULLS and qualifiers.
struct keyword_rule {
  int rule, quals_at;
  bool nonull;
  int flag;  // the qualifier flag the keyword sets; -1 none
  bool average;
};
constexpr keyword_rule keyword_rules[] = {
    {523, 0, false, -1, true},
    {524, 5, false, -1, true},
    {525, 0, true, -1, true},
    {526, 5, true, -1, true},
    {545, 0, false, enum_flag, false},
    {546, 5, false, enum_flag, false},
    {547, 0, true, enum_flag, false},
    {548, 5, true, enum_flag, false},
    {549, 0, false, max_flag, false},
    {550, 5, false, max_flag, false},
    {551, 0, true, max_flag, false},
    {552, 5, true, max_flag, false},
    {553, 0, false, min_flag, false},
    {554, 5, false, min_flag, false},
    {555, 0, true, min_flag, false},
    {556, 5, true, min_flag, false},
    {567, 0, false, transport_flag, false},
    {568, 5, false, transport_flag, false},
};

// BREAK.ON (kind 0) and BREAK.SUP (kind 1) columns, with or without their text.
struct break_rule {
  int rule, field_at, quals_at;
  bool literal;
  int kind;
};
constexpr break_rule break_rules[] = {
    {527, 5, 0, false, 0}, {528, 5, 6, false, 0}, {529, 5, 0, false, 0}, {530, 5, 7, false, 0},
    {531, 7, 0, true, 0},  {532, 7, 8, true, 0},  {533, 5, 0, true, 0},  {534, 5, 10, true, 0},
    {535, 5, 0, false, 1}, {536, 5, 6, false, 1}, {537, 5, 0, false, 1}, {538, 5, 7, false, 1},
    {539, 7, 0, true, 1},  {540, 7, 8, true, 1},  {541, 5, 0, true, 1},  {542, 5, 10, true, 1},
};

// SAVING [UNIQUE] field [qualifiers] [NO.NULLS].
struct saving_rule {
  int rule, field_at, quals_at;
  bool nonull, unique;
};
constexpr saving_rule saving_rules[] = {
    {687, 2, 0, false, false}, {688, 2, 3, false, false}, {689, 2, 0, true, false}, {690, 2, 3, true, false},
    {691, 3, 0, false, true},  {692, 3, 4, false, true},  {693, 3, 0, true, true},  {694, 3, 4, true, true},
};

template <class Row, std::size_t N>
const Row* rule_row(const Row (&rows)[N], int rule) {
  for (const Row& row : rows)
    if (row.rule == rule) return &row;
  return nullptr;
}

// CALC, PERCENT, TOTAL and the grand total's text.
std::optional<int> report_function_option(QueryParse& q, const RuleCall& call) {
  stmt_block& st = stmt(q);
  const int r = call.rule;
  switch (r) {
    case 543:
    case 544:
      st.modes.report_functions = true;
      return column(q, option_of(q, call, 2, r == 544 ? 4 : 0), {.calc = true});
    case 557:
    case 558:
    case 559:
    case 560: {
      const bool places_given = r >= 559;
      const int quals_at = r == 558 ? 5 : r == 560 ? 7 : 0;
      const option_field f = option_of(q, call, places_given ? 5 : 3, quals_at);
      st.modes.report_functions = true;
      st.options |= stmt_option::percent;
      return column(q, f, {.percent = true, .percent_places = places_given ? q.lexer.lex_number : 2});
    }
    case 561:
    case 562:
    case 563:
    case 564:
      st.modes.report_functions = true;
      return column(q, option_of(q, call, 4, r == 562 ? 5 : r == 564 ? 6 : 0), {.total = true});
    case 565:
    case 566: grand_total_text(q); return 0;
    default: return std::nullopt;
  }
}

// Which records the sentence reads and how their keys are shown.
std::optional<int> record_option(QueryParse& q, const RuleCall& call) {
  stmt_block& st = stmt(q);
  switch (call.rule) {
    case 435: return plain_field(q, call, 0, false);
    case 436: return plain_field(q, call, 4, false);
    case 437: return plain_field(q, call, 0, true);
    case 438: return plain_field(q, call, 5, true);
    case 439:
    case 462:
    case 481: explicit_id(q); return 0;
    case 440:
    case 455:
    case 466:
    case 482: require(q); return 0;
    case 442:
    case 467:
    case 483: inquire(q); return 0;
    case 446:
      st.modes.no_select = true;
      st.modes.squawk = true;
      return 0;
    case 448:
      st.options |= stmt_option::explain;
      q.files->data_add(q.state.saved_lexeme.text);
      return 0;
    case 454:
      st.options |= stmt_option::within;
      explicit_id(q);
      return 0;
    case 472:
      if (Flavor == flavour::reality) id_only(q);
      return 0;
    case 474:
      if (Flavor == flavour::pick) st.modes.id_suppressed = true;
      return 0;
    case 488:
    case 489: return column(q, option_of(q, call, 1, 0), {});
    case 519: id_only(q); return 0;
    case 520:
      // ID.SUP in the default phrase does not hide the ids of LIST.ITEM and SORT.ITEM.
      if ((st.options & stmt_option::key_columns_first) && !(st.modes.item && q.lexer.default_phrase_used()))
        st.modes.id_suppressed = true;
      return 0;
    default: return std::nullopt;
  }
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

// Headings, paging, tape labels and units, and the print channel.
std::optional<int> output_option(QueryParse& q, const RuleCall& call) {
  stmt_block& st = stmt(q);
  const int r = call.rule;
  switch (r) {
    case 463: heading(q); return 0;
    case 464:
    case 521: heading_suppressed(q); return 0;
    case 469:
    case 484: label_style(q, 1); return 0;
    case 470:
    case 485: label_style(q, 3); return 0;
    case 471:
    case 486: label_style(q, 4); return 0;
    case 473: no_page(q); return 0;
    case 522:
      if (st.options & stmt_option::no_split)
        warning(msg::query_no_split_repeated);
      else
        st.options |= stmt_option::no_split;
      return 0;
    case 672:
    case 673:
      return tape_setting_once(st.modes.tape_drive_given, msg::query_tape_unit_repeated, r == 673,
                               st.modes.tape_drive, q.lexer.lex_number);
    case 674:
    case 675:
      return tape_setting_once(st.modes.tape_block_size_given, msg::query_block_size_repeated, r == 675,
                               st.modes.tape_block_size, q.lexer.lex_number);
    case 685: return print_channel(q, false, 0);
    case 686: return print_channel(q, true, q.lexer.lex_number);
    default: return std::nullopt;
  }
}
}  // namespace

int retrieval_option_action(QueryParse& q, const RuleCall& call) {
  const int r = call.rule;
  stmt_block& st = stmt(q);
  if (const option_bit_rule* row = rule_row(option_bit_rules, r)) {
    st.options |= row->bit;
    return 0;
  }
  if (const mode_rule* row = rule_row(mode_rules, r)) {
    st.modes.*row->mode = true;
    return 0;
  }
  if (const sort_rule* row = rule_row(sort_rules, r))
    return add_sort_key(q, call, row->field_at, row->quals_at, row->descending, row->exploded);
  if (const keyword_rule* row = rule_row(keyword_rules, r))
    return keyword_column(q, call, row->quals_at, row->nonull, row->flag, {.average = row->average});
  if (const break_rule* row = rule_row(break_rules, r))
    return break_column(q, call, row->field_at, row->quals_at, row->literal, row->kind);
  if (const saving_rule* row = rule_row(saving_rules, r))
    return saving(q, call, row->field_at, row->quals_at, row->nonull, row->unique);
  if (const std::optional<int> done = report_function_option(q, call)) return *done;
  if (const std::optional<int> done = record_option(q, call)) return *done;
  if (const std::optional<int> done = output_option(q, call)) return *done;
  warning(msg::query_parse_unprepared);
  return 1;
}

}  // namespace kestrune
