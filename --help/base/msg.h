// Generated from data/messages/ by scripts/gen_messages.py. Do not edit.
#pragma once
#include "base/message.h"

namespace kestrune::msg {


/// Every message that the engine can raise, in table order.
inline constexpr const Message* all[] = {
};

}  // namespace kestrune::msg
