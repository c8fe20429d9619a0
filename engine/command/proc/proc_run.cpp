// The PROC interpreter: the run of one PROC text, line by line, with its labels, the end that
// runs the assembled sentence, transfers to another PROC and the state kept aside for an outer
// PROC.
//
// A PROC started by the command executor moves the process's buffers into a save record and
// starts with fresh ones; every way out closes its file buffers and puts the saved ones back.
// A PROC called with return shares its caller's buffers. A sentence run by the PROC that leads
// to another PROC at the same execution level is a transfer: the executor unwinds with 50007
// and the PROC that ran the sentence takes the new record over, so chains of PROCs do not nest.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/process/critical.h"
#include "base/values/at_variables.h"
#include "builtins/runtime_host.h"
#include "command/command.h"
#include "command/dispatch.h"
#include "command/proc/interpreter.h"
#include "command/proc/proc.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "file/open/open.h"

namespace kestrune {

namespace {

constexpr std::uint32_t terminal_flags = pu::paging | pu::pause;
// What a PROC started by the command executor keeps of the state it found.
struct ProcSave {
  ProcBuffers buffers;
  int level = 0;
  std::uint32_t terminal = 0;
  bool running_sentence = false;  // the PROC of this record is running a sentence now
};

std::vector<std::unique_ptr<ProcSave>> saves;
std::optional<std::string> transfer_record;
std::optional<std::string> transfer_sentence;

std::uint32_t& terminal_word() {
  static std::uint32_t none = 0;
  return Pctrl[0].unit ? Pctrl[0].unit->flags : none;
}

void clear_terminal_flags() { terminal_word() &= ~terminal_flags; }

void close_file_buffers(ProcBuffers& buffers) {
  for (ProcFileBuffer& buffer : buffers.files) buffer.file.close();
}

void enter_new_level() {
  auto save = std::make_unique<ProcSave>();
  save->buffers = std::move(proc_buffers);
  save->level = command_level();
  save->terminal = terminal_word() & terminal_flags;
  clear_terminal_flags();
  proc_buffers = ProcBuffers{};
  proc_buffers.input[0].reserve(512);
  proc_buffers.input[1].reserve(512);
  proc_buffers.output[0].reserve(1024);
  proc_buffers.output[1].reserve(1024);
  const LoadedText sentence = str_load(ATvar[at::sentence]);
  proc_buffer_insert(proc_buffers.input[0], sentence.view());
  saves.push_back(std::move(save));
}

void leave_new_level() {
  close_file_buffers(proc_buffers);
  std::unique_ptr<ProcSave> save = std::move(saves.back());
  saves.pop_back();
  proc_buffers = std::move(save->buffers);
  terminal_word() = (terminal_word() & ~terminal_flags) | save->terminal;
  proc_prompt = '?';
}

bool pqn_record(STR record) {
  const std::size_t end = std::min(record.find(static_cast<char>(proc_mark::field)), record.size());
  return end >= 3 && (record[2] == 'N' || record[2] == 'n');
}

// Marks the running PROC as running a sentence, so that a PROC it leads to is a transfer.
class SentenceRunning {
 public:
  SentenceRunning() : save_(saves.empty() ? nullptr : saves.back().get()) {
    if (save_) previous_ = std::exchange(save_->running_sentence, true);
  }
  ~SentenceRunning() {
    if (save_) save_->running_sentence = previous_;
  }
  SentenceRunning(const SentenceRunning&) = delete;
  SentenceRunning& operator=(const SentenceRunning&) = delete;

 private:
  ProcSave* save_;
  bool previous_ = false;
};

}  // namespace

void proc_fatal_label(STR label) { fatal(msg::proc_label_missing, label); }

void ProcLabels::build(STR text, bool pqn) {
  first_.clear();
  const auto line_mark = [pqn](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= proc_mark::field || (pqn && b == proc_mark::subvalue);
  };
  std::size_t at = 0;
  while (at < text.size() && !line_mark(text[at])) ++at;  // the PQ line
  while (at < text.size()) {
    ++at;
    while (at < text.size() && is_blank(text[at])) ++at;
    const std::size_t digits = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    if (at > digits) first_.try_emplace(STRtoi(text.substr(digits, at - digits)), at);
    while (at < text.size() && !line_mark(text[at])) ++at;
  }
  built_ = true;
}

std::optional<std::size_t> ProcLabels::find(std::int32_t label) const {
  const auto it = first_.find(label);
  if (it == first_.end()) return std::nullopt;
  return it->second;
}

STR ProcRun::rest(const ProcCommand& command, std::size_t skip) const {
  const std::size_t from = std::min(command.start + skip, command.end);
  return STR(text_).substr(from, command.end - from);
}

std::size_t ProcRun::line_end(std::size_t from) const {
  const ProcBuffers& b = proc_buffers;
  const std::size_t size = text_.size();
  const char* bytes = text_.data();
  for (std::size_t at = from; at < size; ++at) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    if (c >= b.separator || (b.pqn && c == proc_mark::subvalue)) return at;
  }
  return size;
}

