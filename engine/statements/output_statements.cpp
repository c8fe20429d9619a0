#include "statements/output_statements.h"

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "device/console.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "device/terminal/line_edit.h"
#include "nls/session/session.h"
#include "nls/text.h"
#include "platform/terminal/console.h"

namespace kestrune {

namespace {

// The highest channel there is: print channel 256.
constexpr int last_print_channel = channel_count - 2;

void open_if_needed(int channel) {
  if (channel > 0 && !Pctrl[static_cast<std::size_t>(channel)].unit) (void)Popen(channel);
}

}  // namespace

void set_print_channel(int channel) {
  if (channel < -1 || channel > last_print_channel) {
    warning(msg::print_channel_out_of_range, channel);
    print_channel = Printer;
    return;
  }
  print_channel = channel + 1;
}

void printer_statement(PrinterSetting setting) {
  switch (setting) {
    case PrinterSetting::on: Printer = print_channel = 1; return;
    case PrinterSetting::off: Printer = print_channel = 0; return;
    case PrinterSetting::close:
      if (print_channel > 0 && print_channel != Printer) {
        if (Pctrl[static_cast<std::size_t>(print_channel)].unit) (void)Pclose(print_channel);
      } else {
        for (int channel = 1; channel < channel_count; ++channel)
          if (Pctrl[static_cast<std::size_t>(channel)].unit) (void)Pclose(channel);
      }
      print_channel = Printer;
      return;
  }
}

void output_statement(int channel, std::string_view text, bool line_end) {
  open_if_needed(channel);
  Pprint(channel, text);
  if (line_end) Pcrlf(channel);
}

namespace {
// The prompt as the engine holds it: a code point under NLS, otherwise one byte.
std::string prompt_character(std::uint32_t prompt) {
  if (!NLSon) return std::string(1, static_cast<char>(prompt));
  char utf[4];
  return std::string(utf, static_cast<std::size_t>(NLSuc2utf(prompt, utf)));
}
}  // namespace

std::string input_statement(std::uint32_t prompt, int maximum, unsigned flags) {
  const bool own_console =
      input_statement_settings.second == 3 && !input_pending(-1) && zent_isatty(console.input_fd);
  if (!own_console) return std::string(input(prompt, maximum, flags));
  flush_all_output();
  if (prompt != 0 && (flags & input_flag::line_mode) == 0) Pprint(0, prompt_character(prompt));
  Pflush(0);
  unsigned edit = edit_flag::follow_echo | edit_flag::home_end;
  if (!(flags & input_flag::no_final_newline)) edit |= edit_flag::newline_at_end;
  if (input_statement_settings.first == 0) edit |= edit_flag::insert_mode;
  if (flags & input_flag::end_at_maximum) edit |= edit_flag::end_when_full;
  std::string line;
  int cursor = 1;
  (void)line_edit(edit, -1, 0, 0, line, cursor, maximum > 0 ? maximum : 4096, nullptr);
  return line;
}

}  // namespace kestrune
