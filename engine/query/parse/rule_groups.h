#pragma once
// The actions of the grammar's rules, one function for each group of rules. A grammar action
// calls `rule_action` with its group, the rule's number (as the generator numbers the rules of
// grammar.y, in the order written), its values and the place for its result.

#include <cstdint>
#include <initializer_list>
#include <span>

#include "query/parse/value.h"

namespace kestrune {

struct QueryParse;

enum class RuleGroup : std::uint8_t {
  retrieval_sentence,   // verbs, the sentence and the file clause
  retrieval_option,     // output columns, sort keys, list and tape options
  retrieval_selection,  // WITH, WHEN, explicit ids
  field_qualifier,      // field names and their qualifiers
  report_layout,        // headings, breaks, totals, page and XML options
  sql_query,            // SELECT, UNION, subqueries, select lists
  sql_from,             // FROM, table references, joins
  sql_clause,           // WHERE, WHEN, GROUP BY, HAVING, ORDER BY, FOR UPDATE
  sql_condition,        // search conditions and predicates
  sql_value,            // value expressions, functions, set functions, CAST, types
  sql_change,           // INSERT, UPDATE, DELETE
  sql_statement,        // CALL, SET SQL, CREATE VIEW
  block_marker,         // what the marker rules do to the block under construction
};
inline constexpr int rule_group_count = 13;

/// One reduction: its values ($1 ...) and its result ($$). A grammar action passes both to the
/// rule's builder as `{$$, {&$1, &$2}}`; the values live until the builder returns.
struct RuleCall {
  RuleCall(ParseValue& result, std::initializer_list<ParseValue*> values)
      : values(values.begin(), values.size()), result(result) {}
  RuleCall(RuleGroup group, int rule, std::span<ParseValue* const> values, ParseValue& result)
      : group(group), rule(rule), values(values), result(result) {}
  RuleGroup group{};
  int rule = 0;
  std::span<ParseValue* const> values;
  ParseValue& result;
};

/// The function of one group: 0 lets the parse go on; any other value ends it with that code,
/// after the function printed its message.
using RuleFunction = int (*)(QueryParse& parse, const RuleCall& call);

/// The functions of every group, indexed by `RuleGroup`.
struct RuleActions {
  RuleFunction group[rule_group_count];
};

/// The engine's own actions. A rule whose action is not built refuses the sentence with warning
/// `query_phrase_not_built`, naming the rule, and ends the parse with 1.
const RuleActions& query_rule_actions();

/// Runs the action of `rule` through the parse's table of actions.
int rule_action(QueryParse& parse, RuleGroup group, int rule, ParseValue& result,
                std::initializer_list<ParseValue*> values);

}  // namespace kestrune