// Moves to the next line that holds a command; false at the end of the text.
bool ProcRun::advance() {
  ProcBuffers& b = proc_buffers;
  for (;;) {
    const std::size_t end = line_end(position_);
    if (end >= text_.size()) return false;
    position_ = end + 1;
    if (b.separator == proc_mark::value) {
      // One value of a multivalued line has run: the rest of its field is passed by. The last
      // value ends at the line's own mark, so the next line is already reached.
      b.separator = proc_mark::field;
      if (static_cast<unsigned char>(text_[end]) == proc_mark::value) {
        position_ = line_end(position_);
        continue;
      }
    }
    while (position_ < text_.size() && is_digit(text_[position_])) ++position_;
    while (position_ < text_.size() && is_blank(text_[position_])) ++position_;
    if (line_end(position_) != position_) {
      alternative = 0;
      return true;
    }
  }
}

// A label is the number its text begins with: a text that is no number is label 0.
void ProcRun::go_to_label(STR label) {
  ProcBuffers& b = proc_buffers;
  if (!labels_.built()) labels_.build(text_, b.pqn);
  const std::optional<std::size_t> found = labels_.find(STRtoi(label));
  if (!found) proc_fatal_label(label);
  b.separator = proc_mark::field;
  continue_at(*found);
}

void ProcRun::go_to_line_after(std::size_t position) {
  position_ = position;
  resume_ = false;
}

void ProcRun::skip_lines(int count) {
  for (int i = 0; i < count; ++i) {
    position_ = line_end(position_);
    if (position_ >= text_.size()) return;
    ++position_;
  }
}

void ProcRun::replace_text(std::string text) {
  text_ = std::move(text);
  proc_buffers.pqn = pqn_record(text_);
  labels_.clear();
}

void ProcRun::invalid() {
  (void)warning(msg::proc_invalid_command);
  const std::size_t end = line_end(command_start_);
  Pprint(0, STR(text_).substr(command_start_, end - command_start_));
  Pcrlf(0);
  fatal_error(-1);
}

void ProcRun::run_sentence(std::string& sentence, bool record) {
  const SentenceRunning running;
  try {
    Layer layer(LayerKind::proc);
    clexec(sentence, record ? ClexecMode::record : ClexecMode::sentence);
  } catch (const FatalUnwind& unwind) {
    clear_terminal_flags();
    if (unwind.status == unwind_code::normal_end) return;
    if (unwind.status == unwind_code::keep_level && transfer_record) throw;
    (void)DATAclear();
    throw;
  }
  clear_terminal_flags();
}

void ProcRun::run_output() {
  const ProcBuffers& b = proc_buffers;
  if (!b.output[1].empty()) {
    std::string stacked = b.output[1];
    if (stacked.back() == '\n') stacked.pop_back();
    DATAadd(stacked);
  }
  std::string sentence = b.output[0];
  run_sentence(sentence, false);
}

// The end of the text: the assembled sentence runs, its stacked input first on the DATA stack.
void ProcRun::finish() {
  ProcBuffers& b = proc_buffers;
  if (b.output[0].empty()) return;
  for (std::string& buffer : b.output)
    for (char& c : buffer)
      if (static_cast<unsigned char>(c) == proc_mark::field) c = ' ';
  run_output();
  (void)DATAclear();
  proc_fresh_output();
  b.pointer = 0;
}

