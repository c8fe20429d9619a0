// SYSTEM(n, h): the state of the process and of the engine, one code at a time. Operand words:
//   system  code, argument -> result
// Both inputs are read before the result is stored, whatever the code. A code that is not
// known gives 0.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/process/settings.h"
#include "base/values/at_variables.h"
#include "builtins/operand_rules.h"
#include "builtins/runtime_host.h"
#include "builtins/system_settings.h"
#include "conv/settings.h"
#include "device/channel_maps.h"
#include "device/console.h"
#include "device/input.h"
#include "device/keys.h"
#include "device/print_channel.h"
#include "device/tape/tape.h"
#include "device/terminfo.h"
#include "file/remote/net_hosts.h"
#include "interp/code/gci.h"
#include "interp/machine/frame.h"
#include "interp/machine/levels.h"
#include "interp/machine/registers.h"
#include "log/control.h"
#include "nls/session/session.h"
#include "nls/text.h"
#include "os/clock.h"
#include "os/process/identity.h"
#include "os/process_ids.h"
#include "platform/config.h"
#include "platform/home.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/system_segment.h"
#include "platform/session/logon.h"
#include "platform/session/temp_files.h"
#include "record/select/select.h"

namespace kestrune {

void op_time();

namespace {

const std::string field_mark(1, mark::field);

// The unit of channel `channel`, opened first when it has none.
PrintUnit& unit_of(int channel) {
  if (!Pctrl[static_cast<std::size_t>(channel)].unit) (void)Popen(channel);
  return *Pctrl[static_cast<std::size_t>(channel)].unit;
}
PrintUnit& printer_unit(std::int32_t h) { return unit_of(h == -1 ? 0 : Printer); }
PrintUnit& output_unit(std::int32_t h) { return unit_of(h == -1 ? 0 : print_channel); }
PrintUnit& output_unit() { return unit_of(print_channel); }

// The block size of tape unit `h`; -1 for a unit that is not assigned or does not exist.
std::int32_t tape_block_size(std::int32_t h) {
  if (h < 0 || static_cast<std::size_t>(h) >= MTfile.size()) return -1;
  const TapeUnit& unit = MTfile[static_cast<std::size_t>(h)];
  return unit.device != nullptr ? unit.block_size : -1;
}

int flag_set(std::uint32_t bit) { return (output_unit().flags & bit) != 0 ? 1 : 0; }

std::string at_text(int slot) {
  return std::string(string_coercion(ATvar[static_cast<std::size_t>(slot)]).view());
}

// A 32-bit number of the configuration, by its place in the configuration file.
std::int32_t config_number_at(int file_offset) {
  if (DBshmseg == nullptr) return 0;
  const ConfigRecord& record = shm_config();
  for (const ConfigOption& option : config_options())
    if (option.file_offset == file_offset && option.kind == ConfigKind::number) return record.*option.number;
  return 0;
}

template <std::size_t N>
std::string config_text(const ConfigText<N>& text) {
  return std::string(text.data(), strnlen(text.data(), N));
}

std::string prompt_character() {
  if (NLSon) {
    char bytes[4];
    const int length = NLSuc2utf(Prompt, bytes);
    return std::string(bytes, static_cast<std::size_t>(std::max(length, 0)));
  }
  return std::string(1, static_cast<char>(Prompt & 0xFF));
}

// The CPU time, summed and scaled in doubles as programs have always seen it.
double cpu_milliseconds() {
  const os::CpuTime time = os::cpu_time();
  const double sum = static_cast<double>(time.user_ms + time.system_ms);
  return sum / 1000.0 * 1000.0;
}

std::string supplementary_groups() {
  std::string out;
  for (std::uint32_t group : os::supplementary_groups()) {
    if (!out.empty()) out += field_mark;
    out += std::to_string(group);
  }
  return out;
}

std::string nls_summary() {
  std::string fields[17];
  fields[0] = std::to_string(NLSon);
  if (DBshmseg != nullptr) {
    const ConfigRecord& config = shm_config();
    fields[1] = std::to_string(config.nls_read_errors);
    fields[2] = std::to_string(config.nls_write_errors);
    fields[3] = config_text(config.nls_file_map);
    fields[5] = config_text(config.nls_new_file_map);
    fields[6] = config_text(config.nls_new_dir_map);
    fields[9] = config_text(config.nls_device_map);
    fields[15] = config_text(config.nls_locale);
    fields[16] = config_text(config.nls_server_locale);
  } else {
    fields[1] = fields[2] = "0";
  }
  fields[4] = NLSdefdirmap;
  fields[7] = NLSdefptrmap;
  fields[8] = NLSdeftermmap;
  fields[10] = NLSdefgcimap;
  fields[11] = NLSdefsrvmap;
  fields[12] = NLSdefseqmap;
  fields[13] = NLSosmap;
  fields[14] = std::to_string(NLSlcmode);
  std::string out = fields[0];
  for (std::size_t i = 1; i < 17; ++i) out += field_mark + fields[i];
  return out;
}

std::string server_map() {
  if (!NLSon) return {};
  std::string name;
  (void)NLSgetsrvmap(name, nullptr);
  return name;
}

std::string sentence_words() {
  RuntimeHost* host = runtime_host();
  if (!host) return {};
  const std::optional<std::vector<std::string>> words = host->sentence_words(at_text(at::sentence));
  if (!words) return {};
  std::string out;
  for (std::size_t i = 0; i < words->size(); ++i) {
    if (i) out += field_mark;
    out += (*words)[i];
  }
  return out;
}

std::string key_bindings() {
  std::string out;
  for (std::size_t i = 0; i < Key_control.entries.size(); ++i) {
    const KeyBinding& b = Key_control.entries[i];
    if (i) out += field_mark;
    out += std::to_string(b.kind) + static_cast<char>(mark::value) + std::to_string(b.argument) +
           static_cast<char>(mark::value) + std::to_string(b.key);
  }
  return out;
}

std::string user_processes() {
  RuntimeHost* host = runtime_host();
  std::string list = host ? host->user_processes() : std::string();
  if (!list.empty() && list.back() == mark::field) list.pop_back();
  return list;
}

std::string login_name() {
  int uid = 0, gid = 0;
  return user_lookup("", uid, gid).value_or("");
}

// The text of an argument read as the variable itself (hosts and 1210): a kind without a text is
// fatal 40022.
LoadedText argument_text(const VAR& h) { return text_not_null(h); }

// The float whose eight bytes, least significant first, are `text`.
std::optional<double> float_of_bytes(STR text) {
  if (text.size() != 8) return std::nullopt;
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < 8; ++i) bits |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
  return std::bit_cast<double>(bits);
}

// The codes whose argument is read as the variable itself.
bool reads_argument_raw(std::int32_t code) {
  return code == 1020 || code == 1031 || code == 1200 || code == 1201 || code == 1202 || code == 1210;
}

// The answer of a code whose argument is a variable; the output still to be stored.
void raw_argument_code(std::int32_t code, const VAR& h, VAR& out) {
  switch (code) {
    case 1020: store_integer_result(out, h.reuse() ? 1 : 0); return;
    case 1031:
      if (h.type() == VarType::string)
        store_text_result(out, "\"" + std::string(h.string()) + "\"");
      else
        store_text_result(out, STR());
      return;
    case 1210: {
      if (h.type() == VarType::null) {
        store_integer_result(out, 0);
        return;
      }
      const std::optional<double> value = float_of_bytes(argument_text(h).view());
      if (value)
        store_float_result(out, *value);
      else
        store_integer_result(out, 0);
      return;
    }
    default: {
      const LoadedText name = argument_text(h);
      store_integer_result(out, net_host_lookup(name.view(), static_cast<NetHostAnswer>(code)));
    }
  }
}

using IntegerCode = std::int32_t (*)(std::int32_t h);
using TextCode = std::string (*)(std::int32_t h);

const std::unordered_map<std::int32_t, IntegerCode>& integer_codes() {
  static const std::unordered_map<std::int32_t, IntegerCode> codes = {
      {1, [](std::int32_t) { return Printer; }},
      {2, [](std::int32_t h) { return printer_unit(h).width; }},
      {3, [](std::int32_t h) { return printer_unit(h).length; }},
      {4, [](std::int32_t h) { return output_unit(h).body_lines - output_unit(h).line; }},
      {5, [](std::int32_t h) { return output_unit(h).page; }},
      {6, [](std::int32_t h) { return output_unit(h).line; }},
      {8, tape_block_size},
      {10, [](std::int32_t) { return get_data_pending().has_value() ? 1 : 0; }},
      {11, [](std::int32_t) { return static_cast<std::int32_t>(Select[0].state) >= 2 ? 1 : 0; }},
      {16, [](std::int32_t) { return runtime_host() && runtime_host()->proc_input().primary ? 1 : 0; }},
      {23, [](std::int32_t) { return output_switches.break_inhibit == 0 ? 1 : 0; }},
      {24, [](std::int32_t) { return (terminal_settings.echo & echo_bit::on) != 0 ? 1 : 0; }},
      {25, [](std::int32_t) { return (signature & 0x8000) != 0 ? 1 : 0; }},
      {27, [](std::int32_t) { return static_cast<std::int32_t>(os::real_user_id()); }},
      {28, [](std::int32_t) { return static_cast<std::int32_t>(os::effective_user_id()); }},
      {29, [](std::int32_t) { return static_cast<std::int32_t>(os::real_group_id()); }},
      {30, [](std::int32_t) { return static_cast<std::int32_t>(os::effective_group_id()); }},
      {43, [](std::int32_t) { return DBshmseg != nullptr ? DBshmseg->updates_suspended.load() : 0; }},
      {45, [](std::int32_t) { return output_switches.break_inhibit; }},
      {50, [](std::int32_t) { return readnext_position; }},
      {60, [](std::int32_t) { return config_number_at(64); }},
      {61, [](std::int32_t) { return lg_daemon_state() == log_state::accepting ? 1 : 0; }},
      {62, [](std::int32_t) { return config_number_at(3132); }},
      {63, [](std::int32_t) { return config_number_at(136); }},
      {64, [](std::int32_t) { return config_number_at(3172); }},
      {91, [](std::int32_t) { return 1; }},
      {99, [](std::int32_t) { return static_cast<std::int32_t>(os::clock_seconds()); }},
      {100, [](std::int32_t) { return NLSon; }},
      {101, [](std::int32_t) { return NLSlcmode; }},
      {102, [](std::int32_t) { return 0; }},
      {1000, [](std::int32_t) { return system_settings.report_line_switch; }},
      {1001, [](std::int32_t) { return Flavor; }},
      {1002, [](std::int32_t) { return flag_set(0x2); }},
      {1003, [](std::int32_t) { return flag_set(0x10); }},
      {1004, [](std::int32_t) { return flag_set(0x80); }},
      {1005, [](std::int32_t) { return flag_set(0x100); }},
      {1006, [](std::int32_t) { return flag_set(0x40000); }},
      {1007, [](std::int32_t) { return flag_set(0x80000); }},
      {1008, [](std::int32_t) { return output_unit().width; }},
      {1009, [](std::int32_t) { return output_unit().length; }},
      {1010, [](std::int32_t) { return output_unit().top_margin; }},
      {1011, [](std::int32_t) { return output_unit().bottom_margin; }},
      {1012, [](std::int32_t) { return output_unit().heading_lines; }},
      {1013, [](std::int32_t) { return output_unit().footing_lines; }},
      {1021, [](std::int32_t) { return gcierrno; }},
      {1022, [](std::int32_t) { return NLSopenelse; }},
      {1203, [](std::int32_t) { return net_last_status; }},
      {1300,
       [](std::int32_t) {
         const std::optional<std::string_view> home = getzehome(0);
         return home && is_admin_file(std::string(*home)) ? 1 : 0;
       }},
      {4000, [](std::int32_t) { return input_statement_settings.first; }},
      {4001, [](std::int32_t) { return input_statement_settings.second; }},
      {9000, [](std::int32_t) { return layer_timing ? 1 : 0; }},
      {9002, [](std::int32_t) { return system_settings.report_format_switch; }},
      {9003, [](std::int32_t) { return conversion_settings().capitalise_switch; }},
      {9004, [](std::int32_t) { return runtime_host() && runtime_host()->sentences_upper_cased() ? 0 : 1; }},
      {9006, [](std::int32_t) { return runtime_host() && runtime_host()->login_suppressed() ? 1 : 0; }},
  };
  return codes;
}

const std::unordered_map<std::int32_t, TextCode>& text_codes() {
  static const std::unordered_map<std::int32_t, TextCode> codes = {
      {7, [](std::int32_t) { return at_text(at::term_type); }},
      {18, [](std::int32_t) { return at_text(at::userno); }},
      {19, [](std::int32_t) { return at_text(at::logname); }},
      {26, [](std::int32_t) { return prompt_character(); }},
      {32, [](std::int32_t) { return std::string(getzehome(1).value_or("")); }},
      {33, [](std::int32_t) { return runtime_host() ? runtime_host()->history() : std::string(); }},
      {34, [](std::int32_t) { return get_data_pending().value_or(""); }},
      {38, [](std::int32_t) { return temp_directory(); }},
      // No client is served by this process.
      {42, [](std::int32_t) { return std::string(); }},
      {103, [](std::int32_t) { return job_map_names().terminal; }},
      {104, [](std::int32_t) { return job_map_names().aux; }},
      {105, [](std::int32_t) { return nls_summary(); }},
      {106, [](std::int32_t) { return nls_defseqmap(); }},
      {107, [](std::int32_t) { return nls_defgci_osmap(); }},
      {108, [](std::int32_t) { return server_map(); }},
      {1014, [](std::int32_t) { return output_unit().form; }},
      {1015, [](std::int32_t) { return output_unit().newline; }},
      {1016, [](std::int32_t) { return output_unit().form_feed; }},
      {1017, [](std::int32_t) { return supplementary_groups(); }},
      {1030, [](std::int32_t) { return sentence_words(); }},
      {1050, [](std::int32_t) { return key_bindings(); }},
      {1301, [](std::int32_t) { return login_name(); }},
      {1302, [](std::int32_t) { return user_processes(); }},
      {4002, [](std::int32_t) { return command_prompt_text(); }},
      {9001, [](std::int32_t) { return call_stack_text(); }},
      // The file system has no drive letters.
      {9005, [](std::int32_t) { return std::string(); }},
  };
  return codes;
}

}  // namespace

void op_system() {
  const std::int32_t code = integer_coercion(next_operand());
  if (reads_argument_raw(code)) {
    const VAR& h = next_operand();
    raw_argument_code(code, h, next_operand());
    return;
  }
  const std::int32_t h = integer_coercion(next_operand());
  if (code == 9) {
    store_float_result(next_operand(), cpu_milliseconds());
  } else if (code == 12) {
    op_time();  // reads the output operand, and the variant bit of this opcode word
  } else if (const auto number = integer_codes().find(code); number != integer_codes().end()) {
    const std::int32_t value = number->second(h);
    store_integer_result(next_operand(), value);
  } else if (const auto text = text_codes().find(code); text != text_codes().end()) {
    std::string value = text->second(h);
    store_text_result(next_operand(), std::move(value));
  } else {
    store_integer_result(next_operand(), 0);
  }
}

}  // namespace kestrune
