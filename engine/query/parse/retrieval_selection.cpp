// Retrieval selection: WITH and WHEN phrases, comparisons in PICK style, FIRST, SAMPLE and the
// select lists a sentence reads and fills.

#include <optional>

#include "base/fatal.h"
#include "base/msg.h"
#include "base/string_functions.h"
#include "base/strings.h"
#include "query/parse/output_columns.h"
#include "query/parse/parser.h"
#include "query/parse/query_files.h"
#include "query/parse/retrieval_actions.h"
#include "record/select.h"

namespace kestrune {

namespace retrieval {

void first_limit(QueryParse& q, int limit) {
  query_block& block = building(q);
  if (block.first_limit != 0) {
    warning(msg::query_first_repeated);
    return;
  }
  block.first_limit = limit;
}

void sample_interval(QueryParse& q, int interval) {
  query_block& block = building(q);
  if (block.sample_interval != 1) {
    warning(msg::query_sample_repeated);
    return;
  }
  block.sample_interval = interval;
}

}  // namespace retrieval

namespace {

using namespace retrieval;

constexpr std::int16_t and_ = query_token::and_, or_ = query_token::or_;

const ParseValue& value(const RuleCall& call, int n) { return *call.values[static_cast<std::size_t>(n - 1)]; }

node_ptr tree_of(const ParseValue& v) {
  const node_ptr* node = std::get_if<std::shared_ptr<query_node>>(&v.value);
  return node ? *node : nullptr;
}

void set_tree(const RuleCall& call, node_ptr tree) { call.result.value = std::move(tree); }

node_ptr join(node_ptr first, std::int16_t connective, node_ptr next, clause_kind clause) {
  return qtree_node_new(std::move(first), connective, std::move(next), clause);
}

void where_join(QueryParse& q, std::int16_t connective, const ParseValue& phrase) {
  query_block& block = building(q);
  block.where = join(block.where, connective, tree_of(phrase), clause_kind::where);
}

// NOT before a phrase. With the AND-precedence switch, AND binds tighter than OR in the phrase
// as written, so its precedence is settled before the connectives are swapped.
node_ptr negated(QueryParse& q, node_ptr phrase) {
  if (pick_syntax(q)) qtree_and_precedence(phrase);
  return qtree_negate(std::move(phrase));
}

int when_phrase(QueryParse& q, const ParseValue& phrase, std::int16_t connective) {
  query_block& block = building(q);
  block.current_restriction = static_cast<std::int16_t>(block.restrictions.size());
  block.when_slot = tree_of(phrase);
  const bool grouped = when_clause_assoc(statement(q), block.when_slot, connective);
  block.when_slot.reset();
  if (!grouped) {
    warning(msg::query_when_ungrouped);
    return 1;
  }
  return 0;
}

// A comparison leaf. SAID compares SOUNDEX codes, so its value becomes one.
node_ptr leaf(QueryParse& q, const field_ref& ref, int op, STR text, const field_ref* second,
              const column_clause* qualifiers, const column_clause* second_qualifiers) {
  with_leaf_options options;
  options.in_when = q.state.when_mode;
  options.qualifiers = qualifiers;
  options.second_qualifiers = second_qualifiers;
  node_ptr node = with_pred_leaf(statement(q), ref, static_cast<pred_op>(op), text, second, options);
  if (node && op == static_cast<int>(pred_op::said) && !second) node->value = soundex(node->value);
  return node;
}

// The qualifier list at `n`: false when it was refused.
bool qualifiers_at(QueryParse& q, const RuleCall& call, int n, const column_clause*& out) {
  out = nullptr;
  if (n == 0) return true;
  if (failed(value(call, n))) return false;
  out = qualifiers_of(q, value(call, n));
  return true;
}

// Comparisons without a field name compare the phrase's field, or else the record id.
// 0, or 1 after warning 20200 when the @ID item cannot be read.
int query_id_field(QueryParse& q) {
  if (q.state.value_seen && q.state.current_field) return 0;
  q.state.current_field.reset();
  table_ref* first = building(q).first_table();
  std::optional<std::string> record;
  if (first) record = dictionary_item(*q.files, *first, "@ID");
  if (!record) {
    warning(msg::query_id_item_unreadable);
    return 1;
  }
  q.state.current_field = field_ref_new(statement(q), "@ID", *record, first, &building(q), false, false);
  return q.state.current_field ? 0 : 1;
}

// A field compared with a value (`text_at` the literal's position, 0 for the current word,
// -1 for the null string, -2 for the SQL null text).
int field_comparison(QueryParse& q, const RuleCall& call, int op, int quals_at, bool null_text) {
  const std::shared_ptr<field_ref> ref = field_of(q, value(call, 1));
  const column_clause* qualifiers = nullptr;
  if (!ref || !qualifiers_at(q, call, quals_at, qualifiers)) return 1;
  const std::string text = null_text ? std::string(sql_null_text()) : q.lexer.lex_word;
  node_ptr node = leaf(q, *ref, op, text, nullptr, qualifiers, nullptr);
  if (!node) return 1;
  set_tree(call, std::move(node));
  return 0;
}

int not_empty(QueryParse& q, const RuleCall& call, int quals_at) {
  const std::shared_ptr<field_ref> ref = field_of(q, value(call, 1));
  const column_clause* qualifiers = nullptr;
  if (!ref || !qualifiers_at(q, call, quals_at, qualifiers)) return 1;
  set_tree(call, leaf(q, *ref, static_cast<int>(pred_op::not_equal), {}, nullptr, qualifiers, nullptr));
  return 0;
}

int field_to_field(QueryParse& q, const RuleCall& call, int quals_at, int second_at, int quals2_at) {
  const std::shared_ptr<field_ref> ref = field_of(q, value(call, 1));
  const std::shared_ptr<field_ref> second = field_of(q, value(call, second_at));
  const column_clause *qualifiers = nullptr, *second_qualifiers = nullptr;
  if (!ref || !second || !qualifiers_at(q, call, quals_at, qualifiers) ||
      !qualifiers_at(q, call, quals2_at, second_qualifiers))
    return 1;
  set_tree(call, leaf(q, *ref, q.state.cmp_code, {}, second.get(), qualifiers, second_qualifiers));
  return 0;
}

// `rcoper fieldn2`: a comparison of the phrase's field with a second field. Inside WITH or
// WHEN, "AND NOT B" stands for "B is empty"; every other operator compares the current field.
int second_field_comparison(QueryParse& q, const RuleCall& call, int quals2_at) {
  const std::shared_ptr<field_ref> second = field_of(q, value(call, 3));
  const column_clause* second_qualifiers = nullptr;
  if (!second || !qualifiers_at(q, call, quals2_at, second_qualifiers)) return 1;
  if (q.state.inside_with && q.state.cmp_code == static_cast<int>(pred_op::not_equal)) {
    node_ptr node = leaf(q, *second, q.state.cmp_code, {}, nullptr, second_qualifiers, nullptr);
    set_tree(call, qtree_negate(std::move(node)));
    return 0;
  }
  if (const int end = query_id_field(q)) return end;
  set_tree(call,
           leaf(q, *q.state.current_field, q.state.cmp_code, {}, second.get(), nullptr, second_qualifiers));
  return 0;
}

int list_number(QueryParse& q, bool output) {
  stmt_block& st = stmt(q);
  const int number = q.lexer.lex_number;
  bool& given = output ? st.modes.to_list_given : st.modes.from_list_given;
  const bool repeated = given;
  if (!output) given = true;
  if (repeated || number < 0 || number >= select_list_count) {
    warning(msg::query_list_number_refused, number);
    return 0;
  }
  given = true;
  if (output) {
    st.output_list = static_cast<std::int16_t>(number);
    st.output_list_ref = &Select[static_cast<std::size_t>(number)];
  } else if (table_ref* first = first_table(q)) {
    first->list_number = static_cast<std::int16_t>(number);
    first->input_list = &Select[static_cast<std::size_t>(number)];
  }
  return 0;
}

constexpr int current_operator = -1;

// A field compared with a value or tested for null: the operator (`current_operator`: the
// one just read), where the qualifiers stand, and whether it is a null test.
struct comparison_rule {
  int rule, op, quals_at;
  bool null_test;
};
constexpr int is_null_op = static_cast<int>(pred_op::is_null),
              not_null_op = static_cast<int>(pred_op::is_not_null);
constexpr comparison_rule comparison_rules[] = {
    {600, is_null_op, 0, true},        {602, is_null_op, 0, true},        {601, is_null_op, 4, true},
    {603, is_null_op, 5, true},        {604, not_null_op, 0, true},       {606, not_null_op, 0, true},
    {605, not_null_op, 4, true},       {607, not_null_op, 5, true},       {608, current_operator, 0, false},
    {610, current_operator, 0, false}, {609, current_operator, 4, false}, {611, current_operator, 5, false},
};

// A field compared with a second field: where the qualifiers of each stand.
struct field_pair_rule {
  int rule, first_quals, second_at, second_quals;
};
constexpr field_pair_rule field_pair_rules[] = {
    {614, 0, 5, 0}, {615, 4, 6, 0}, {616, 0, 5, 7}, {617, 4, 6, 8},
    {618, 0, 6, 0}, {619, 5, 8, 0}, {620, 0, 6, 8}, {621, 5, 8, 10},
};

template <class Row, std::size_t N>
const Row* rule_row(const Row (&rows)[N], int rule) {
  for (const Row& row : rows)
    if (row.rule == rule) return &row;
  return nullptr;
}

// WITH and WHEN phrases joined to the selection; FIRST, SAMPLE, the lists and the index use.
std::optional<int> selection_clause(QueryParse& q, const RuleCall& call) {
  const int r = call.rule;
  switch (r) {
    case 490:
      where_join(q, and_, value(call, 2));
      q.state.after_plain_phrase = true;
      return 0;
    case 491:
    case 492:
      where_join(q, r == 491 ? and_ : or_, value(call, 3));
      q.state.after_plain_phrase = true;
      return 0;
    case 493:
      where_join(q, !pick_syntax(q) || q.state.after_plain_phrase ? and_ : or_, value(call, 2));
      q.state.after_plain_phrase = false;
      return 0;
    case 494:
    case 495: where_join(q, r == 494 ? and_ : or_, value(call, 3)); return 0;
    case 496: return when_phrase(q, value(call, 2), and_);
    case 497: return when_phrase(q, value(call, 3), and_);
    case 498: return when_phrase(q, value(call, 3), or_);
    case 499: first_limit(q, 10); return 0;
    case 500: first_limit(q, q.lexer.lex_number); return 0;
    case 501: sample_interval(q, 10); return 0;
    case 502: sample_interval(q, q.lexer.lex_number); return 0;
    case 503: return list_number(q, true);
    case 504: return list_number(q, false);
    case 505:
      if (table_ref* first = first_table(q)) first->no_index = true;
      return 0;
    case 506:
      if (table_ref* first = first_table(q)) first->require_index = true;
      return 0;
    default: return std::nullopt;
  }
}

// The phrase's tree is the tree of its part at `at`, negated or not; the WITH phrase ends.
int phrase_tree(QueryParse& q, const RuleCall& call, int at, bool negate) {
  node_ptr tree = tree_of(value(call, at));
  set_tree(call, negate ? negated(q, std::move(tree)) : std::move(tree));
  q.state.inside_with = false;
  return 0;
}

// Two parts joined by a connective; a part at 0 stands for none.
int joined_tree(const RuleCall& call, int left_at, std::int16_t connective, int right_at, clause_kind kind) {
  set_tree(call, join(left_at ? tree_of(value(call, left_at)) : nullptr, connective,
                      tree_of(value(call, right_at)), kind));
  return 0;
}

// A further value after OR: compared like the values before it, SAID as a SOUNDEX code.
int further_value(QueryParse& q, const RuleCall& call, clause_kind kind) {
  if (!q.state.current_field) return 1;
  node_ptr node =
      leaf(q, *q.state.current_field, q.state.cmp_code, q.lexer.lex_word, nullptr, nullptr, nullptr);
  set_tree(call, join(tree_of(value(call, 1)), or_, std::move(node), kind));
  return 0;
}

// The trees of the phrases: WITH and WHEN, their connectives, EVERY and further values.
std::optional<int> condition_tree(QueryParse& q, const RuleCall& call) {
  query_block& block = building(q);
  switch (call.rule) {
    case 571:
    case 573: block.every = true; return 0;
    case 572: return phrase_tree(q, call, 5, false);
    case 574: return phrase_tree(q, call, 6, true);
    case 575:
    case 590: return phrase_tree(q, call, 3, false);
    case 576:
    case 591: return phrase_tree(q, call, 4, true);
    case 588: return phrase_tree(q, call, 4, false);
    case 589: return phrase_tree(q, call, 5, true);
    case 577:
    case 592: return joined_tree(call, 1, and_, 3, clause_kind::with);
    case 578:
    case 593: return joined_tree(call, 1, or_, 3, clause_kind::with);
    case 579:
    case 594: return joined_tree(call, 0, or_, 1, clause_kind::with);
    case 580: return joined_tree(call, 1, and_, 3, clause_kind::phrase);
    case 581: return joined_tree(call, 1, or_, 3, clause_kind::phrase);
    case 582: return further_value(q, call, clause_kind::phrase);
    case 583: return joined_tree(call, 0, or_, 1, clause_kind::phrase);
    case 585:
    case 586:
      set_tree(call, tree_of(value(call, 1)));
      block.every = false;
      return 0;
    case 595:
    case 597: return not_empty(q, call, 0);
    case 596: return not_empty(q, call, 5);
    case 598: return not_empty(q, call, 4);
    case 599: return further_value(q, call, clause_kind::values);
    case 622: return joined_tree(call, 1, or_, 2, clause_kind::values);
    default: return std::nullopt;
  }
}

// The comparison operators, and a comparison with the record id or a second field.
std::optional<int> comparison_operator(QueryParse& q, const RuleCall& call) {
  const int r = call.rule;
  switch (r) {
    case 612:
    case 613: q.state.cmp_code = 2; return field_comparison(q, call, 2, r == 613 ? 5 : 0, false);
    case 695:
      if (const int end = query_id_field(q)) return end;
      set_tree(call, leaf(q, *q.state.current_field, q.state.cmp_code, q.lexer.lex_word, nullptr, nullptr,
                          nullptr));
      return 0;
    case 696: return second_field_comparison(q, call, 0);
    case 697: return second_field_comparison(q, call, 6);
    case 698: q.state.cmp_code = 9; return 0;
    case 699: q.state.cmp_code = 7; return 0;
    case 700: q.state.cmp_code = 8; return 0;
    case 702:
    case 703:
    case 704:
    case 705:
    case 706:
    case 707:
      q.state.cmp_code = static_cast<std::int16_t>(r - 701);
      call.result = ParseValue::code(r - 701);
      return 0;
    default: return std::nullopt;
  }
}
}  // namespace

int retrieval_selection_action(QueryParse& q, const RuleCall& call) {
  const int r = call.rule;
  if (const comparison_rule* row = rule_row(comparison_rules, r))
    return field_comparison(q, call, row->op == current_operator ? q.state.cmp_code : row->op, row->quals_at,
                            row->null_test);
  if (const field_pair_rule* row = rule_row(field_pair_rules, r))
    return field_to_field(q, call, row->first_quals, row->second_at, row->second_quals);
  if (const std::optional<int> done = selection_clause(q, call)) return *done;
  if (const std::optional<int> done = condition_tree(q, call)) return *done;
  if (const std::optional<int> done = comparison_operator(q, call)) return *done;
  warning(msg::query_parse_unprepared);
  return 1;
}

}  // namespace kestrune
