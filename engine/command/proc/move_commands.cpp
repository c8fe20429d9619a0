// The PROC commands that compute and move values: the integer stack of F;, MV, MVA and MVD, and
// the user exit U, which hands the buffers to a subroutine and takes them back.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/dynamic_array.h"
#include "base/fatal.h"
#include "base/msg.h"
#include "base/number.h"
#include "command/proc/interpreter.h"
#include "device/print_channel.h"
#include "interp/gci.h"
#include "interp/program.h"

namespace kestrune {

namespace {

constexpr char fm = static_cast<char>(proc_mark::field);
constexpr std::size_t stack_limit = 128;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool in_32_bits(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() &&
         value <= std::numeric_limits<std::int32_t>::max();
}

// The work copy of MV, with a field mark in front so that "just before field n" is a mark.
class MoveWork {
 public:
  void start(STR text, int field) {
    work_.assign(1, fm);
    work_.append(text);
    position_ = 0;
    for (int f = 1; f < field; ++f) {
      std::size_t next = work_.find(fm, position_ + 1);
      if (next == std::string::npos) {
        work_ += fm;
        next = work_.size() - 1;
      }
      position_ = next;
    }
  }
  void write(STR value, bool join) {
    if (join) {
      work_.insert(position_, value);
      position_ += value.size();
      return;
    }
    std::size_t mark = work_.find(fm, position_);
    if (mark == std::string::npos) {
      work_ += fm;
      mark = work_.size() - 1;
    }
    std::size_t end = work_.find(fm, mark + 1);
    if (end == std::string::npos) end = work_.size();
    work_.replace(mark + 1, end - mark - 1, value);
    position_ = mark + 1 + value.size();
  }
  void skip_field() {
    std::size_t mark = work_.find(fm, position_);
    if (mark == std::string::npos) {
      work_ += fm;
      mark = work_.size() - 1;
    }
    position_ = mark + 1;
  }
  void cut() { work_.resize(position_); }
  std::string text() const { return work_.substr(1); }

