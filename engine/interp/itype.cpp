#include "interp/itype.h"

#include <utility>

#include "base/at_variables.h"
#include "base/fatal.h"
#include "base/msg.h"
#include "interp/frame.h"

namespace kestrune {
namespace {

// @ANS, the result of an I-descriptor.
int answer_slot() {
  static const int slot = find_at_variable("@ANS").value_or(0);
  return slot;
}

// Puts an @-variable's old value back however the evaluation ends.
class SavedAt {
 public:
  SavedAt(int slot, STR value) : slot_(slot), saved_(std::move(ATvar[slot])) {
    ATvar[slot].store_string(value);
  }
  ~SavedAt() { ATvar[slot_] = std::move(saved_); }
  SavedAt(const SavedAt&) = delete;
  SavedAt& operator=(const SavedAt&) = delete;

 private:
  int slot_;
  VAR saved_;
};

}  // namespace

std::string EvalItype(const ProgramRef& program, STR record, STR id, int pass) {
  const SavedAt saved_record(at::record, record);
  const SavedAt saved_id(at::id, id);
  VAR& answer = ATvar[answer_slot()];
  answer.store_string(STR());
  std::optional<std::string> chained;
  (void)execute(program, pass, &chained, {}, true);
  if (chained) fatal(msg::itype_ran_sentence);
  if (answer.type() == VarType::unassigned || answer.type() == VarType::null) return {};
  return string_coercion(answer).take();
}

std::optional<std::string> evaluate_part_algorithm(STR algorithm, STR id) {
  const ProgramRef program = loaditype(algorithm);
  if (program == nullptr) return std::nullopt;
  return EvalItype(program, STR(), id);
}

}  // namespace kestrune
