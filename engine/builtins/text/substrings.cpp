// Cutting strings by position, assigning into part of a string variable, blanks and repeats,
// lengths, and concatenation of many values. Positions count characters under national
// language support and bytes otherwise, from 1.

#include <algorithm>
#include <optional>
#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/settings.h"
#include "base/text/strings.h"
#include "builtins/operand_rules.h"
#include "device/channel_maps.h"
#include "device/print_channel.h"
#include "interp/machine/frame.h"
#include "nls/map.h"
#include "nls/session/hooks.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"

namespace kestrune {
namespace {

using Count = long long;

// The characters from position `first` (1-based, at least 1) on, `count` of them at most.
STR characters(STR text, Count first, Count count) {
  if (count <= 0) return {};
  const std::size_t start = offset_of_character(text, static_cast<std::size_t>(first - 1));
  const STR rest = text.substr(start);
  return rest.substr(0, offset_of_character(rest, static_cast<std::size_t>(count)));
}

STR first_characters(STR text, Count count) { return characters(text, 1, count); }

STR last_characters(STR text, Count count) {
  if (count <= 0) return {};
  return text.substr(offset_back(text, static_cast<std::size_t>(count)));
}

// A text of exactly `count` characters: `source` cut, or padded with blanks.
std::string fitted(STR source, Count count) {
  std::string text(first_characters(source, count));
  const Count have = static_cast<Count>(character_count(text));
  if (have < count) text.append(static_cast<std::size_t>(count - have), ' ');
  return text;
}

void blank_pad_right(std::string& text, Count characters_wanted) {
  const Count have = static_cast<Count>(character_count(text));
  if (have < characters_wanted) text.append(static_cast<std::size_t>(characters_wanted - have), ' ');
}

// Replaces `count` characters from position `first` (both within the text) by `source`.
void replace_characters(std::string& text, Count first, Count count, STR source) {
  const std::size_t start = offset_of_character(text, static_cast<std::size_t>(first - 1));
  const std::size_t length = offset_of_character(STR(text).substr(start), static_cast<std::size_t>(count));
  text.replace(start, length, source);
}

// Puts a changed text into the target; the remove pointer and the field cache start again.
void store_back(VAR& target, std::string&& text) {
  if (target.is_string()) {
    target.mutable_string() = std::move(text);
    target.remove_position() = 0;
    target.set_reuse(false);
    return;
  }
  store_text_result(target, std::move(text));
}

// What an assignment into part of a string reads: the target, then the numbers (never null),
// then the source. Nothing when the target or the source is null: the target is made null.
struct PartAssignment {
  VAR& target;
  Count first;
  Count length;
  LoadedText source;
};

std::optional<PartAssignment> read_part_assignment(bool has_length) {
  VAR& target = next_operand();
  const Count first = integer_not_null(next_operand());
  const Count length = has_length ? integer_not_null(next_operand()) : 0;
  const VAR& source = next_operand();
  if (target.type() == VarType::null || source.type() == VarType::null) {
    store_null_result(target);
    return std::nullopt;
  }
  return PartAssignment{target, first, length, string_coercion(source)};
}

// Overlay: the characters from `first` are overwritten; the length in characters stays.
void overlay(std::string& text, Count first, Count length, STR source) {
  const Count n = static_cast<Count>(character_count(text));
  if (first <= 0) first = 1;
  length = std::min(length, n - first + 1);
  if (length <= 0) return;
  replace_characters(text, first, length, fitted(source, length));
}

// Replace: the characters from `first` give way to all of `source`; negative positions count
// from the end, and a position beyond either end pads with blanks.
void replace_part(std::string& text, Count first, Count length, STR source) {
  Count n = static_cast<Count>(character_count(text));
  if (first == 0) first = 1;
  if (first < 0) {
    if (-first > n) {
      const Count wanted = length == 0 ? -first - 1 : -first;
      if (wanted > n) text.insert(0, static_cast<std::size_t>(wanted - n), ' ');
      n = std::max(n, wanted);
      first = 1;
    } else {
      first = n + first + 1;
      if (length == 0) ++first;
    }
  }
  if (length < 0) {
    const Count end = n + length + 1;
    if (end < first) {
      length = 0;
      ++first;
    } else {
      length = end - first + 1;
    }
  }
  if (first > n) {
    blank_pad_right(text, first - 1);
    text += source;
    return;
  }
  length = std::min(length, n - first + 1);
  replace_characters(text, first, length, source);
}

}  // namespace

void op_left() {
  const VAR& text_operand = next_operand();
  const bool null = text_operand.type() == VarType::null;
  const LoadedText text = string_coercion(text_operand);
  const Count count = integer_not_null(next_operand());
  VAR& out = next_operand();
  if (null) return store_null_result(out);
  if (count >= 0) return store_text_result(out, first_characters(text, count));
  if (!opcode_variant()) return store_text_result(out, STR());
  // -1 keeps the whole text, -2 all but the last character, and so on.
  const auto dropped = static_cast<std::size_t>(-(count + 1));
  store_text_result(out, STR(text).substr(0, offset_back(text, dropped)));
}

void op_right() {
  const VAR& text_operand = next_operand();
  if (null_ends_handler(text_operand, 1)) return;
  const LoadedText text = string_coercion(text_operand);
  const Count count = integer_not_null(next_operand());
  store_text_result(next_operand(), last_characters(text, count));
}

void op_mid() {
  const VAR& text_operand = next_operand();
  if (null_ends_handler(text_operand, 2)) return;
  const LoadedText loaded = string_coercion(text_operand);
  Count first = integer_not_null(next_operand());
  Count length = integer_not_null(next_operand());
  VAR& out = next_operand();
  const STR text = loaded;
  if (!opcode_variant()) {
    if (length < 0) return store_text_result(out, STR());
    return store_text_result(out, characters(text, std::max<Count>(first, 1), length));
  }
  if (first == 0) first = 1;
  if (first > 0 && length >= 0) return store_text_result(out, characters(text, first, length));
  // A negative start or length counts from the end, which needs the length of the text.
  const Count n = static_cast<Count>(character_count(text));
  if (first < 0) {
    if (-first > n) return store_text_result(out, STR());
    first = n + first + 1;
  }
  if (length < 0) {
    if (-length > n) return store_text_result(out, STR());
    length = n + length + 1 - first + 1;
  }
  store_text_result(out, characters(text, first, length));
}

void op_mid_store() {
  std::optional<PartAssignment> a = read_part_assignment(true);
  if (!a) return;
  const bool unassigned = a->target.type() == VarType::unassigned;
  std::string text = string_coercion(a->target).take();
  if (opcode_variant()) {
    replace_part(text, a->first, a->length, a->source);
  } else {
    // An overlay cannot lengthen the text, so an unassigned target stays unassigned.
    if (unassigned) return;
    overlay(text, a->first, a->length, a->source);
  }
  store_back(a->target, std::move(text));
}

void op_mid_istore() {
  std::optional<PartAssignment> a = read_part_assignment(true);
  if (!a) return;
  std::string text = string_coercion(a->target).take();
  const Count n = static_cast<Count>(character_count(text));
  Count first = std::max<Count>(a->first, 1);
  Count length = a->length;
  if (length >= 0 && first > n) {
    first = n + 1;
    length = 0;
  }
  length = std::min(length, n - first + 1);
  if (length < 0) return;
  if (first > n) {
    text += a->source.view();
  } else {
    replace_characters(text, first, length, a->source);
  }
  store_back(a->target, std::move(text));
}

void op_right_store() {
  std::optional<PartAssignment> a = read_part_assignment(false);
  if (!a) return;
  std::string text = string_coercion(a->target).take();
  const Count n = static_cast<Count>(character_count(text));
  const Count count = a->first;
  if (count >= n) {
    text = fitted(a->source, n);
  } else if (count > 0) {
    replace_characters(text, n - count + 1, count, fitted(a->source, count));
  }
  store_back(a->target, std::move(text));
}

void op_space() {
  const Count count = integer_not_null(next_operand());
  VAR& out = next_operand();
  store_text_result(out, count > 0 ? std::string(static_cast<std::size_t>(count), ' ') : std::string());
}

void op_str() {
  const LoadedText text = text_not_null(next_operand());
  const std::int32_t count = integer_not_null(next_operand());
  VAR& out = next_operand();
  std::optional<std::string> repeated = STRrepeat(text, count);
  if (!repeated) fatal(msg::value_too_long, static_cast<std::int64_t>(settings().largest_value));
  store_text_result(out, std::move(*repeated));
}

void op_len() {
  const VAR& operand = next_operand();
  VAR& out = next_operand();
  if (operand.type() == VarType::null) return store_integer_result(out, 0);
  const LoadedText text = string_coercion(operand);
  const std::size_t length = opcode_variant() ? text.view().size() : character_count(text);
  store_integer_result(out, static_cast<std::int32_t>(length));
}

namespace {

// The output map that a map name stands for on the program's print channel; no name is LPTR.
const nls_map* display_map(STR name) {
  const std::string resolved = nls_map_alias(name.empty() ? STR("LPTR") : name, Printer);
  MapPair pair;
  if (resolved.empty() || NLSfindmap(resolved, pair) != 0) return nullptr;
  return pair.output;
}

}  // namespace

void op_lendp() {
  const VAR& operand = next_operand();
  const bool null = operand.type() == VarType::null;
  const LoadedText text = string_coercion(operand);
  const LoadedText map_name = string_coercion(next_operand());
  VAR& out = next_operand();
  if (null) return store_integer_result(out, 0);
  if (NLSon != 0 && NLSlcmode != 0 && hook_present(HookSlot::display_length)) {
    int code = -1;
    const int width = NLShook_displen(text, code);
    if (code == 0) return store_integer_result(out, width);
    if (code != -1) {
      warning(msg::display_length_hook_failed, code);
      return store_integer_result(out, 0);
    }
  }
  if (NLSon == 0) return store_integer_result(out, static_cast<std::int32_t>(text.view().size()));
  const nls_map* map = display_map(map_name);
  if (map == nullptr) return store_integer_result(out, static_cast<std::int32_t>(text.view().size()));
  store_integer_result(out, static_cast<std::int32_t>(NLSDISlen(text, map)));
}

void op_multi_cat() {
  const int count = operand_list_count();
  const std::uint16_t* const list = pc;
  skip_operands(count);
  VAR& out = next_operand();
  const auto operand = [&](int i) -> VAR& { return *Vartab[list[i]]; };

  // Size the result in one pass; a null operand makes it null, before any warning is given.
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) {
    const VAR& v = operand(i);
    switch (v.type()) {
      case VarType::unassigned: break;
      case VarType::number:
      case VarType::integer: total += 25; break;
      case VarType::string: total += v.string().size(); break;
      case VarType::null: return store_null_result(out);
      default: fatal(msg::value_has_no_text, static_cast<int>(v.type()));
    }
  }
  const auto append = [&](std::string& buffer, int i) {
    const VAR& v = operand(i);
    if (v.type() == VarType::unassigned) return var_unassigned_warning(v, true);
    buffer += string_coercion(v).view();
  };

  // X = X : ...: append to X's own buffer, which keeps spare room, so that a loop building a
  // long string copies it once in all. X may appear again in the list: its original text is
  // the prefix of the buffer.
  if (count > 0 && &operand(0) == &out && out.is_string() && !out.string().empty()) {
    std::string& buffer = out.mutable_string();
    const std::size_t original = buffer.size();
    if (buffer.size() + total > buffer.capacity())
      buffer.reserve(std::max(buffer.size() + total, 2 * buffer.capacity()));
    for (int i = 1; i < count; ++i) {
      if (&operand(i) == &out) {
        buffer.append(buffer.data(), original);
      } else {
        append(buffer, i);
      }
    }
    out.remove_position() = 0;
    out.set_reuse(false);
    return;
  }
  bool out_is_input = false;
  for (int i = 0; i < count; ++i) out_is_input = out_is_input || &operand(i) == &out;
  if (!out_is_input) {
    std::string& buffer = output_buffer(out);
    buffer.reserve(total);
    for (int i = 0; i < count; ++i) append(buffer, i);
    return;
  }
  std::string result;
  result.reserve(total);
  for (int i = 0; i < count; ++i) append(result, i);
  store_text_result(out, std::move(result));
}

}  // namespace kestrune
