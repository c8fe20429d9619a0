// SQL search conditions: OR, AND and NOT over predicates, and the predicates themselves
// (comparisons, BETWEEN, IN a list, LIKE, SAID, IS NULL, and those over subqueries).

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/text/string_functions.h"
#include "base/text/strings.h"
#include "query/model/block.h"
#include "query/parse/parser/parser.h"
#include "query/parse/sql_actions.h"

namespace kestrune {

namespace {

QueryNodePtr value_node(const RuleCall& call, std::size_t index) {
  if (index >= call.values.size()) return nullptr;
  if (auto* node = std::get_if<QueryNodePtr>(&call.values[index]->value)) return *node;
  return nullptr;
}

int give(const RuleCall& call, QueryNodePtr node) {
  if (!node) return 1;
  call.result = ParseValue{std::move(node)};
  return 0;
}

int leaf(QueryParse& parse, const RuleCall& call, ColumnPtr left, ColumnPtr right, ColumnPtr upper, int op,
         ColumnPtr list = nullptr) {
  if (!left) return 1;
  return give(call, sql_pred_leaf(sql_statement_of(parse), std::move(left), std::move(right),
                                  std::move(upper), op, false, std::move(list), nullptr));
}

ColumnPtr text_constant(QueryParse& parse, STR text) {
  return qcol_make(sql_statement_of(parse), nullptr, nullptr, text, column_kind::text_literal, 'L');
}

/// How a predicate tests its subquery.
enum class SubqueryTest { exists, compare, quantified, in, not_in };

/// A predicate over a subquery. The subquery block keeps its comparison, its quantifier and its
/// leaf.
int subquery_predicate(QueryParse& parse, const RuleCall& call, SubqueryTest test) {
  const bool exists = test == SubqueryTest::exists;
  ColumnPtr subquery = sql_value_column(call, call.values.size() - 1);
  ColumnPtr value = exists ? nullptr : sql_value_column(call, 0);
  if (!subquery || !subquery->subquery_block || (!exists && !value)) return 1;
  query_block& block = *subquery->subquery_block;
  // The comparison word's own value: a comparison inside the subquery has changed `cmp_code`.
  const bool compared = test == SubqueryTest::compare || test == SubqueryTest::quantified;
  int comparison = compared ? call.values[1]->code_or(parse.state.cmp_code) : parse.state.cmp_code;
  int quantifier = 0;
  bool negate = false;
  switch (test) {
    case SubqueryTest::exists: comparison = query_token::exists; break;
    case SubqueryTest::compare: break;
    case SubqueryTest::quantified:
      quantifier = call.values[2]->code_or(0);
      if (comparison == static_cast<int>(pred_op::not_equal) && quantifier == query_token::all) {
        // <> ALL is NOT IN.
        if (block.correlated) {
          quantifier = query_token::all;
        } else {
          comparison = static_cast<int>(pred_op::equal);
          quantifier = query_token::any;
          negate = true;
        }
      }
      break;
    case SubqueryTest::in:
      comparison = static_cast<int>(pred_op::equal);
      quantifier = query_token::any;
      break;
    case SubqueryTest::not_in:
      if (block.correlated) {
        comparison = static_cast<int>(pred_op::not_equal);
        quantifier = query_token::all;
      } else {
        comparison = static_cast<int>(pred_op::equal);
        quantifier = query_token::any;
        negate = true;
      }
      break;
  }
  block.subquery_type = static_cast<std::int16_t>(comparison);
  block.quantifier = static_cast<std::int16_t>(quantifier);
  QueryNodePtr made =
      exists ? sql_pred_leaf(sql_statement_of(parse), subquery, nullptr, nullptr,
                             static_cast<int>(pred_op::exists) | subquery_op_flag, false, nullptr, nullptr)
             : sql_pred_leaf(sql_statement_of(parse), std::move(value), subquery, nullptr,
                             comparison + subquery_op_flag, false, nullptr, nullptr);
  if (!made) return 1;
  block.subquery_leaves.push_back(made.get());
  if (negate) made = qtree_node_new(std::move(made), query_token::not_, nullptr, ClauseKind::where);
  return give(call, std::move(made));
}

int combine(const RuleCall& call, int token) {
  QueryNodePtr first = value_node(call, 0), next = value_node(call, 2);
  if (!first || !next) return 1;
  return give(call, qtree_node_new(std::move(first), token, std::move(next), ClauseKind::where));
}

int negated(const RuleCall& call) {
  return give(call, qtree_node_new(std::get<QueryNodePtr>(call.result.value), query_token::not_, nullptr,
                                   ClauseKind::where));
}

int predicate(QueryParse& parse, const RuleCall& call, bool every) {
  QueryNodePtr made = value_node(call, every ? 1 : 0);
  if (!made) return 1;
  if (every && sql_current_level(parse).when_depth) {
    warning(msg::sql_every_in_when);
    return 1;
  }
  made->block_mode = every;
  return give(call, std::move(made));
}

// BETWEEN, and NOT BETWEEN with one word more before its bounds.
int between(QueryParse& parse, const RuleCall& call, bool negate) {
  const std::size_t low_at = negate ? 3 : 2;
  ColumnPtr low = sql_value_column(call, low_at), high = sql_value_column(call, low_at + 2);
  if (!low || !high) return 1;
  if (!low->single_valued || !high->single_valued) {
    warning(msg::sql_between_multivalued);
    return 1;
  }
  return leaf(parse, call, sql_value_column(call, 0), std::move(low), std::move(high),
              static_cast<int>(negate ? pred_op::not_between : pred_op::between));
}

int in_list(QueryParse& parse, const RuleCall& call, bool negate) {
  if (const int failed = leaf(parse, call, sql_value_column(call, 0), nullptr, nullptr,
                              static_cast<int>(pred_op::in_list), sql_value_column(call, negate ? 4 : 3)))
    return failed;
  return negate ? negated(call) : 0;
}

int said(QueryParse& parse, const RuleCall& call, pred_op op) {
  const std::string code = soundex(parse.state.saved_literal.text);
  ColumnPtr value = text_constant(parse, code.empty() ? STR{} : STR(code));
  return leaf(parse, call, sql_value_column(call, 0), std::move(value), nullptr, static_cast<int>(op));
}

// SAID ? and LIKE ?; with ESCAPE 'c', the value bound later is read as a pattern with that escape.
int marker_pattern(QueryParse& parse, const RuleCall& call, pred_op op, bool escaped) {
  ColumnPtr marker = sql_param_marker(parse);
  if (!marker) return 1;
  if (escaped && !parse.lexer.lex_word.empty()) marker->parameter->escape = parse.lexer.lex_word[0];
  return leaf(parse, call, sql_value_column(call, 0), std::move(marker), nullptr, static_cast<int>(op));
}

int like(QueryParse& parse, const RuleCall& call, pred_op op, bool escaped) {
  const STR escape = escaped ? STR(parse.lexer.lex_word) : STR{};
  ColumnPtr pattern = text_constant(parse, sqlpmconv(parse.state.saved_literal.text, escape));
  return leaf(parse, call, sql_value_column(call, 0), std::move(pattern), nullptr, static_cast<int>(op));
}

int null_test(QueryParse& parse, const RuleCall& call, pred_op op) {
  ColumnPtr null_value = text_constant(parse, sql_null_text());
  return leaf(parse, call, sql_value_column(call, 0), std::move(null_value), nullptr, static_cast<int>(op));
}

}  // namespace

int sql_or(QueryParse&, const RuleCall& call) { return combine(call, query_token::or_); }
int sql_and(QueryParse&, const RuleCall& call) { return combine(call, query_token::and_); }

int sql_not(QueryParse&, const RuleCall& call) {
  QueryNodePtr operand = value_node(call, 1);
  if (!operand) return 1;
  return give(call, qtree_node_new(std::move(operand), query_token::not_, nullptr, ClauseKind::where));
}

int sql_predicate(QueryParse& q, const RuleCall& call) { return predicate(q, call, false); }
int sql_every_predicate(QueryParse& q, const RuleCall& call) { return predicate(q, call, true); }
int sql_exists(QueryParse& q, const RuleCall& call) {
  return subquery_predicate(q, call, SubqueryTest::exists);
}
int sql_compare_subquery(QueryParse& q, const RuleCall& call) {
  return subquery_predicate(q, call, SubqueryTest::compare);
}
int sql_compare_quantified_subquery(QueryParse& q, const RuleCall& call) {
  return subquery_predicate(q, call, SubqueryTest::quantified);
}
int sql_in_subquery(QueryParse& q, const RuleCall& call) {
  return subquery_predicate(q, call, SubqueryTest::in);
}
int sql_not_in_subquery(QueryParse& q, const RuleCall& call) {
  return subquery_predicate(q, call, SubqueryTest::not_in);
}

int sql_compare(QueryParse& q, const RuleCall& call) {
  return leaf(q, call, sql_value_column(call, 0), sql_value_column(call, 2), nullptr, q.state.cmp_code);
}

int sql_between(QueryParse& q, const RuleCall& call) { return between(q, call, false); }
int sql_not_between(QueryParse& q, const RuleCall& call) { return between(q, call, true); }
int sql_in_list(QueryParse& q, const RuleCall& call) { return in_list(q, call, false); }
int sql_not_in_list(QueryParse& q, const RuleCall& call) { return in_list(q, call, true); }
int sql_said(QueryParse& q, const RuleCall& call) { return said(q, call, pred_op::said); }
int sql_not_said(QueryParse& q, const RuleCall& call) { return said(q, call, pred_op::not_said); }
int sql_said_marker(QueryParse& q, const RuleCall& call) {
  return marker_pattern(q, call, pred_op::said, false);
}
int sql_not_said_marker(QueryParse& q, const RuleCall& call) {
  return marker_pattern(q, call, pred_op::not_said, false);
}
int sql_like(QueryParse& q, const RuleCall& call) { return like(q, call, pred_op::matches, false); }
int sql_not_like(QueryParse& q, const RuleCall& call) { return like(q, call, pred_op::not_matches, false); }
int sql_like_marker(QueryParse& q, const RuleCall& call) {
  return marker_pattern(q, call, pred_op::matches, false);
}
int sql_not_like_marker(QueryParse& q, const RuleCall& call) {
  return marker_pattern(q, call, pred_op::not_matches, false);
}
int sql_like_escape(QueryParse& q, const RuleCall& call) { return like(q, call, pred_op::matches, true); }
int sql_not_like_escape(QueryParse& q, const RuleCall& call) {
  return like(q, call, pred_op::not_matches, true);
}
int sql_like_marker_escape(QueryParse& q, const RuleCall& call) {
  return marker_pattern(q, call, pred_op::matches, true);
}
int sql_not_like_marker_escape(QueryParse& q, const RuleCall& call) {
  return marker_pattern(q, call, pred_op::not_matches, true);
}
int sql_is_null(QueryParse& q, const RuleCall& call) { return null_test(q, call, pred_op::is_null); }
int sql_is_not_null(QueryParse& q, const RuleCall& call) { return null_test(q, call, pred_op::is_not_null); }

}  // namespace kestrune
