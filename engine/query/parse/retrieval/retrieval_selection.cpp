// Retrieval selection: WITH and WHEN phrases, comparisons in PICK style, FIRST, SAMPLE and the
// select lists a sentence reads and fills.

#include <optional>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/text/string_functions.h"
#include "base/text/strings.h"
#include "file/descriptor.h"
#include "query/parse/names/output_columns.h"
#include "query/parse/parser/parser.h"
#include "query/parse/query_files.h"
#include "query/parse/retrieval_actions.h"
#include "record/select/select.h"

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

QueryNodePtr tree_of(const ParseValue& v) {
  const QueryNodePtr* node = std::get_if<std::shared_ptr<query_node>>(&v.value);
  return node ? *node : nullptr;
}

void set_tree(const RuleCall& call, QueryNodePtr tree) { call.result.value = std::move(tree); }

QueryNodePtr join(QueryNodePtr first, std::int16_t connective, QueryNodePtr next, ClauseKind clause) {
  return qtree_node_new(std::move(first), connective, std::move(next), clause);
}

void where_join(QueryParse& q, std::int16_t connective, const ParseValue& phrase) {
  query_block& block = building(q);
  block.where = join(block.where, connective, tree_of(phrase), ClauseKind::where);
}

// NOT before a phrase. With the AND-precedence switch, AND binds tighter than OR in the phrase
// as written, so its precedence is settled before the connectives are swapped.
QueryNodePtr negated(QueryParse& q, QueryNodePtr phrase) {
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
QueryNodePtr leaf(QueryParse& q, const field_ref& ref, int op, STR text, const field_ref* second,
                  const ColumnClause* qualifiers, const ColumnClause* second_qualifiers) {
  WithLeafOptions options;
  options.in_when = q.state.when_mode;
  options.qualifiers = qualifiers;
  options.second_qualifiers = second_qualifiers;
  QueryNodePtr node = with_pred_leaf(statement(q), ref, static_cast<pred_op>(op), text, second, options);
  if (node && op == static_cast<int>(pred_op::said) && !second) node->value = soundex(node->value);
  return node;
}

// The qualifier list at `n`: false when it was refused.
bool qualifiers_at(QueryParse& q, const RuleCall& call, int n, const ColumnClause*& out) {
  out = nullptr;
  if (n == 0) return true;
  if (failed(value(call, n))) return false;
  out = qualifiers_of(q, value(call, n));
  return true;
}

// Comparisons without a field name compare the phrase's field, or else the record id. Without
// an @ID item in the dictionary they compare the key as the engine's default item shows it,
// after warning 20200. 0, or 1 when no field can be made.
int query_id_field(QueryParse& q) {
  if (q.state.value_seen && q.state.current_field) return 0;
  q.state.current_field.reset();
  table_ref* first = building(q).first_table();
  std::optional<std::string> record;
  if (first) record = dictionary_item(*q.files, *first, "@ID");
  if (!record) {
    warning(msg::query_id_item_unreadable);
    const bool directory =
        first && first->open_file && (first->open_file->type == 1 || first->open_file->type == 19);
    record = std::string(directory ? msg::query_directory_id_item.text : msg::query_default_id_item.text);
  }
  q.state.current_field = field_ref_new(statement(q), "@ID", *record, first, &building(q), false, false);
  return q.state.current_field ? 0 : 1;
}

// A field compared with a value (`text_at` the literal's position, 0 for the current word,
// -1 for the null string, -2 for the SQL null text).
int field_comparison(QueryParse& q, const RuleCall& call, int op, int quals_at, bool null_text) {
  const std::shared_ptr<field_ref> ref = field_of(q, value(call, 1));
  const ColumnClause* qualifiers = nullptr;
  if (!ref || !qualifiers_at(q, call, quals_at, qualifiers)) return 1;
  const std::string text = null_text ? std::string(sql_null_text()) : q.lexer.lex_word;
  QueryNodePtr node = leaf(q, *ref, op, text, nullptr, qualifiers, nullptr);
  if (!node) return 1;
  set_tree(call, std::move(node));
  return 0;
}

int not_empty(QueryParse& q, const RuleCall& call, int quals_at) {
  const std::shared_ptr<field_ref> ref = field_of(q, value(call, 1));
  const ColumnClause* qualifiers = nullptr;
  if (!ref || !qualifiers_at(q, call, quals_at, qualifiers)) return 1;
  set_tree(call, leaf(q, *ref, static_cast<int>(pred_op::not_equal), {}, nullptr, qualifiers, nullptr));
  return 0;
}

int field_to_field(QueryParse& q, const RuleCall& call, int quals_at, int second_at, int quals2_at) {
  const std::shared_ptr<field_ref> ref = field_of(q, value(call, 1));
  const std::shared_ptr<field_ref> second = field_of(q, value(call, second_at));
  const ColumnClause *qualifiers = nullptr, *second_qualifiers = nullptr;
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
  const ColumnClause* second_qualifiers = nullptr;
  if (!second || !qualifiers_at(q, call, quals2_at, second_qualifiers)) return 1;
  if (q.state.inside_with && q.state.cmp_code == static_cast<int>(pred_op::not_equal)) {
    QueryNodePtr node = leaf(q, *second, q.state.cmp_code, {}, nullptr, second_qualifiers, nullptr);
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

constexpr int is_null_op = static_cast<int>(pred_op::is_null),
              not_null_op = static_cast<int>(pred_op::is_not_null);

// A phrase without WITH joins the selection; in PICK syntax, a WITH phrase after it is ANDed.
int plain_phrase(QueryParse& q, std::int16_t connective, const ParseValue& phrase) {
  where_join(q, connective, phrase);
  q.state.after_plain_phrase = true;
  return 0;
}

// In PICK syntax, WITH phrases are ORed unless they follow a phrase without WITH.
int with_phrase(QueryParse& q, const ParseValue& phrase) {
  where_join(q, !pick_syntax(q) || q.state.after_plain_phrase ? and_ : or_, phrase);
  q.state.after_plain_phrase = false;
  return 0;
}

int no_index(QueryParse& q) {
  if (table_ref* first = first_table(q)) first->no_index = true;
  return 0;
}

int require_index(QueryParse& q) {
  if (table_ref* first = first_table(q)) first->require_index = true;
  return 0;
}

// The phrase's tree is the tree of its part at `at`, negated or not; the WITH phrase ends.
int phrase_tree(QueryParse& q, const RuleCall& call, int at, bool negate) {
  QueryNodePtr tree = tree_of(value(call, at));
  set_tree(call, negate ? negated(q, std::move(tree)) : std::move(tree));
  q.state.inside_with = false;
  return 0;
}

// Two parts joined by a connective; a part at 0 stands for none.
int joined_tree(const RuleCall& call, int left_at, std::int16_t connective, int right_at, ClauseKind kind) {
  set_tree(call, join(left_at ? tree_of(value(call, left_at)) : nullptr, connective,
                      tree_of(value(call, right_at)), kind));
  return 0;
}

// A further value after OR: compared like the values before it, SAID as a SOUNDEX code.
int further_value(QueryParse& q, const RuleCall& call, ClauseKind kind) {
  if (!q.state.current_field) return 1;
  QueryNodePtr node =
      leaf(q, *q.state.current_field, q.state.cmp_code, q.lexer.lex_word, nullptr, nullptr, nullptr);
  set_tree(call, join(tree_of(value(call, 1)), or_, std::move(node), kind));
  return 0;
}

int comparison(QueryParse& q, const RuleCall& call) {
  set_tree(call, tree_of(value(call, 1)));
  building(q).every = false;
  return 0;
}

int equals_value(QueryParse& q, const RuleCall& call, int quals_at) {
  q.state.cmp_code = static_cast<std::int16_t>(pred_op::equal);
  return field_comparison(q, call, static_cast<int>(pred_op::equal), quals_at, false);
}

// A value compared with the phrase's field, or the record id.
int current_value_comparison(QueryParse& q, const RuleCall& call) {
  if (const int end = query_id_field(q)) return end;
  set_tree(call,
           leaf(q, *q.state.current_field, q.state.cmp_code, q.lexer.lex_word, nullptr, nullptr, nullptr));
  return 0;
}

// A comparison word sets the operator of the comparisons after it; the plain operators are
// also the rule's value.
int comparison_word(QueryParse& q, const RuleCall& call, pred_op op, bool valued) {
  q.state.cmp_code = static_cast<std::int16_t>(op);
  if (valued) call.result = ParseValue::code(static_cast<int>(op));
  return 0;
}

}  // namespace

int retrieval_phrase(QueryParse& q, const RuleCall& call) { return plain_phrase(q, and_, value(call, 2)); }
int retrieval_and_phrase(QueryParse& q, const RuleCall& call) {
  return plain_phrase(q, and_, value(call, 3));
}
int retrieval_or_phrase(QueryParse& q, const RuleCall& call) { return plain_phrase(q, or_, value(call, 3)); }
int retrieval_with(QueryParse& q, const RuleCall& call) { return with_phrase(q, value(call, 2)); }
int retrieval_and_with(QueryParse& q, const RuleCall& call) { return where_join(q, and_, value(call, 3)), 0; }
int retrieval_or_with(QueryParse& q, const RuleCall& call) { return where_join(q, or_, value(call, 3)), 0; }
int retrieval_when(QueryParse& q, const RuleCall& call) { return when_phrase(q, value(call, 2), and_); }
int retrieval_and_when(QueryParse& q, const RuleCall& call) { return when_phrase(q, value(call, 3), and_); }
int retrieval_or_when(QueryParse& q, const RuleCall& call) { return when_phrase(q, value(call, 3), or_); }
int retrieval_first(QueryParse& q, const RuleCall&) { return first_limit(q, 10), 0; }
int retrieval_first_given(QueryParse& q, const RuleCall&) { return first_limit(q, q.lexer.lex_number), 0; }
int retrieval_sample(QueryParse& q, const RuleCall&) { return sample_interval(q, 10), 0; }
int retrieval_sample_given(QueryParse& q, const RuleCall&) {
  return sample_interval(q, q.lexer.lex_number), 0;
}
int retrieval_to_list(QueryParse& q, const RuleCall&) { return list_number(q, true); }
int retrieval_from_list(QueryParse& q, const RuleCall&) { return list_number(q, false); }
int retrieval_no_index(QueryParse& q, const RuleCall&) { return no_index(q); }
int retrieval_require_index(QueryParse& q, const RuleCall&) { return require_index(q); }
int retrieval_every(QueryParse& q, const RuleCall&) { return building(q).every = true, 0; }
int retrieval_with_every_condition(QueryParse& q, const RuleCall& call) {
  return phrase_tree(q, call, 5, false);
}
int retrieval_with_not_every_condition(QueryParse& q, const RuleCall& call) {
  return phrase_tree(q, call, 6, true);
}
int retrieval_with_condition(QueryParse& q, const RuleCall& call) { return phrase_tree(q, call, 3, false); }
int retrieval_with_not_condition(QueryParse& q, const RuleCall& call) {
  return phrase_tree(q, call, 4, true);
}
int retrieval_when_every_condition(QueryParse& q, const RuleCall& call) {
  return phrase_tree(q, call, 4, false);
}
int retrieval_when_not_every_condition(QueryParse& q, const RuleCall& call) {
  return phrase_tree(q, call, 5, true);
}
int retrieval_when_condition(QueryParse& q, const RuleCall& call) { return phrase_tree(q, call, 3, false); }
int retrieval_when_not_condition(QueryParse& q, const RuleCall& call) {
  return phrase_tree(q, call, 4, true);
}
int retrieval_phrases_and(QueryParse&, const RuleCall& call) {
  return joined_tree(call, 1, and_, 3, ClauseKind::with);
}
int retrieval_phrases_or(QueryParse&, const RuleCall& call) {
  return joined_tree(call, 1, or_, 3, ClauseKind::with);
}
int retrieval_phrases_first(QueryParse&, const RuleCall& call) {
  return joined_tree(call, 0, or_, 1, ClauseKind::with);
}
int retrieval_conditions_and(QueryParse&, const RuleCall& call) {
  return joined_tree(call, 1, and_, 3, ClauseKind::phrase);
}
int retrieval_conditions_or(QueryParse&, const RuleCall& call) {
  return joined_tree(call, 1, or_, 3, ClauseKind::phrase);
}
int retrieval_conditions_or_value(QueryParse& q, const RuleCall& call) {
  return further_value(q, call, ClauseKind::phrase);
}
int retrieval_conditions_first(QueryParse&, const RuleCall& call) {
  return joined_tree(call, 0, or_, 1, ClauseKind::phrase);
}
int retrieval_comparison(QueryParse& q, const RuleCall& call) { return comparison(q, call); }
int retrieval_not_empty(QueryParse& q, const RuleCall& call) { return not_empty(q, call, 0); }
int retrieval_not_empty_pick_qualified(QueryParse& q, const RuleCall& call) { return not_empty(q, call, 5); }
int retrieval_not_empty_qualified(QueryParse& q, const RuleCall& call) { return not_empty(q, call, 4); }
int retrieval_further_value(QueryParse& q, const RuleCall& call) {
  return further_value(q, call, ClauseKind::values);
}
int retrieval_further_comparison(QueryParse&, const RuleCall& call) {
  return joined_tree(call, 1, or_, 2, ClauseKind::values);
}
int retrieval_is_null(QueryParse& q, const RuleCall& call) {
  return field_comparison(q, call, is_null_op, 0, true);
}
int retrieval_is_null_qualified(QueryParse& q, const RuleCall& call) {
  return field_comparison(q, call, is_null_op, 4, true);
}
int retrieval_is_null_pick_qualified(QueryParse& q, const RuleCall& call) {
  return field_comparison(q, call, is_null_op, 5, true);
}
int retrieval_not_null(QueryParse& q, const RuleCall& call) {
  return field_comparison(q, call, not_null_op, 0, true);
}
int retrieval_not_null_qualified(QueryParse& q, const RuleCall& call) {
  return field_comparison(q, call, not_null_op, 4, true);
}
int retrieval_not_null_pick_qualified(QueryParse& q, const RuleCall& call) {
  return field_comparison(q, call, not_null_op, 5, true);
}
int retrieval_compare_value(QueryParse& q, const RuleCall& call) {
  return field_comparison(q, call, q.state.cmp_code, 0, false);
}
int retrieval_compare_value_qualified(QueryParse& q, const RuleCall& call) {
  return field_comparison(q, call, q.state.cmp_code, 4, false);
}
int retrieval_compare_value_pick_qualified(QueryParse& q, const RuleCall& call) {
  return field_comparison(q, call, q.state.cmp_code, 5, false);
}
int retrieval_equals_value(QueryParse& q, const RuleCall& call) { return equals_value(q, call, 0); }
int retrieval_equals_value_pick_qualified(QueryParse& q, const RuleCall& call) {
  return equals_value(q, call, 5);
}
int retrieval_compare_fields(QueryParse& q, const RuleCall& call) { return field_to_field(q, call, 0, 5, 0); }
int retrieval_compare_fields_qualified(QueryParse& q, const RuleCall& call) {
  return field_to_field(q, call, 4, 6, 0);
}
int retrieval_compare_fields_second_qualified(QueryParse& q, const RuleCall& call) {
  return field_to_field(q, call, 0, 5, 7);
}
int retrieval_compare_fields_both_qualified(QueryParse& q, const RuleCall& call) {
  return field_to_field(q, call, 4, 6, 8);
}
int retrieval_compare_fields_pick(QueryParse& q, const RuleCall& call) {
  return field_to_field(q, call, 0, 6, 0);
}
int retrieval_compare_fields_pick_qualified(QueryParse& q, const RuleCall& call) {
  return field_to_field(q, call, 5, 8, 0);
}
int retrieval_compare_fields_pick_second_qualified(QueryParse& q, const RuleCall& call) {
  return field_to_field(q, call, 0, 6, 8);
}
int retrieval_compare_fields_pick_both_qualified(QueryParse& q, const RuleCall& call) {
  return field_to_field(q, call, 5, 8, 10);
}
int retrieval_compare_current_value(QueryParse& q, const RuleCall& call) {
  return current_value_comparison(q, call);
}
int retrieval_compare_second_field(QueryParse& q, const RuleCall& call) {
  return second_field_comparison(q, call, 0);
}
int retrieval_compare_second_field_qualified(QueryParse& q, const RuleCall& call) {
  return second_field_comparison(q, call, 6);
}
int retrieval_said(QueryParse& q, const RuleCall& call) {
  return comparison_word(q, call, pred_op::said, false);
}
int retrieval_like(QueryParse& q, const RuleCall& call) {
  return comparison_word(q, call, pred_op::matches, false);
}
int retrieval_unlike(QueryParse& q, const RuleCall& call) {
  return comparison_word(q, call, pred_op::not_matches, false);
}
int retrieval_greater(QueryParse& q, const RuleCall& call) {
  return comparison_word(q, call, pred_op::greater, true);
}
int retrieval_equal(QueryParse& q, const RuleCall& call) {
  return comparison_word(q, call, pred_op::equal, true);
}
int retrieval_greater_equal(QueryParse& q, const RuleCall& call) {
  return comparison_word(q, call, pred_op::greater_equal, true);
}
int retrieval_less(QueryParse& q, const RuleCall& call) {
  return comparison_word(q, call, pred_op::less, true);
}
int retrieval_not_equal(QueryParse& q, const RuleCall& call) {
  return comparison_word(q, call, pred_op::not_equal, true);
}
int retrieval_less_equal(QueryParse& q, const RuleCall& call) {
  return comparison_word(q, call, pred_op::less_equal, true);
}

}  // namespace kestrune
