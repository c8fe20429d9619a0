#include "command/terminal_text.h"

#include <cctype>

#include "base/messages/catalogue.h"
#include "base/process/output.h"
#include "device/input.h"
#include "device/print_channel.h"

namespace kestrune {

const std::string Yes = "YES";
const std::string No = "NO";

bool reply_is_yes(STR reply) {
  return !reply.empty() && std::toupper(static_cast<unsigned char>(reply[0])) == Yes[0];
}

void say(STR line) { fmtprint("%s\n", line); }

std::string ask(char prompt, int maximum) {
  return std::string(input(static_cast<unsigned char>(prompt), maximum, 0));
}

void terminal_paging(bool follow_setting) {
  if (!Pctrl[0].unit) terminal_channel_init();
  if (!Pctrl[0].unit) return;
  PrintUnit& unit = *Pctrl[0].unit;
  unit.flags &= ~pu::paging;
  if (follow_setting && (unit.flags & pu::paging_requested)) unit.flags |= pu::paging;
}

}  // namespace kestrune
