// Retrieval selection: WITH and WHEN phrases, comparisons in PICK style, FIRST, SAMPLE and the
// select lists a sentence reads and fills.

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

}  // namespace

int retrieval_selection_action(QueryParse& q, const RuleCall& call) {
  if (!retrieval::building_ready(q, call)) return 1;
  const int r = call.rule;
  query_block& block = building(q);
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
    case 571:
    case 573: block.every = true; return 0;
    case 572:
      set_tree(call, tree_of(value(call, 5)));
      q.state.inside_with = false;
      return 0;
    case 574:
      set_tree(call, negated(q, tree_of(value(call, 6))));
      q.state.inside_with = false;
      return 0;
    case 575:
    case 590:
      set_tree(call, tree_of(value(call, 3)));
      q.state.inside_with = false;
      return 0;
    case 576:
    case 591:
      set_tree(call, negated(q, tree_of(value(call, 4))));
      q.state.inside_with = false;
      return 0;
    case 577:
    case 592:
      set_tree(call, join(tree_of(value(call, 1)), and_, tree_of(value(call, 3)), clause_kind::with));
      return 0;
    case 578:
    case 593:
      set_tree(call, join(tree_of(value(call, 1)), or_, tree_of(value(call, 3)), clause_kind::with));
      return 0;
    case 579:
    case 594: set_tree(call, join(nullptr, or_, tree_of(value(call, 1)), clause_kind::with)); return 0;
    case 580:
      set_tree(call, join(tree_of(value(call, 1)), and_, tree_of(value(call, 3)), clause_kind::phrase));
      return 0;
    case 581:
      set_tree(call, join(tree_of(value(call, 1)), or_, tree_of(value(call, 3)), clause_kind::phrase));
      return 0;
    case 582: {
      // A further value after OR: compared like the values before it, SAID as a SOUNDEX code.
      if (!q.state.current_field) return 1;
      node_ptr node =
          leaf(q, *q.state.current_field, q.state.cmp_code, q.lexer.lex_word, nullptr, nullptr, nullptr);
      set_tree(call, join(tree_of(value(call, 1)), or_, std::move(node), clause_kind::phrase));
      return 0;
    }
    case 583: set_tree(call, join(nullptr, or_, tree_of(value(call, 1)), clause_kind::phrase)); return 0;
    case 585:
    case 586:
      set_tree(call, tree_of(value(call, 1)));
      block.every = false;
      return 0;
    case 588:
      set_tree(call, tree_of(value(call, 4)));
      q.state.inside_with = false;
      return 0;
    case 589:
      set_tree(call, negated(q, tree_of(value(call, 5))));
      q.state.inside_with = false;
      return 0;
    case 595:
    case 597: return not_empty(q, call, 0);
    case 596: return not_empty(q, call, 5);
    case 598: return not_empty(q, call, 4);
    case 599: {
      if (!q.state.current_field) return 1;
      node_ptr node =
          leaf(q, *q.state.current_field, q.state.cmp_code, q.lexer.lex_word, nullptr, nullptr, nullptr);
      set_tree(call, join(tree_of(value(call, 1)), or_, std::move(node), clause_kind::values));
      return 0;
    }
    case 600:
    case 602: return field_comparison(q, call, static_cast<int>(pred_op::is_null), 0, true);
    case 601: return field_comparison(q, call, static_cast<int>(pred_op::is_null), 4, true);
    case 603: return field_comparison(q, call, static_cast<int>(pred_op::is_null), 5, true);
    case 604:
    case 606: return field_comparison(q, call, static_cast<int>(pred_op::is_not_null), 0, true);
    case 605: return field_comparison(q, call, static_cast<int>(pred_op::is_not_null), 4, true);
    case 607: return field_comparison(q, call, static_cast<int>(pred_op::is_not_null), 5, true);
    case 608:
    case 610: return field_comparison(q, call, q.state.cmp_code, 0, false);
    case 609: return field_comparison(q, call, q.state.cmp_code, 4, false);
    case 611: return field_comparison(q, call, q.state.cmp_code, 5, false);
    case 612:
    case 613: q.state.cmp_code = 2; return field_comparison(q, call, 2, r == 613 ? 5 : 0, false);
    case 614: return field_to_field(q, call, 0, 5, 0);
    case 615: return field_to_field(q, call, 4, 6, 0);
    case 616: return field_to_field(q, call, 0, 5, 7);
    case 617: return field_to_field(q, call, 4, 6, 8);
    case 618: return field_to_field(q, call, 0, 6, 0);
    case 619: return field_to_field(q, call, 5, 8, 0);
    case 620: return field_to_field(q, call, 0, 6, 8);
    case 621: return field_to_field(q, call, 5, 8, 10);
    case 622:
      set_tree(call, join(tree_of(value(call, 1)), or_, tree_of(value(call, 2)), clause_kind::values));
      return 0;
    case 695: {
      if (const int end = query_id_field(q)) return end;
      set_tree(call, leaf(q, *q.state.current_field, q.state.cmp_code, q.lexer.lex_word, nullptr, nullptr,
                          nullptr));
      return 0;
    }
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
    default: break;
  }
  warning(msg::query_phrase_not_built, r);
  return 1;
}

}  // namespace kestrune
