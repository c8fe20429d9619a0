#pragma once
// The process settings that ASSIGN writes and SYSTEM reads and that no other part of the engine
// keeps: the report writer's two switches and the command prompt text.

#include <string>

#include "base/str.h"

namespace kestrune {

struct SystemSettings {
  int report_line_switch = 0;    // code 1000
  int report_format_switch = 1;  // code 9002
};
extern SystemSettings system_settings;

/// The command prompt text (code 4002): made from the command level's prompt characters the
/// first time it is asked for.
std::string command_prompt_text();
void set_command_prompt_text(STR text);

}  // namespace kestrune
