// The @-variables: the slot is a literal word after the operand.
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/values/at_variables.h"
#include "interp/machine/frame.h"
#include "interp/machine/registers.h"

namespace kestrune {
namespace {

VAR& at_slot() {
  const std::uint16_t slot = *pc++;
  if (slot >= at_variable_count) fatal(msg::no_such_at_variable, static_cast<int>(slot));
  return ATvar[slot];
}

}  // namespace

// X = @NAME
void op_at_load() {
  VAR& target = next_operand();
  const VAR& value = at_slot();
  if (value.type() == VarType::unassigned)
    target.store_string(STR());
  else
    target = value;
}

// @NAME = X
void op_at_store() {
  const VAR& value = next_operand();
  VAR& slot = at_slot();
  if (&slot != &value) slot = value;
}

}  // namespace kestrune
