#include "base/fatal.h"
#include "base/msg.h"
#include "query/parse/parser.h"
#include "query/parse/sql_actions.h"

namespace kestrune {

int sql_change_action(QueryParse& /*parse*/, const RuleCall& call) {
  warning(msg::query_phrase_not_built, call.rule);
  return 1;
}

}  // namespace kestrune
