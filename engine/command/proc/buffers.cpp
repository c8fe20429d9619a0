// The PROC buffers and the references into them: parameters at the buffer pointer, references
// with their conversions, and the operand of A, IF and GO.

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/records/dynamic_array.h"
#include "command/proc/interpreter.h"
#include "conv/codes/conversion.h"
#include "file/open/open.h"
#include "platform/segments/process_segment.h"
#include "record/select/select.h"

namespace kestrune {

ProcBuffers proc_buffers;
char proc_prompt = '?';

namespace {

constexpr int last_list = 10;
constexpr int last_file_buffer = 9;

bool is_quote(char c) { return c == '"' || c == '\'' || c == '\\'; }

// The number after a reference character: itself a reference, or plain digits.
int reference_number(STR text) {
  const ProcRef inner = proc_parse_ref(text);
  if (inner.kind == ProcRef::Kind::literal) return STRtoi(text);
  return STRtoi(proc_ref_value(inner).view());
}

// The start of field `n` (1-based) of `buffer`, field marks appended until it exists.
std::size_t field_start(std::string& buffer, int n) {
  std::size_t at = 0;
  for (int field = 1; field < n; ++field) {
    const std::size_t mark = buffer.find(static_cast<char>(proc_mark::field), at);
    if (mark == std::string::npos) {
      buffer.append(static_cast<std::size_t>(n - field), static_cast<char>(proc_mark::field));
      return buffer.size();
    }
    at = mark + 1;
  }
  return at;
}

void replace_field(std::string& buffer, int n, STR text) {
  const std::size_t start = field_start(buffer, std::max(n, 1));
  std::size_t end = buffer.find(static_cast<char>(proc_mark::field), start);
  if (end == std::string::npos) end = buffer.size();
  buffer.replace(start, end - start, text);
}

void store_list(int number, STR text) {
  SELLIST& list = Select[static_cast<std::size_t>(number)];
  SELclose(list);
  if (SELmake(list, list_kind::memory) != 0) mfatal(msg::sort_list_failed, errno);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at;
    while (end < text.size() && !(static_cast<unsigned char>(text[end]) >= proc_mark::subvalue &&
                                  static_cast<unsigned char>(text[end]) <= proc_mark::field))
      ++end;
    (void)SELappend(list, text.substr(at, end - at));
    at = end + 1;
  }
  (void)SELactivate(list);
}

}  // namespace

ProcRef proc_parse_ref(STR text) {
  ProcRef ref;
  ref.literal = text;
  if (text.empty() || !is_ref_char(text[0])) return ref;
  const STR after = text.substr(1);
  switch (text[0]) {
    case '%': ref.kind = ProcRef::Kind::input; break;
    case '#': ref.kind = ProcRef::Kind::output; break;
    case '!': ref.kind = ProcRef::Kind::list; break;
    default: ref.kind = ProcRef::Kind::file; break;
  }
  if (ref.kind == ProcRef::Kind::file && after.size() >= 2 && is_digit(after[0]) && after[1] == '.') {
    ref.file = after[0] - '0';
    if (ref.file < 1 || ref.file > last_file_buffer) fatal(msg::proc_file_buffer_number, ref.file);
    ref.number = reference_number(after.substr(2));
    return ref;
  }
  ref.number = reference_number(after);
  if (ref.kind == ProcRef::Kind::list && (ref.number < 0 || ref.number > last_list))
    fatal(msg::proc_list_number, ref.number);
  return ref;
}

