// SQL search conditions: OR, AND and NOT over predicates, and the predicates themselves
// (comparisons, BETWEEN, IN a list, LIKE, SAID, IS NULL, and those over subqueries).

#include "base/fatal.h"
#include "base/msg.h"
#include "base/string_functions.h"
#include "base/strings.h"
#include "query/model/block.h"
#include "query/parse/parser.h"
#include "query/parse/sql_actions.h"

namespace kestrune {

namespace {

node_ptr value_node(const RuleCall& call, std::size_t index) {
  if (index >= call.values.size()) return nullptr;
  if (auto* node = std::get_if<node_ptr>(&call.values[index]->value)) return *node;
  return nullptr;
}

int give(const RuleCall& call, node_ptr node) {
  if (!node) return 1;
  call.result = ParseValue{std::move(node)};
  return 0;
}

int leaf(QueryParse& parse, const RuleCall& call, column_ptr left, column_ptr right, column_ptr upper, int op,
         column_ptr list = nullptr) {
  if (!left) return 1;
  return give(call, sql_pred_leaf(sql_statement_of(parse), std::move(left), std::move(right),
                                  std::move(upper), op, false, std::move(list), nullptr));
}

column_ptr text_constant(QueryParse& parse, STR text) {
  return qcol_make(sql_statement_of(parse), nullptr, nullptr, text, column_kind::text_literal, 'L');
}

/// Rules 280 to 284: a predicate over a subquery. The subquery block keeps its comparison,
/// its quantifier and its leaf.
int subquery_predicate(QueryParse& parse, const RuleCall& call) {
  const bool exists = call.rule == 280;
  column_ptr subquery = sql_value_column(call, call.values.size() - 1);
  column_ptr value = exists ? nullptr : sql_value_column(call, 0);
  if (!subquery || !subquery->subquery_block || (!exists && !value)) return 1;
  query_block& block = *subquery->subquery_block;
  // The comparison word's own value: a comparison inside the subquery has changed `cmp_code`.
  int comparison = call.rule == 281 || call.rule == 282 ? call.values[1]->code_or(parse.state.cmp_code)
                                                        : parse.state.cmp_code;
  int quantifier = 0;
  bool negate = false;
  switch (call.rule) {
    case 280: comparison = query_token::exists; break;
    case 281: break;
    case 282:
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
    case 283:
      comparison = static_cast<int>(pred_op::equal);
      quantifier = query_token::any;
      break;
    case 284:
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
  node_ptr made =
      exists ? sql_pred_leaf(sql_statement_of(parse), subquery, nullptr, nullptr,
                             static_cast<int>(pred_op::exists) | subquery_op_flag, false, nullptr, nullptr)
             : sql_pred_leaf(sql_statement_of(parse), std::move(value), subquery, nullptr,
                             comparison + subquery_op_flag, false, nullptr, nullptr);
  if (!made) return 1;
  block.subquery_leaves.push_back(made.get());
  if (negate) made = qtree_node_new(std::move(made), query_token::not_, nullptr, clause_kind::where);
  return give(call, std::move(made));
}

}  // namespace

int sql_condition_action(QueryParse& parse, const RuleCall& call) {
  switch (call.rule) {
    case 270:
    case 272: {
      node_ptr first = value_node(call, 0), next = value_node(call, 2);
      if (!first || !next) return 1;
      return give(call,
                  qtree_node_new(std::move(first), call.rule == 270 ? query_token::or_ : query_token::and_,
                                 std::move(next), clause_kind::where));
    }
    case 274: {
      node_ptr operand = value_node(call, 1);
      if (!operand) return 1;
      return give(call, qtree_node_new(std::move(operand), query_token::not_, nullptr, clause_kind::where));
    }
    case 277:
    case 278: {
      node_ptr predicate = value_node(call, call.rule == 277 ? 0 : 1);
      if (!predicate) return 1;
      if (call.rule == 278 && sql_current_level(parse).when_depth) {
        warning(msg::sql_every_in_when);
        return 1;
      }
      predicate->block_mode = call.rule == 278;
      return give(call, std::move(predicate));
    }
    case 285:
      return leaf(parse, call, sql_value_column(call, 0), sql_value_column(call, 2), nullptr,
                  parse.state.cmp_code);
    case 286:
    case 287: {
      // NOT BETWEEN has one word more before its bounds.
      const std::size_t low_at = call.rule == 286 ? 2 : 3;
      column_ptr low = sql_value_column(call, low_at), high = sql_value_column(call, low_at + 2);
      if (!low || !high) return 1;
      if (!low->single_valued || !high->single_valued) {
        warning(msg::sql_between_multivalued);
        return 1;
      }
      return leaf(
          parse, call, sql_value_column(call, 0), std::move(low), std::move(high),
          call.rule == 286 ? static_cast<int>(pred_op::between) : static_cast<int>(pred_op::not_between));
    }
    case 288:
    case 289: {
      const std::size_t list_at = call.rule == 288 ? 3 : 4;
      if (const int failed = leaf(parse, call, sql_value_column(call, 0), nullptr, nullptr,
                                  static_cast<int>(pred_op::in_list), sql_value_column(call, list_at)))
        return failed;
      if (call.rule == 289)
        return give(call, qtree_node_new(std::get<node_ptr>(call.result.value), query_token::not_, nullptr,
                                         clause_kind::where));
      return 0;
    }
    case 290:
    case 291: {
      const std::string code = soundex(parse.state.saved_literal.text);
      column_ptr value = text_constant(parse, code.empty() ? STR{} : STR(code));
      return leaf(parse, call, sql_value_column(call, 0), std::move(value), nullptr,
                  call.rule == 290 ? 9 : 10);
    }
    case 292:
    case 293:
    case 296:
    case 297:
    case 300:
    case 301: {
      column_ptr marker = sql_param_marker(parse);
      if (!marker) return 1;
      // LIKE ? ESCAPE 'c': the value bound later is read as a pattern with that escape.
      if (call.rule >= 300 && !parse.lexer.lex_word.empty())
        marker->parameter->escape = parse.lexer.lex_word[0];
      const int op = call.rule <= 293 ? (call.rule == 292 ? 9 : 10) : (call.rule % 2 == 0 ? 7 : 8);
      return leaf(parse, call, sql_value_column(call, 0), std::move(marker), nullptr, op);
    }
    case 294:
    case 295:
    case 298:
    case 299: {
      const STR escape = call.rule >= 298 ? STR(parse.lexer.lex_word) : STR{};
      column_ptr pattern = text_constant(parse, sqlpmconv(parse.state.saved_literal.text, escape));
      return leaf(parse, call, sql_value_column(call, 0), std::move(pattern), nullptr,
                  call.rule % 2 == 0 ? 7 : 8);
    }
    case 302:
    case 303: {
      column_ptr null_value = text_constant(parse, sql_null_text());
      return leaf(
          parse, call, sql_value_column(call, 0), std::move(null_value), nullptr,
          call.rule == 302 ? static_cast<int>(pred_op::is_null) : static_cast<int>(pred_op::is_not_null));
    }
    default:
      if (call.rule >= 280 && call.rule <= 284) return subquery_predicate(parse, call);
      warning(msg::query_parse_unprepared);
      return 1;
  }
}

}  // namespace kestrune
