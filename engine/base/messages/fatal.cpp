#include "base/messages/fatal.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/messages/catalogue.h"
#include "base/messages/error_log.h"
#include "base/messages/layer.h"
#include "base/messages/startup_texts.h"
#include "base/msg.h"
#include "base/process/process_hooks.h"
#include "os/shared/shared.h"

namespace kestrune {

int Warnmode = 0;
int last_message = 0;
bool on_error_armed = false;
int on_error_code = 0;
int _currentPid = -1;

namespace {

constexpr std::size_t catalogue_fault_texts = 7;

// The fault texts of a catalogue record: a field each, value marks ending their lines.
std::vector<std::string> fault_texts_of(STR record) {
  std::vector<std::string> texts = record_fields(record);
  for (std::string& text : texts) std::replace(text.begin(), text.end(), mark::value, '\n');
  return texts;
}

std::array<std::string, 8> built_in_fault_texts() {
  std::array<std::string, 8> texts;
  const std::vector<std::string> fields = fault_texts_of(msg::fault_texts.text);
  std::copy_n(fields.begin(), std::min(fields.size(), texts.size()), texts.begin());
  return texts;
}

}  // namespace

std::array<std::string, 8> fault_text = built_in_fault_texts();

namespace {

// Marks in the process flags what is being printed, for the print channels' error capture. The
// mark goes when printing ends, also when a signal delivered meanwhile unwinds it.
class PrintingMark {
 public:
  explicit PrintingMark(std::int32_t doing) : doing_(doing) {
    process_hooks().print_flags().fetch_or(doing | print_flag::new_error);
  }
  ~PrintingMark() { process_hooks().print_flags().fetch_and(~doing_); }
  PrintingMark(const PrintingMark&) = delete;
  PrintingMark& operator=(const PrintingMark&) = delete;

 private:
  std::int32_t doing_;
};

// The closing lines of sentences, which the engine raises as warnings: what a sentence did, not
// what went wrong. The error log keeps its slots for the rest.
constexpr const Message* sentence_results[] = {
    &msg::query_row_inserted,          &msg::query_rows_inserted,
    &msg::query_row_deleted,           &msg::query_rows_deleted,
    &msg::query_row_updated,           &msg::query_rows_updated,
    &msg::query_records_summed,        &msg::query_records_listed,
    &msg::query_records_counted,       &msg::query_records_summed_values,
    &msg::query_records_listed_values, &msg::query_sampled_summed_values,
    &msg::query_sampled_listed_values, &msg::query_sampled_summed,
    &msg::query_sampled_listed,        &msg::list_selected,
};

bool is_sentence_result(const Message& message) {
  return std::any_of(std::begin(sentence_results), std::end(sentence_results),
                     [&](const Message* result) { return result->number == message.number; });
}

int print_raised(const Message& message, std::span<const MessageArg> args, bool is_fatal) {
  errlog_pending = is_fatal || !is_sentence_result(message);
  const PrintingMark mark(is_fatal ? print_flag::fatal : print_flag::warning);
  if (!message.prefix.empty()) return print_startup_message(0, message, args);
  const Layer* layer = Layer::innermost();
  const MessagePrinter printer =
      layer ? (is_fatal ? layer->fatal_printer() : layer->warn_printer()) : printmsg_core;
  return printer(0, message.number, args);
}

// Everything a fatal error does before it unwinds. Returns normally only when it must unwind.
void begin_fatal(const Message& message, std::span<const MessageArg> args) {
  const int number = message.number;
  ProcessHooks& hooks = process_hooks();
  if (on_error_armed && !hooks.transaction_active()) {
    on_error_code = number;
    throw OnErrorTrap{number};
  }
  hooks.clear_current_operands();
  last_message = number;
  hooks.mark_command_failed();
  Warnmode &= 2;
  (void)print_raised(message, args, true);
  hooks.fatal_error_reported();
}

[[noreturn]] void unwind(int status, bool store_exit_status) {
  if (Layer::innermost()) throw FatalUnwind{status};
  ProcessHooks& hooks = process_hooks();
  if (store_exit_status) hooks.set_exit_status(status);
  hooks.fin(-1);
}

// Writes a printf-style fault text to standard error.
template <class... A>
void write_fault_text(FaultText which, const A&... args) {
  const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
  const std::string text = format_message(fault_text[static_cast<std::size_t>(which)],
                                          std::span<const MessageArg>(list, sizeof...(A)));
  write_standard_error(text);
}

}  // namespace

void raise_fatal(const Message& message, std::span<const MessageArg> args) {
  begin_fatal(message, args);
  unwind(message.number, true);
}

void raise_mfatal(const Message& message, int os_error, std::span<const MessageArg> args) {
  begin_fatal(message, args);
  printmsg(os_error);
  unwind(message.number, false);
}

int raise_warning(const Message& message, std::span<const MessageArg> args) {
  last_message = message.number;
  ++messages_given;
  if (Warnmode & quiet_warnings_bit) write_trace_entry(message.text, args);
  if (Warnmode != 0) return Warnmode;
  return print_raised(message, args, false);
}

QuietWarnings::~QuietWarnings() {
  // An error unwinding through keeps its number, and the mode that a fatal error leaves.
  if (std::uncaught_exceptions() > unwinding_) {
    Warnmode &= ~quiet_warnings_bit;
    return;
  }
  Warnmode = warnmode_;
  last_message = last_message_;
}

int raise_mwarning(const Message& message, int os_error, std::span<const MessageArg> args) {
  const int result = raise_warning(message, args);
  if (Warnmode == 0 && os_error != 0) printmsg(os_error);
  return result;
}

void fatal_error(int status) {
  ProcessHooks& hooks = process_hooks();
  hooks.clear_current_operands();
  last_message = status;
  if (status != unwind_code::keep_level) hooks.reset_level();
  hooks.mark_command_failed();
  if (_currentPid >= 0 && _currentPid != os::process_id()) hooks.fin(-1);
  unwind(status, true);
}

void fatal_shm(int code, int os_error) {
  process_hooks().mark_command_failed();
  write_fault_text(FaultText::startup, code, os_error);
  process_hooks().exit_now(1);
}

void fatal_dbinit(int code, int os_error) {
  process_hooks().mark_command_failed();
  write_fault_text(FaultText::startup, code, os_error);
  process_hooks().fin(-1);
}

void fatal_msg(STR text) {
  process_hooks().mark_command_failed();
  write_fault_text(FaultText::fatal);
  write_standard_error(std::string(text) + "\n");
  process_hooks().fin(-1);
}

void fatal_reopen(STR path, int os_error) {
  process_hooks().mark_command_failed();
  write_fault_text(FaultText::fatal);
  write_fault_text(FaultText::reopen, path, os_error);
  process_hooks().fin(-1);
}

void load_fault_texts(bool tolerate_missing) {
  const std::string text = readmsg(msg::fault_texts.number);
  const std::vector<std::string> fields = fault_texts_of(text);
  if (text.empty() || text.back() != mark::field || fields.size() < catalogue_fault_texts) {
    if (tolerate_missing) return;
    fatal(msg::startup_text_missing, msg::fault_texts.number);
  }
  std::copy_n(fields.begin(), std::min(fields.size(), fault_text.size()), fault_text.begin());
}

}  // namespace kestrune