ProcValue proc_ref_value(const ProcRef& ref) {
  ProcBuffers& b = proc_buffers;
  const auto field = [](STR buffer, int n) {
    const std::optional<STR> value = n > 0 ? dyn_xtract(buffer, n, 0, 0) : std::nullopt;
    return ProcValue::in_place(value ? *value : STR());
  };
  switch (ref.kind) {
    case ProcRef::Kind::literal: return ProcValue::in_place(ref.literal);
    case ProcRef::Kind::input: return field(b.current_input(), ref.number);
    case ProcRef::Kind::output: return field(b.current_output(), ref.number);
    case ProcRef::Kind::file: {
      const ProcFileBuffer& buffer = b.files[static_cast<std::size_t>(ref.file)];
      if (ref.number == 0) return ProcValue::in_place(buffer.id);
      return field(buffer.record, ref.number);
    }
    case ProcRef::Kind::list: {
      std::string id;
      if (readnext(Select[static_cast<std::size_t>(ref.number)], id) != 0) id.clear();
      return ProcValue::owned(std::move(id));
    }
  }
  return {};
}

std::string proc_normalise(STR text, bool quotes) {
  std::size_t start = 0, end = text.size();
  while (start < end && is_blank(text[start])) ++start;
  while (end > start && is_blank(text[end - 1])) --end;
  std::string out;
  out.reserve(end - start);
  char open = 0;
  bool in_blanks = false;
  for (std::size_t i = start; i < end; ++i) {
    const char c = text[i];
    if (open != 0) {
      out += c;
      if (c == open) open = 0;
      continue;
    }
    if (is_blank(c)) {
      if (!in_blanks) out += static_cast<char>(proc_mark::field);
      in_blanks = true;
      continue;
    }
    in_blanks = false;
    if (quotes && is_quote(c)) open = c;
    out += c;
  }
  return out;
}

void proc_ref_store(const ProcRef& ref, STR text, bool raw) {
  std::string value = raw ? std::string(text) : proc_normalise(text, false);
  ProcBuffers& b = proc_buffers;
  switch (ref.kind) {
    case ProcRef::Kind::literal: fatal(msg::proc_store_literal);
    case ProcRef::Kind::input: {
      std::string& buffer = b.current_input();
      replace_field(buffer, ref.number, value);
      b.pointer = field_start(buffer, std::max(ref.number, 1));
      return;
    }
    case ProcRef::Kind::output: replace_field(b.current_output(), ref.number, value); return;
    case ProcRef::Kind::file: {
      ProcFileBuffer& buffer = b.files[static_cast<std::size_t>(ref.file)];
      if (ref.number == 0)
        buffer.id = std::move(value);
      else
        replace_field(buffer.record, ref.number, value);
      return;
    }
    case ProcRef::Kind::list: store_list(ref.number, value); return;
  }
}

ProcValue proc_apply_conversion(STR text) {
  const std::size_t split = text.find_first_of(":;");
  if (split == STR::npos) return proc_ref_value(proc_parse_ref(text));
  const char separator = text[split];
  STR code = text.substr(split + 1);
  if (!code.empty() && code.back() == separator) code.remove_suffix(1);
  const ProcValue value = proc_ref_value(proc_parse_ref(text.substr(0, split)));
  Converted converted = separator == ':' ? oconv(value.view(), code) : iconv(value.view(), code);
  return ProcValue::owned(std::move(converted.text));
}

ProcValue proc_resolve_text(STR text) {
  std::size_t at = 0;
  while (at < text.size() && is_ref_char(text[at])) {
    const bool file = text[at] == '&';
    ++at;
    if (file && at + 1 < text.size() && is_digit(text[at]) && text[at + 1] == '.') at += 2;
  }
  if (at == 0) return ProcValue::in_place(text);
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  while (at < text.size() && is_digit(text[at])) ++at;
  if (at < text.size() && text[at] != ':' && text[at] != ';') return ProcValue::in_place(text);
  return proc_apply_conversion(text);
}

STR proc_bp_value() {
  ProcBuffers& b = proc_buffers;
  const std::string& buffer = b.current_input();
  const std::size_t start = std::min(b.pointer, buffer.size());
  std::size_t end = start;
  while (end < buffer.size() && !b.ends(buffer[end])) ++end;
  return STR(buffer).substr(start, end - start);
}

