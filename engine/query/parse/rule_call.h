#pragma once
// One reduction of the grammar, as its builder sees it. Every rule that builds something calls a
// builder of its own, named for what it builds (`sql_from_list`, `retrieval_by_descending`); a
// builder returns 0 to let the parse go on, or the code that ends it, after its message.

#include <initializer_list>
#include <span>

#include "query/parse/value.h"

namespace kestrune {

/// A reduction's values ($1 ...) and its result ($$). A grammar action passes both to the
/// rule's builder as `{$$, {&$1, &$2}}`; the values live until the builder returns.
struct RuleCall {
  RuleCall(ParseValue& result, std::initializer_list<ParseValue*> values)
      : values(values.begin(), values.size()), result(result) {}
  std::span<ParseValue* const> values;
  ParseValue& result;
};

}  // namespace kestrune
