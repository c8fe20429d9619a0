// Procedure calls: the sentence and the arguments of a CALL, the procedure's run in SQL
// procedure-call mode with its output kept in a file, and the rows read back from that file.

#include "sqlapi/cursors/procedure.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "device/print_channel.h"
#include "fileorg/directory/names.h"
#include "interp/run/sentences.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/file.h"
#include "os/process/process.h"
#include "os/shared/shared.h"
#include "os/terminal.h"
#include "platform/session/temp_files.h"
#include "platform/terminal/console.h"
#include "platform/terminal/terminal_type.h"
#include "query/model/block.h"
#include "query/model/column.h"
#include "sqlapi/calls/server.h"
#include "sqlapi/cursors/cursor.h"
#include "sqlapi/cursors/prepare.h"
#include "txn/transaction.h"

namespace kestrune {

namespace {

constexpr int capture_tries = 1000;
constexpr std::size_t line_limit = 255;  // the longest row a captured line gives

void store_text(int slot, STR text) { str_store(text, ATvar[slot]); }
void store_number(int slot, int number) { int_store(number, ATvar[slot]); }

bool is_daemon_process() { return (get_ttytype() & (tty_bit::lock_daemon | tty_bit::server)) != 0; }

// What the CALL hands to its procedure: the sentence to run and, for an argument list, one
// variable an argument.
struct ProcedureSentence {
  std::string sentence;
  std::vector<VAR> arguments;
  bool with_arguments = false;
  // For each argument, the marker it stands for (0 a literal) and the marker's kind.
  std::vector<std::pair<int, int>> markers;
};

ProcedureSentence build_sentence(SQCURSOR& cursor) {
  const stmt_block& stmt = *cursor.query->stmt();
  ProcedureSentence out;
  const std::string& after = stmt.procedure_text;
  if (after.starts_with("(")) {
    out.sentence = stmt.procedure_name;
    out.with_arguments = true;
    out.arguments.resize(stmt.procedure_arguments.size());
    for (std::size_t i = 0; i < stmt.procedure_arguments.size(); ++i) {
      const query_column& argument = *stmt.procedure_arguments[i];
      if (argument.kind == column_kind::marker && argument.parameter) {
        const SqlParam* param = nullptr;
        for (const SqlParam& p : cursor.params)
          if (p.marker.get() == &argument) param = &p;
        const int kind = param ? param->kind : 1;
        out.markers.emplace_back(param ? param->number : 0, kind);
        // An output-only argument starts empty.
        out.arguments[i].store_string(param && (kind == 1 || kind == 2) ? STR(param->value) : STR());
      } else {
        out.markers.emplace_back(0, 0);
        out.arguments[i].store_string(argument.text);
      }
    }
  } else if (after.starts_with(";") || after.empty()) {
    out.sentence = stmt.procedure_name;
  } else {
    // The text after the name is the procedure's own, without the ";" that ends the statement.
    out.sentence = stmt.procedure_name + " " + after.substr(0, after.size() - 1);
  }
  return out;
}

// The name of the n-th capture file of this process and user.
std::string capture_path(int counter) {
  std::string name = fmt::format("CALL{}.{}.{}.{:03d}", str_load(ATvar[at::logname]).view(),
                                 str_load(ATvar[at::userno]).view(), os::process_id(), counter);
  std::string file = ze_to_unix(name);
  // The name is made of engine text (the login name among it): with NLS on, the file system
  // sees it in the operating system's character set.
  if (NLSon && NLSos_opmap) {
    int status = 0;
    file = NLSSTRmap(file, NLSos_opmap, &status, map_mode::every_byte);
  }
  return temp_directory() + "/" + file;
}

// Makes the capture file: a new file that nobody else can have put there, readable by this
// user alone. Fatal 930179 when none can be made.
void create_capture_file(SQCURSOR& cursor) {
  for (int counter = 0; counter < capture_tries; ++counter) {
    const std::string path = capture_path(counter);
    os::OpenOptions options;
    options.access = os::Access::read_write;
    options.create = options.exclusive = options.no_follow = true;
    options.mode = 0600;
    const os::Result opened = os::open_file(path, options);
    if (opened.ok()) {
      cursor.capture_path = path;
      cursor.capture_fd = static_cast<int>(opened.value);
      cursor.capture_buffer.clear();
      cursor.capture_at = 0;
      cursor.capture_ended = false;
      return;
    }
    if (opened.error != EEXIST) break;
  }
  fatal(msg::call_capture_file, temp_directory());
}

// What the process has written so far goes where standard output is now.
void flush_output() {
  Pflush(0);
  if (Pctrl[0].stream) (void)Pctrl[0].stream->flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

// The standard handles while the procedure runs: input from /dev/null, output and errors into
// the capture file. They come back however the procedure ends.
class RedirectedHandles {
 public:
  RedirectedHandles(int capture_fd, const std::string& path) {
    flush_output();
    if (!is_daemon_process()) {
      saved_in_ = kept(os::duplicate(0, false));
      const int null_fd = kept(os::open_file("/dev/null", {}));
      const bool moved = saved_in_ >= 0 && null_fd >= 0 && os::duplicate_onto(null_fd, 0).ok();
      if (null_fd >= 0) (void)os::close_file(null_fd);
      if (!moved) {
        restore();
        fatal(msg::phantom_output_failed, "stdin", "/dev/null");
      }
      reset_input_thread();
    }
    saved_out_ = kept(os::duplicate(1, false));
    saved_err_ = kept(os::duplicate(2, false));
    if (saved_out_ < 0 || saved_err_ < 0 || !os::duplicate_onto(capture_fd, 1).ok() ||
        !os::duplicate_onto(1, 2).ok()) {
      restore();
      fatal(msg::phantom_output_failed, "stdout", path);
    }
  }
  ~RedirectedHandles() { restore(); }
  RedirectedHandles(const RedirectedHandles&) = delete;
  RedirectedHandles& operator=(const RedirectedHandles&) = delete;

 private:
  void restore() {
    flush_output();
    for (auto [saved, target] : {std::pair<int*, int>{&saved_err_, 2}, {&saved_out_, 1}, {&saved_in_, 0}}) {
      if (*saved < 0) continue;
      (void)os::duplicate_onto(*saved, target);
      (void)os::close_file(*saved);
      *saved = -1;
    }
    if (!is_daemon_process()) reset_input_thread();
  }
  static int kept(os::Result r) { return r.ok() ? static_cast<int>(r.value) : -1; }
  int saved_in_ = -1, saved_out_ = -1, saved_err_ = -1;
};

// SQL procedure-call mode, lowered however the procedure ends.
struct ProcedureMode {
  ProcedureMode() { output_switches.exec_mode_flags |= exec_mode::procedure_call; }
  ~ProcedureMode() {
    output_switches.exec_mode_flags &= ~(exec_mode::procedure_call | exec_mode::procedure_acted);
  }
};

// @HSTMT is the procedure's client statement while it runs.
struct CurrentStatement {
  std::shared_ptr<void> statement;
  VAR saved;
  explicit CurrentStatement(std::shared_ptr<void> s) : statement(std::move(s)) {
    if (SqlClientStatements* client = sql_client_statements_of(); client && statement)
      client->enter(statement, saved);
  }
  ~CurrentStatement() {
    if (SqlClientStatements* client = sql_client_statements_of(); client && statement) client->leave(saved);
  }
};

// The value an output argument hands back: the null value gives the SQL null.
std::string output_value(const VAR& argument) {
  if (argument.type() == VarType::null) return std::string(sql_null_text());
  return std::string(str_load(argument).view());
}

}  // namespace

void sql_result_file_close(SQCURSOR& cursor) {
  if (cursor.capture_fd >= 0) (void)os::close_file(cursor.capture_fd);
  cursor.capture_fd = -1;
  if (!cursor.capture_path.empty()) (void)os::remove_file(cursor.capture_path);
  cursor.capture_path.clear();
  cursor.capture_buffer.clear();
  cursor.capture_at = 0;
  cursor.capture_ended = false;
}

int sql_call_procedure(SQCURSOR& cursor) {
  store_text(at::sqlproc_name, cursor.query->stmt()->procedure_name);
  ProcedureSentence call = build_sentence(cursor);
  sql_result_file_close(cursor);
  create_capture_file(cursor);
  const std::int32_t queued_before = sql_error_queue().count;
  std::optional<int> failed;
  {
    CurrentStatement statement(cursor.procedure_statement);
    RedirectedHandles handles(cursor.capture_fd, cursor.capture_path);
    store_number(at::sqlproc_tx_level, TX_active ? TX_active->level : 0);
    ProcedureMode mode;
    failed = run_in_layer(LayerKind::client_program, [&] {
      execute_sentence(call.sentence, false, call.with_arguments ? &call.arguments : nullptr);
    });
  }
  store_text(at::sqlproc_name, "");
  store_number(at::sqlproc_tx_level, 0);
  void* statement = cursor.procedure_statement.get();
  SqlClientStatements* client = sql_client_statements_of();
  const bool diagnostics = client && statement && client->has_diagnostics(statement);
  int result = 0;
  if (sql_error_queue().count > queued_before || diagnostics ||
      (failed && *failed != unwind_code::normal_end)) {
    result = 1;
    sql_result_file_close(cursor);
  } else if (client && statement && client->result_cursor(statement) != 0) {
    // The procedure's own result stands; what it printed is not wanted.
    sql_result_file_close(cursor);
  } else if (!os::seek_file(cursor.capture_fd, 0, SEEK_SET).ok()) {
    sql_result_file_close(cursor);
  }
  // Output arguments hand their new values back to their markers.
  for (std::size_t i = 0; i < call.markers.size(); ++i) {
    const auto [number, kind] = call.markers[i];
    if (number == 0 || (kind != 2 && kind != 4)) continue;
    if (sql_bind_params(cursor, number, output_value(call.arguments[i])) != 0) fatal(msg::cursor_bind_failed);
  }
  return result;
}

int sql_result_file_read(SQCURSOR& cursor) {
  if (cursor.capture_fd < 0) return -1;
  std::string& buffer = cursor.capture_buffer;
  std::size_t& at = cursor.capture_at;
  // A line ends at its line feed, or after 255 bytes, whichever comes first.
  for (;;) {
    const std::size_t end = buffer.find('\n', at);
    const std::size_t available = (end == std::string::npos ? buffer.size() : end) - at;
    if (end != std::string::npos || available >= line_limit || cursor.capture_ended) {
      if (available == 0 && end == std::string::npos) return -1;
      const std::size_t taken = std::min(available, line_limit);
      sql_cursor_row_build(cursor, STR(buffer).substr(at, taken));
      at += taken;
      if (taken == available && end != std::string::npos) ++at;  // the line feed
      if (at > 65536) {
        buffer.erase(0, at);
        at = 0;
      }
      return 0;
    }
    char chunk[8192];
    const os::Result got = os::read_here(cursor.capture_fd, std::span<char>(chunk, sizeof chunk));
    if (!got.ok() || got.value <= 0) {
      cursor.capture_ended = true;
      continue;
    }
    buffer.append(chunk, static_cast<std::size_t>(got.value));
  }
}

SQCURSOR& sql_procedure_result(SQCURSOR& cursor) {
  SqlClientStatements* client = sql_client_statements_of();
  if (!(cursor.flags & cursor_flag::procedure_call) || !client || !cursor.procedure_statement) return cursor;
  const int number = client->result_cursor(cursor.procedure_statement.get());
  SQCURSOR* result = number != 0 ? CursorFind(number) : nullptr;
  return result && !result->columns.empty() ? *result : cursor;
}

}  // namespace kestrune