void proc_bp_replace(STR text, bool raw, bool remove) {
  ProcBuffers& b = proc_buffers;
  std::string& buffer = b.current_input();
  b.pointer = std::min(b.pointer, buffer.size());
  const std::size_t start = b.pointer;
  const std::size_t length = proc_bp_value().size();
  const char fm = static_cast<char>(proc_mark::field);
  if (remove) {
    const std::size_t end = start + length;
    if (end < buffer.size() && (start == 0 || buffer[start - 1] == fm)) {
      buffer.erase(start, length + 1);
    } else if (end >= buffer.size() && start > 0 && buffer[start - 1] == fm) {
      buffer.erase(start - 1, length + 1);
      b.pointer = start - 1;
    } else {
      buffer.erase(start, length);
    }
    return;
  }
  const std::string value = raw ? std::string(text) : proc_normalise(text, true);
  if (start == buffer.size() && !buffer.empty() && buffer.back() != fm) {
    buffer += fm;
    b.pointer = buffer.size();
    buffer += value;
    return;
  }
  buffer.replace(start, length, value);
}

ProcValue proc_a_spec(STR operand, char& surround) {
  ProcBuffers& b = proc_buffers;
  surround = static_cast<char>(proc_mark::field);
  if (!operand.empty() && !b.ends(operand[0]) && !is_digit(operand[0]) && operand[0] != '(' &&
      operand[0] != ',') {
    surround = operand[0];
    operand.remove_prefix(1);
  }
  const auto number_end = [&](STR text) {
    std::size_t at = 0;
    while (at < text.size() && !b.ends(text[at]) &&
           !(b.pqn && static_cast<unsigned char>(text[at]) == proc_mark::subvalue))
      ++at;
    return text.substr(0, at);
  };
  const auto cut = [](STR value, std::optional<int> most) {
    if (most && *most >= 0 && value.size() > static_cast<std::size_t>(*most))
      value = value.substr(0, static_cast<std::size_t>(*most));
    return value;
  };
  const std::string& buffer = b.current_input();
  if (operand.empty() || operand[0] == ',') {
    std::optional<int> most;
    if (!operand.empty()) most = STRtoi(number_end(operand.substr(1)));
    return ProcValue::in_place(cut(proc_bp_value(), most));
  }
  if (is_digit(operand[0])) {
    const int n = STRtoi(operand);
    std::optional<int> most;
    const std::size_t comma = operand.find(',');
    if (comma != STR::npos) most = STRtoi(number_end(operand.substr(comma + 1)));
    const std::optional<STR> value = n > 0 ? dyn_xtract(buffer, n, 0, 0) : std::nullopt;
    return ProcValue::in_place(cut(value ? *value : STR(), most));
  }
  if (operand[0] == '(') {
    STR inside = number_end(operand.substr(1));
    if (const std::size_t close = inside.find(')'); close != STR::npos) inside = inside.substr(0, close);
    const std::size_t comma = inside.find(',');
    const STR first = inside.substr(0, comma);
    std::size_t from = first.empty() ? std::min(b.pointer, buffer.size())
                                     : static_cast<std::size_t>(std::max(STRtoi(first), 1) - 1);
    int most = 999999;
    if (comma != STR::npos) most = STRtoi(inside.substr(comma + 1));
    if (from >= buffer.size()) return ProcValue::in_place(STR());
    STR value = STR(buffer).substr(from);
    if (shm_config().proc_afields == 0) {
      if (!value.empty() && static_cast<unsigned char>(value[0]) >= proc_mark::subvalue)
        value.remove_prefix(1);
      const std::size_t mark = value.find(static_cast<char>(proc_mark::field));
      if (mark != STR::npos) value = value.substr(0, mark);
    }
    return ProcValue::in_place(cut(value, most));
  }
  return ProcValue::in_place(STR());
}

void proc_fresh_output() {
  ProcBuffers& b = proc_buffers;
  b.output[0].clear();
  b.output[1].clear();
  b.output_selector = 0;
  b.quote = {};
}

}  // namespace kestrune
