// The PROC commands that compute and move values: the integer stack of F;, MV, MVA and MVD, and
// the user exit U, which hands the buffers to a subroutine and takes them back.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/records/dynamic_array.h"
#include "command/proc/interpreter.h"
#include "device/print_channel.h"
#include "interp/code/gci.h"
#include "interp/machine/program.h"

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

// Where MV writes: the destination buffer's work copy; when the destination is a file buffer's
// item-id, the first comma moves on to a second work copy, of the file buffer's record.
class MoveTarget {
 public:
  explicit MoveTarget(const ProcRef& destination)
      : destination_(destination),
        file_(destination.kind == ProcRef::Kind::file
                  ? &proc_buffers.files[static_cast<std::size_t>(destination.file)]
                  : nullptr),
        to_id_(file_ != nullptr && destination.number == 0) {
    start_work();
  }

  MoveWork& current() { return on_record_ ? record_work_ : work_; }
  // At a comma: after the item-id come the record's fields.
  void comma() {
    if (!to_id_ || on_record_) return;
    on_record_ = true;
    record_work_.start(file_->record, 1);
  }
  // Puts the work copies back where they came from.
  void store() const {
    switch (destination_.kind) {
      case ProcRef::Kind::input: store_input(); return;
      case ProcRef::Kind::output: proc_buffers.current_output() = work_.text(); return;
      case ProcRef::Kind::file:
        if (to_id_) {
          file_->id = work_.text();
          if (on_record_) file_->record = record_work_.text();
        } else {
          file_->record = work_.text();
        }
        return;
      default: proc_ref_store(destination_, work_.text(), true); return;
    }
  }

 private:
  void start_work() {
    ProcBuffers& b = proc_buffers;
    switch (destination_.kind) {
      case ProcRef::Kind::input: work_.start(b.current_input(), destination_.number); break;
      case ProcRef::Kind::output: work_.start(b.current_output(), destination_.number); break;
      case ProcRef::Kind::file:
        if (to_id_)
          work_.start(file_->id, 1);
        else
          work_.start(file_->record, destination_.number);
        break;
      default: work_.start(STR(), 1); break;  // a select list's number names no field
    }
  }
  // The input buffer takes the work copy, its pointer set on the destination field.
  void store_input() const {
    ProcBuffers& b = proc_buffers;
    std::string& input = b.current_input();
    input = work_.text();
    std::size_t pointer = 0;
    for (int f = 1; f < destination_.number && pointer < input.size(); ++f) {
      const std::size_t mark = input.find(fm, pointer);
      pointer = mark == std::string::npos ? input.size() : mark + 1;
    }
    b.pointer = pointer;
  }

  ProcRef destination_;
  ProcFileBuffer* file_;
  bool to_id_;
  bool on_record_ = false;
  MoveWork work_;
  MoveWork record_work_;
};

// Reads MV's sources, separated by commas, into the target: quoted literals, references with
// their conversions, "_" to cut the field, and "*" to join the next source to the last or, after
// a comma, to repeat the last reference's following fields.
class MoveSources {
 public:
  MoveSources(ProcRun& run, STR sources, MoveTarget& target)
      : run_(run), sources_(sources), target_(target) {}

  void read() {
    while (at_ < sources_.size()) {
      const char c = sources_[at_];
      if (c == ',') {
        comma();
      } else if (c == '*') {
        star();
      } else {
        first_ = false;
        after_comma_ = false;
        source(c);
      }
    }
  }

 private:
  void comma() {
    if (after_comma_ && !first_) target_.current().skip_field();
    target_.comma();
    join_ = false;
    after_comma_ = true;
    first_ = false;
    ++at_;
  }
  void star() {
    ++at_;
    if (after_comma_ && last_ref_ && !first_)
      repeat_last();
    else
      join_ = true;
    after_comma_ = false;
  }
  // "*n" moves the n fields after the last reference's; "*" alone, all of them, and cuts.
  void repeat_last() {
    MoveWork& work = target_.current();
    std::size_t end = at_;
    while (end < sources_.size() && is_digit(sources_[end])) ++end;
    ProcRef next = *last_ref_;
    if (end > at_) {
      for (int k = STRtoi(sources_.substr(at_, end - at_)); k > 0; --k) {
        ++next.number;
        work.write(proc_ref_value(next).view(), false);
      }
    } else {
      while (next.number < fields_of(*last_ref_)) {
        ++next.number;
        work.write(proc_ref_value(next).view(), false);
      }
      work.cut();
    }
    at_ = end;
  }
  void source(char c) {
    if (c == '_') {
      target_.current().cut();
      ++at_;
    } else if (c == '"' || c == '\'' || c == '\\') {
      literal(c);
    } else if (is_ref_char(c)) {
      reference();
    } else {
      run_.invalid();
    }
  }
  void literal(char quote) {
    const std::size_t close = sources_.find(quote, at_ + 1);
    if (close == STR::npos) run_.invalid();
    target_.current().write(sources_.substr(at_ + 1, close - at_ - 1), join_);
    at_ = close + 1;
  }
  // A reference runs to the next separator; a conversion after it, to its closing mark.
  void reference() {
    std::size_t end = at_;
    while (end < sources_.size() && sources_[end] != ',' && sources_[end] != '*' && sources_[end] != ':' &&
           sources_[end] != ';')
      ++end;
    if (end < sources_.size() && (sources_[end] == ':' || sources_[end] == ';')) {
      const std::size_t close = sources_.find(sources_[end], end + 1);
      if (close == STR::npos) run_.invalid();
      end = close + 1;
    }
    const STR ref_text = sources_.substr(at_, end - at_);
    const std::size_t split = ref_text.find_first_of(":;");
    last_ref_ = proc_parse_ref(ref_text.substr(0, split));
    target_.current().write(proc_apply_conversion(ref_text).view(), join_);
    at_ = end;
  }

  ProcRun& run_;
  STR sources_;
  MoveTarget& target_;
  std::size_t at_ = 0;
  bool join_ = false;
  bool after_comma_ = true;
  bool first_ = true;
  std::optional<ProcRef> last_ref_;
};

std::size_t skip_blanks(STR text, std::size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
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
  std::size_t at = skip_blanks(after, 0);
  const std::size_t start = at;
  while (at < after.size() && !is_blank(after[at]) && after[at] != ',') ++at;
  const ProcRef destination = proc_parse_ref(after.substr(start, at - start));
  if (destination.kind == ProcRef::Kind::literal) fatal(msg::proc_move_literal);
  MoveTarget target(destination);
  MoveSources(*this, after.substr(skip_blanks(after, at)), target).read();
  target.store();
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
