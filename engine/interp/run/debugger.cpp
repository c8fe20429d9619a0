#include "interp/run/debugger.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "device/input.h"
#include "interp/machine/level.h"
#include "interp/machine/levels.h"
#include "interp/machine/opcodes.h"
#include "interp/machine/program.h"
#include "interp/machine/registers.h"
#include "interp/machine/stop.h"

namespace kestrune {

int RAID_FLG = 0;

namespace {

struct RaidEnv {
  std::set<std::int64_t> stops;
};

std::map<const Level*, RaidEnv> environments;
bool stepping = false;

void update_flag() { RAID_FLG = stepping || !environments.empty() ? 1 : 0; }

void line(const std::string& text) { fmtprint("%s\n", text); }

std::optional<std::int64_t> number_of(std::string_view text) {
  std::int64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::string opcode_name_at(const Level& level, std::int64_t offset) {
  const std::vector<std::uint16_t>& code = level.program->code;
  if (offset < 0 || static_cast<std::size_t>(offset) >= code.size()) return "?";
  const std::uint16_t word = code[static_cast<std::size_t>(offset)];
  const std::size_t number = word >> 1;
  if (number >= opcodes.size() || opcodes[number].name.empty()) return "?";
  return std::string(opcodes[number].name);
}

std::string where(const Level& level) {
  const std::int64_t offset = level.code_offset();
  return level.program->name + " at offset " + std::to_string(offset) + ": " + opcode_name_at(level, offset);
}

// Marks as the user sees them.
std::string shown_marks(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == static_cast<char>(mark::field))
      c = '^';
    else if (c == static_cast<char>(mark::value))
      c = ']';
    else if (c == static_cast<char>(mark::subvalue))
      c = '}';
  }
  return out;
}

std::string kind_and_value(const VAR& value) {
  switch (value.type()) {
    case VarType::unassigned: return "unassigned";
    case VarType::integer: return "integer " + std::to_string(value.integer());
    case VarType::number: {
      char digits[32];
      const auto end = std::to_chars(digits, digits + sizeof digits, value.number()).ptr;
      return "number " + std::string(digits, end);
    }
    case VarType::string: return "string \"" + shown_marks(value.string()) + "\"";
    case VarType::null: return "the null value";
    case VarType::array: return "dimensioned array";
    case VarType::file: return "file";
    case VarType::seqfile: return "sequential file";
    case VarType::select: return "select list";
    case VarType::subroutine: return "subroutine";
    default: return "a value of type " + std::to_string(static_cast<int>(value.type()));
  }
}

// The operand word of a variable name, or of a number; nothing when it lies outside the level's
// variable table.
std::optional<std::size_t> operand_word(const Level& level, std::string_view what) {
  std::optional<std::int64_t> word = number_of(what);
  if (!word) {
    for (const auto& [name, first] : level.program->symbols)
      if (name == what) word = first;
  }
  if (!word || *word < 1 || static_cast<std::size_t>(*word) >= level.vartab.size()) return std::nullopt;
  return static_cast<std::size_t>(*word);
}

void show_variable(const Level& level, std::string_view what) {
  const std::optional<std::size_t> word = operand_word(level, what);
  if (!word) {
    printmsg(msg::raid_no_variable, std::string(what));
    return;
  }
  line(std::string(what) + " (" + std::to_string(*word) + "): " + kind_and_value(*level.vartab[*word]));
}

void set_stop(const Level& level, std::string_view text) {
  const std::optional<std::int64_t> offset = number_of(text);
  if (!offset || *offset < 0 || static_cast<std::size_t>(*offset) >= level.program->code.size()) {
    printmsg(msg::raid_bad_offset, std::string(text));
    return;
  }
  environments[&level].stops.insert(*offset);
  update_flag();
}

void list_stops(const Level& level) {
  const auto found = environments.find(&level);
  if (found == environments.end() || found->second.stops.empty()) {
    printmsg(msg::raid_no_stops);
    return;
  }
  for (std::int64_t offset : found->second.stops)
    line(std::to_string(offset) + ": " + opcode_name_at(level, offset));
}

void remove_stop(const Level& level, std::string_view text) {
  const std::optional<std::int64_t> offset = number_of(text);
  const auto found = environments.find(&level);
  if (!offset || found == environments.end() || found->second.stops.erase(*offset) == 0)
    printmsg(msg::raid_bad_offset, std::string(text));
}

void show_stack(const Level& level) {
  std::string text;
  for (char c : call_stack_text()) {
    if (c == mark::field)
      text += '\n';
    else
      text += c == mark::value ? ' ' : c;
  }
  fmtprint("%s", text);
  line(where(level));
}

enum class Next { stay, run };

// One command; Q and A leave through an unwind.
Next command(const Level& level, std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const char letter =
      text.empty() ? 'S' : static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  std::string_view rest = text.empty() ? text : text.substr(1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  switch (letter) {
    case 'S': stepping = true; return Next::run;
    case 'G': stepping = false; return Next::run;
    case 'B':
      if (rest.empty())
        list_stops(level);
      else
        set_stop(level, rest);
      return Next::stay;
    case 'D': remove_stop(level, rest); return Next::stay;
    case 'V': show_variable(level, rest); return Next::stay;
    case 'W': show_stack(level); return Next::stay;
    case 'Q': raid_pop_all(); stop_program();
    case 'A': raid_pop_all(); fatal_error(unwind_code::abort);
    case 'H': printmsg(msg::raid_help); return Next::stay;
    default: printmsg(msg::raid_unknown_command, std::string(text)); return Next::stay;
  }
}

void command_loop(const Level& level) {
  environments.try_emplace(&level);
  line(where(level));
  for (;;) {
    Next next = Next::stay;
    {
      const Layer layer(LayerKind::debugger);
      try {
        const std::string text(input(':', 0, 0));
        next = command(level, text);
      } catch (const FatalUnwind& unwind) {
        // An error in a command returns to the loop; leaving the program does not.
        if (unwind.status == stop_unwind || unwind.status == unwind_code::abort ||
            unwind.status == unwind_code::abort_login || unwind.status == unwind_code::quit ||
            unwind.status == unwind_code::input_ended)
          throw;
      }
    }
    if (next == Next::run) break;
  }
  update_flag();
}

}  // namespace

void raid_check() {
  const Level* level = Domain;
  if (level == nullptr || level->program->is_itype) return;
  const auto found = environments.find(level);
  if (stepping || (found != environments.end() && found->second.stops.contains(level->code_offset()))) {
    stepping = false;
    command_loop(*level);
  }
}

bool debug_on_fatal = false;

void raid_on_fatal() {
  static bool in_loop = false;
  const Level* level = Domain;
  if (!debug_on_fatal || in_loop || level == nullptr || level->program->is_itype) return;
  in_loop = true;
  try {
    command_loop(*level);
  } catch (...) {
    in_loop = false;
    throw;
  }
  in_loop = false;
}

bool RAIDchk() { return Domain != nullptr; }

void RAIDint() {
  stepping = true;
  update_flag();
}

void RAIDpop_env(const Level* level) {
  environments.erase(level);
  update_flag();
}

void raid_pop_all() {
  environments.clear();
  stepping = false;
  update_flag();
}

}  // namespace kestrune
