#include "query/parse/rule_groups.h"

#include <vector>

#include "base/fatal.h"
#include "base/msg.h"
#include "query/parse/parser.h"
#include "query/parse/retrieval_actions.h"
#include "query/parse/sql_actions.h"

namespace kestrune {

namespace {

constexpr RuleActions engine_actions = {
    {retrieval_sentence_action, retrieval_option_action, retrieval_selection_action, field_qualifier_action,
     report_layout_action, sql_query_action, nullptr, sql_clause_action, sql_condition_action,
     sql_value_action, sql_change_action, sql_statement_action, block_marker_action}};

}  // namespace

const RuleActions& query_rule_actions() { return engine_actions; }

int rule_action(QueryParse& parse, RuleGroup group, int rule, ParseValue& result,
                std::initializer_list<ParseValue*> values) {
  const std::span<ParseValue* const> view(values.begin(), values.size());
  const RuleCall call{group, rule, view, result};
  return parse.actions->group[static_cast<int>(group)](parse, call);
}

}  // namespace kestrune
