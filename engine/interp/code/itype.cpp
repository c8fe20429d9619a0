#include "interp/code/itype.h"

#include <utility>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/values/at_variables.h"
#include "interp/machine/frame.h"

namespace kestrune {
namespace {

// @ANS, the result of an I-descriptor.
int answer_slot() {
  static const int slot = find_at_variable("@ANS").value_or(0);
  return slot;
}

// Puts an @-variable's old value back however the evaluation ends. The text stored in it is
// written into `room`, the buffer that the slot's last evaluation gave back, so that records
// evaluated one after another need no new buffer.
class SavedAt {
 public:
  SavedAt(int slot, STR value, std::string& room) : slot_(slot), room_(room) {
    std::string text = std::move(room_);
    text.assign(value);  // before the old value moves: the text may be a view of it
    saved_ = std::move(ATvar[slot]);
    ATvar[slot].store_string(std::move(text));
  }
  ~SavedAt() {
    VAR& slot = ATvar[slot_];
    if (slot.is_string()) room_ = std::move(slot.mutable_string());
    slot = std::move(saved_);
  }
  SavedAt(const SavedAt&) = delete;
  SavedAt& operator=(const SavedAt&) = delete;

 private:
  int slot_;
  std::string& room_;
  VAR saved_;
};

}  // namespace

std::string EvalItype(const ProgramRef& program, STR record, STR id, int pass) {
  static std::string record_room;
  static std::string id_room;
  const SavedAt saved_record(at::record, record, record_room);
  const SavedAt saved_id(at::id, id, id_room);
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