void ProcRun::dispatch(const ProcCommand& command) {
  using Handler = void (ProcRun::*)(const ProcCommand&);
  struct Row {
    char letter;
    Handler handler;
  };
  static constexpr Row rows[] = {
      {'(', &ProcRun::cmd_transfer}, {'+', &ProcRun::cmd_plus}, {'-', &ProcRun::cmd_minus},
      {'A', &ProcRun::cmd_a},        {'B', &ProcRun::cmd_b},    {'C', nullptr},
      {'D', &ProcRun::cmd_d},        {'F', &ProcRun::cmd_f},    {'G', &ProcRun::cmd_g},
      {'H', &ProcRun::cmd_h},        {'I', &ProcRun::cmd_i},    {'L', &ProcRun::cmd_l},
      {'M', &ProcRun::cmd_m},        {'O', &ProcRun::cmd_o},    {'P', &ProcRun::cmd_p},
      {'Q', &ProcRun::cmd_q},        {'R', &ProcRun::cmd_r},    {'S', &ProcRun::cmd_s},
      {'T', &ProcRun::cmd_t},        {'U', &ProcRun::cmd_u},    {'X', &ProcRun::cmd_x},
      {'[', &ProcRun::cmd_call},
  };
  char letter = text_[command.start];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  for (const Row& row : rows) {
    if (row.letter != letter) continue;
    if (row.handler) (this->*row.handler)(command);  // C is a comment
    return;
  }
  invalid();
}

int ProcRun::run(int start_label) {
  ProcBuffers& b = proc_buffers;
  b.pqn = pqn_record(text_);
  if (start_label >= 0) {
    go_to_label(zeitoa(start_label));
  } else {
    position_ = 0;
  }
  while (!ended_) {
    if (ntiflags && ntiflags->load(std::memory_order_relaxed) != 0) Ikill();
    if (resume_) {
      resume_ = false;
      while (position_ < text_.size() && is_blank(text_[position_])) ++position_;
      if (line_end(position_) == position_) continue;
    } else if (!advance()) {
      finish();
      break;
    }
    command_start_ = position_;
    const ProcCommand command{position_, line_end(position_)};
    if (b.trace) {
      Pprint(0, STR(text_).substr(command.start, command.end - command.start));
      Pcrlf(0);
    }
    position_ = command.end;
    dispatch(command);
  }
  return return_value;
}

int proc_run(std::string& proc_text, std::string& sentence, std::optional<std::string>& next_record,
             bool new_level, int start_label) {
  static int depth = 0;
  next_record.reset();
  if (new_level) enter_new_level();
  ProcRun run(proc_text, sentence, next_record, depth);
  int result = 0;
  std::optional<int> unwound;
  ++depth;
  try {
    Layer layer(LayerKind::proc);
    result = run.run(start_label);
  } catch (const FatalUnwind& unwind) {
    unwound = unwind.status;
  }
  --depth;
  bool pass_transfer = false;
  if (unwound && *unwound == unwind_code::keep_level && transfer_record) {
    if (saves.size() >= 2 && saves[saves.size() - 1]->level == saves[saves.size() - 2]->level) {
      pass_transfer = true;
    } else {
      next_record = std::move(*transfer_record);
      sentence = std::move(*transfer_sentence);
      transfer_record.reset();
      transfer_sentence.reset();
      unwound.reset();
    }
  }
  if (new_level) leave_new_level();
  if (pass_transfer) fatal_error(unwind_code::keep_level);
  if (unwound && *unwound != 0 && *unwound != unwind_code::normal_end) {
    if (new_level && *unwound != unwind_code::keep_level && *unwound != proc_quit_code) set_return_code(-1);
    fatal_error(*unwound);
  }
  return result;
}

bool proc_transfer_due() {
  return !saves.empty() && saves.back()->running_sentence && saves.back()->level == command_level();
}

void proc_transfer(STR record, STR sentence) {
  transfer_record = std::string(record);
  transfer_sentence = std::string(sentence);
  fatal_error(unwind_code::keep_level);
}

void proc_open_files(const std::function<bool(const FDESC&)>& visit) {
  const auto buffers_files = [&](const ProcBuffers& buffers) {
    for (const ProcFileBuffer& buffer : buffers.files)
      if (buffer.file && !visit(*buffer.file)) return false;
    return true;
  };
  // The running PROC's buffers are the process's own; each save holds those of the level below.
  for (const std::unique_ptr<ProcSave>& save : saves)
    if (!buffers_files(save->buffers)) return;
  if (!saves.empty()) (void)buffers_files(proc_buffers);
}

ProcInput proc_input() {
  if (saves.empty()) return {};
  return {&proc_buffers.input[0], &proc_buffers.input_selector, proc_buffers.pqn};
}

}  // namespace kestrune