 private:
  std::string work_;
  std::size_t position_ = 0;
};

// The number of fields a reference's buffer holds.
int fields_of(const ProcRef& ref) {
  ProcBuffers& b = proc_buffers;
  STR buffer;
  switch (ref.kind) {
    case ProcRef::Kind::input: buffer = b.current_input(); break;
    case ProcRef::Kind::output: buffer = b.current_output(); break;
    case ProcRef::Kind::file: buffer = b.files[static_cast<std::size_t>(ref.file)].record; break;
    default: return 0;
  }
  if (buffer.empty()) return 0;
  return static_cast<int>(std::count(buffer.begin(), buffer.end(), fm)) + 1;
}

}  // namespace

void ProcRun::cmd_stack(const ProcCommand&, STR after) {
  std::vector<std::int32_t> stack;
  const auto push = [&](std::int64_t value) {
    if (stack.size() >= stack_limit || !in_32_bits(value)) invalid();
    stack.push_back(static_cast<std::int32_t>(value));
  };
  const auto pop = [&] {
    if (stack.empty()) invalid();
    const std::int32_t top = stack.back();
    stack.pop_back();
    return std::int64_t{top};
  };
  for (;;) {
    const std::size_t split = after.find(';');
    const STR element = after.substr(0, split);
    if (element.empty()) invalid();
    const char c = upper(element[0]);
    if (is_ref_char(c)) {
      push(STRtoint_prefix(proc_apply_conversion(element).view()));
    } else if (is_digit(c)) {
      push(STRtoi(element));
    } else if (c == 'C') {
      push(STRtoi(element.substr(1)));
    } else if (element.size() == 1 && (c == '+' || c == '-' || c == '*' || c == '/' || c == 'R')) {
      const std::int64_t top = pop();
      const std::int64_t second = pop();
      if ((c == '/' || c == 'R') && top == 0) invalid();
      switch (c) {
        case '+': push(second + top); break;
        case '-': push(second - top); break;
        case '*': push(second * top); break;
        case '/': push(second / top); break;
        default: push(second % top); break;
      }
    } else if (element == "{") {
      if (stack.size() < 2) invalid();
      std::swap(stack[stack.size() - 1], stack[stack.size() - 2]);
    } else if (c == '?' && element.size() > 1) {
      const std::string digits(zeitoa(static_cast<std::int32_t>(pop())).view());
      if (upper(element[1]) == 'P' && element.size() == 2)
        proc_bp_replace(digits, true, false);
      else if (is_ref_char(element[1]))
        proc_ref_store(proc_parse_ref(element.substr(1)), digits, true);
      else
        invalid();
    } else {
      invalid();
    }
    if (split == STR::npos) return;
    after.remove_prefix(split + 1);
  }
}

void ProcRun::cmd_multivalue(const ProcCommand&, STR after, bool add) {
  std::size_t at = 0;
  while (at < after.size() && is_blank(after[at])) ++at;
  const std::size_t start = at;
  while (at < after.size() && !is_blank(after[at])) ++at;
  const STR ref_text = after.substr(start, at - start);
  while (at < after.size() && is_blank(after[at])) ++at;
  if (ref_text.empty() || !is_ref_char(ref_text[0])) invalid();
  const ProcRef ref = proc_parse_ref(ref_text);
  const std::string value(proc_resolve_text(after.substr(at)).view());
  std::string current(proc_ref_value(ref).view());
  int position = 0;
  const bool found = locate(value, current, 1, 1, 0, "AL", position);
  if (add && !found) {
    dyn_insert(current, 1, position, 0, value);
  } else if (!add && found) {
    dyn_delete(current, 1, position, 0);
  } else {
    return;
  }
  proc_ref_store(ref, current, true);
}

void ProcRun::cmd_move(const ProcCommand&, STR after) {
  ProcBuffers& b = proc_buffers;
  std::size_t at = 0;
  while (at < after.size() && is_blank(after[at])) ++at;
  const std::size_t start = at;
  while (at < after.size() && !is_blank(after[at]) && after[at] != ',') ++at;
  const STR dest_text = after.substr(start, at - start);
  const ProcRef dest = proc_parse_ref(dest_text);
  if (dest.kind == ProcRef::Kind::literal) fatal(msg::proc_move_literal);
  while (at < after.size() && is_blank(after[at])) ++at;
  const STR sources = after.substr(at);

  const bool to_id = dest.kind == ProcRef::Kind::file && dest.number == 0;
  ProcFileBuffer* file =
      dest.kind == ProcRef::Kind::file ? &b.files[static_cast<std::size_t>(dest.file)] : nullptr;
  MoveWork work;
  MoveWork record_work;
  bool on_record = false;
  switch (dest.kind) {
    case ProcRef::Kind::input: work.start(b.current_input(), dest.number); break;
    case ProcRef::Kind::output: work.start(b.current_output(), dest.number); break;
    case ProcRef::Kind::file:
      if (to_id)
        work.start(file->id, 1);
      else
        work.start(file->record, dest.number);
      break;
    default: work.start(STR(), 1); break;  // a select list's number names no field
  }
  MoveWork* current = &work;

  bool join = false;
  bool after_comma = true;
  bool first = true;
  std::optional<ProcRef> last_ref;
  std::size_t i = 0;
  while (i < sources.size()) {
    const char c = sources[i];
    if (c == ',') {
      if (after_comma && !first) current->skip_field();
      if (to_id && !on_record) {
        on_record = true;
        record_work.start(file->record, 1);
        current = &record_work;
      }
      join = false;
      after_comma = true;
      first = false;
      ++i;
      continue;
    }
    if (c == '*') {
      ++i;
      if (after_comma && last_ref && !first) {
        std::size_t end = i;
        while (end < sources.size() && is_digit(sources[end])) ++end;
        ProcRef next = *last_ref;
        if (end > i) {
          for (int k = STRtoi(sources.substr(i, end - i)); k > 0; --k) {
            ++next.number;
            current->write(proc_ref_value(next).view(), false);
          }
        } else {
          while (next.number < fields_of(*last_ref)) {
            ++next.number;
            current->write(proc_ref_value(next).view(), false);
          }
          current->cut();
        }
        i = end;
      } else {
        join = true;
      }
      after_comma = false;
      continue;
    }
    first = false;
    after_comma = false;
    if (c == '_') {
      current->cut();
      ++i;
    } else if (c == '"' || c == '\'' || c == '\\') {
      const std::size_t close = sources.find(c, i + 1);
      if (close == STR::npos) invalid();
      current->write(sources.substr(i + 1, close - i - 1), join);
      i = close + 1;
    } else if (is_ref_char(c)) {
      std::size_t end = i;
      while (end < sources.size() && sources[end] != ',' && sources[end] != '*' && sources[end] != ':' &&
             sources[end] != ';')
        ++end;
      if (end < sources.size() && (sources[end] == ':' || sources[end] == ';')) {
        const std::size_t close = sources.find(sources[end], end + 1);
        if (close == STR::npos) invalid();
        end = close + 1;
      }
      const STR ref_text = sources.substr(i, end - i);
      const std::size_t split = ref_text.find_first_of(":;");
      last_ref = proc_parse_ref(ref_text.substr(0, split));
      current->write(proc_apply_conversion(ref_text).view(), join);
      i = end;
    } else {
      invalid();
    }
  }

  switch (dest.kind) {
    case ProcRef::Kind::input: {
      std::string& input = b.current_input();
      input = work.text();
      std::size_t pointer = 0;
      for (int f = 1; f < dest.number && pointer < input.size(); ++f) {
        const std::size_t mark = input.find(fm, pointer);
        pointer = mark == std::string::npos ? input.size() : mark + 1;
      }
      b.pointer = pointer;
      return;
    }
    case ProcRef::Kind::output: b.current_output() = work.text(); return;
    case ProcRef::Kind::file:
      if (to_id) {
        file->id = work.text();
        if (on_record) file->record = record_work.text();
      } else {
        file->record = work.text();
      }
      return;
    default: proc_ref_store(dest, work.text(), true); return;
  }
}

void ProcRun::cmd_u(const ProcCommand& command) {
  ProcBuffers& b = proc_buffers;
  const std::string name = "$" + std::string(rest(command, 1));
  ProgramRef program;
  int kind = 0;
  if (loadsub(name, std::nullopt, program, kind) != 0) fatal(msg::subroutine_not_loaded, name);
  std::array<VAR, 8> values;
  values[0].store_string(STR(text_));
  values[0].remove_position() = std::min(command.end + 1, text_.size());
  values[1].store_integer(b.input_selector);
  values[2].store_string(std::move(b.input[0]));
  values[3].store_string(std::move(b.input[1]));
  values[4].store_integer(static_cast<std::int32_t>(b.pointer));
  values[5].store_integer(b.output_selector);
  values[6].store_string(std::move(b.output[0]));
  values[7].store_string(std::move(b.output[1]));
  std::array<VAR*, 8> arguments{};
  for (std::size_t i = 0; i < values.size(); ++i) arguments[i] = &values[i];
  std::optional<std::string> handed_back;
  if (kind == 2) {
    (void)callgci(findgci(name), arguments);
  } else {
    (void)execute(program, 0, &handed_back, arguments, false);
    unloadprog(program);
  }
  if (Pctrl[0].unit) Pctrl[0].unit->flags &= ~(pu::paging | pu::pause);
  if (handed_back) fatal(msg::proc_exit_sentence);
  const auto text_of = [](const VAR& value) { return str_load(value).take(); };
  const std::size_t offset = values[0].remove_position();
  replace_text(text_of(values[0]));
  b.input[0] = text_of(values[2]);
  b.input[1] = text_of(values[3]);
  b.output[0] = text_of(values[6]);
  b.output[1] = text_of(values[7]);
  const auto number_of = [](const VAR& value) { return static_cast<std::int64_t>(num_load(value)); };
  const std::int64_t input_selector = number_of(values[1]);
  const std::int64_t output_selector = number_of(values[5]);
  const std::int64_t pointer = number_of(values[4]);
  // A subroutine that hands back what no buffer can mean makes the line an invalid command.
  if ((input_selector != 0 && input_selector != 1) || (output_selector != 0 && output_selector != 1))
    invalid();
  b.input_selector = static_cast<int>(input_selector);
  b.output_selector = static_cast<int>(output_selector);
  if (pointer < 0 || static_cast<std::size_t>(pointer) > b.current_input().size() || offset > text_.size())
    invalid();
  b.pointer = static_cast<std::size_t>(pointer);
  std::size_t at = offset;
  while (at < text_.size() && is_digit(text_[at])) ++at;
  continue_at(at);
}

}  // namespace kestrune
