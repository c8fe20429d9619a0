// ASSIGN value TO SYSTEM(code), and ASSIGN value TO STATUS(). Operand words:
//   assign  value, target (0 STATUS(), 1 a setting), code, a fourth word coerced and not used
// The codes are those of SYSTEM where a setting is both read and written; a code that is not a
// setting is fatal (40014) with nothing changed.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/values/at_variables.h"
#include "builtins/runtime_host.h"
#include "builtins/system_settings.h"
#include "conv/settings.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "device/terminfo.h"
#include "file/groups/structural_change.h"
#include "file/open_switches.h"
#include "fileorg/btree/trace.h"
#include "fileorg/directory/records.h"
#include "interp/machine/frame.h"
#include "interp/machine/registers.h"
#include "lock/latch.h"
#include "nls/session/session.h"
#include "os/process_ids.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/system_segment.h"
#include "txn/transaction.h"

namespace kestrune {

SystemSettings system_settings;

namespace {

std::optional<std::string> prompt_text;  // the command prompt text, once made

// Five words of the system segment that programs set for the administrator's status listing.
constexpr std::string_view admin_words_area = "program status words";
constexpr std::size_t admin_word_count = 5;
const bool admin_words_registered = register_system_area(
    {admin_words_area,
     [](const ConfigRecord&) { return admin_word_count * sizeof(std::atomic<std::int32_t>); }, nullptr});

void set_admin_word(std::size_t which, std::int32_t v) {
  const std::span<std::byte> area = system_area(admin_words_area);
  if (area.size() < admin_word_count * sizeof(std::atomic<std::int32_t>)) return;
  reinterpret_cast<std::atomic<std::int32_t>*>(area.data())[which] = v;
}

int as_switch(std::int32_t v) { return v != 0 ? 1 : 0; }

PrintUnit& output_unit() {
  if (!Pctrl[static_cast<std::size_t>(print_channel)].unit) (void)Popen(print_channel);
  return *Pctrl[static_cast<std::size_t>(print_channel)].unit;
}

// Page length less the page-eject line, heading, footing and margins, in 16 bits.
void recompute_body_lines(PrintUnit& unit) {
  int lines = unit.length - ((unit.flags & 0x100) != 0 ? 1 : 0) - unit.heading_lines - unit.footing_lines -
              unit.bottom_margin - unit.top_margin;
  unit.body_lines = static_cast<std::int16_t>(lines);
}

void set_channel_flag(std::uint32_t bit, std::int32_t v) {
  PrintUnit& unit = output_unit();
  if (v != 0)
    unit.flags |= bit;
  else
    unit.flags &= ~bit;
  if (bit == 0x100) recompute_body_lines(unit);
}

// Code 1: -1 to 256 name a channel (its index is one more); any other falls back to PRINTER's.
void select_channel(std::int32_t v) {
  const std::int64_t index = std::int64_t{v} + 1;
  if (index < 0 || index >= channel_count) {
    warning(msg::print_channel_out_of_range, static_cast<std::int32_t>(index));
    print_channel = Printer;
  } else {
    print_channel = static_cast<int>(index);
  }
  Printer = print_channel;
}

void page_pause(std::int32_t v) {
  int& level = output_switches.page_pause_level;
  if (v != 0 && level == 0)
    level = ALLlevel + 1;
  else if (v == 0 && level >= ALLlevel + 1)
    level = 0;
}

using Setter = void (*)(std::int32_t v);

const std::unordered_map<std::int32_t, Setter>& setters() {
  static const std::unordered_map<std::int32_t, Setter> table = {
      {1, select_channel},
      {43,
       [](std::int32_t v) {
         if (os::real_user_id() == 0 && DBshmseg != nullptr) DBshmseg->updates_suspended = v > 0 ? 1 : 0;
       }},
      {223, [](std::int32_t v) { DFswitch = as_switch(v); }},
      {224, [](std::int32_t v) { PFswitch = as_switch(v); }},
      {225, [](std::int32_t v) { ATvar[at::userno].store_number(v); }},
      {999, page_pause},
      {1000, [](std::int32_t v) { system_settings.report_line_switch = as_switch(v); }},
      {1002, [](std::int32_t v) { set_channel_flag(0x2, v); }},
      {1003, [](std::int32_t v) { set_channel_flag(0x10, v); }},
      {1004, [](std::int32_t v) { set_channel_flag(0x80, v); }},
      {1005, [](std::int32_t v) { set_channel_flag(0x100, v); }},
      {1006, [](std::int32_t v) { set_channel_flag(0x40000, v); }},
      {1007, [](std::int32_t v) { set_channel_flag(0x80000, v); }},
      {1008, [](std::int32_t v) { output_unit().width = static_cast<std::int16_t>(v); }},
      {1009,
       [](std::int32_t v) {
         output_unit().length = v;
         recompute_body_lines(output_unit());
       }},
      {1010,
       [](std::int32_t v) {
         output_unit().top_margin = v;
         recompute_body_lines(output_unit());
       }},
      {1011,
       [](std::int32_t v) {
         output_unit().bottom_margin = v;
         recompute_body_lines(output_unit());
       }},
      {1015, [](std::int32_t v) { output_unit().newline = v != 0 ? "\n" : ""; }},
      {1016, [](std::int32_t v) { output_unit().form_feed = v != 0 ? "\f" : ""; }},
      {1017, [](std::int32_t v) { CPtype1 = as_switch(v); }},
      {1022, [](std::int32_t v) { NLSopenelse = v; }},
      {1999, [](std::int32_t v) { latch_wait_limit = v; }},
      {2000, [](std::int32_t v) { DBtest = v; }},
      {3001, [](std::int32_t v) { set_admin_word(0, v); }},
      {3002, [](std::int32_t v) { set_admin_word(1, v); }},
      {3003, [](std::int32_t v) { set_admin_word(2, v); }},
      {3004, [](std::int32_t v) { set_admin_word(3, v); }},
      {3005, [](std::int32_t v) { set_admin_word(4, v); }},
      {4000, [](std::int32_t v) { input_statement_settings.first = v; }},
      {4001,
       [](std::int32_t v) {
         term_reset_once();
         input_statement_settings.second = v;
       }},
      {8002, [](std::int32_t) {}},
      {8003, [](std::int32_t v) { ak_trace_select = v; }},
      {9000, [](std::int32_t v) { layer_timing = v != 0; }},
      {9002, [](std::int32_t v) { system_settings.report_format_switch = as_switch(v); }},
      {9003, [](std::int32_t v) { conversion_settings().capitalise_switch = as_switch(v); }},
      {9006,
       [](std::int32_t v) {
         if (RuntimeHost* host = runtime_host()) host->set_login_suppressed(v != 0);
       }},
  };
  return table;
}

}  // namespace

std::string command_prompt_text() {
  if (!prompt_text) {
    RuntimeHost* host = runtime_host();
    prompt_text = host ? host->default_prompt_text() : std::string(">\xFE>>\xFE+");
  }
  return *prompt_text;
}

void set_command_prompt_text(STR text) { prompt_text = std::string(text); }

void op_assign() {
  VAR& value = next_operand();
  const std::int32_t target = integer_coercion(next_operand());
  const std::int32_t code = integer_coercion(next_operand());
  (void)integer_coercion(next_operand());
  if (target == 0) {
    status_value = integer_coercion(value);
    return;
  }
  if (target == 1 && code == 4002) {
    if (value.type() == VarType::null) fatal(msg::value_has_no_text, static_cast<int>(value.type()));
    set_command_prompt_text(string_coercion(value).view());
    return;
  }
  // The transaction's options of testing and diagnosis are its own table.
  if (target == 1 && code >= 2001 && code <= 2114 && tx_assign_option(code, integer_coercion(value))) return;
  const auto setter = setters().find(code);
  if (target != 1 || setter == setters().end()) fatal(msg::assign_code_unknown, code);
  setter->second(integer_coercion(value));
}

}  // namespace kestrune
