// The call frame, the error queue and the calls of preparation, binding and description.

#include "sqlapi/calls/server.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <fmt/printf.h>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "base/process/process_hooks.h"
#include "base/trace/trace_ring.h"
#include "platform/segments/process_segment.h"
#include "query/model/sql_settings.h"
#include "sqlapi/calls/call_output.h"
#include "sqlapi/cursors/cursor.h"
#include "sqlapi/cursors/prepare.h"
#include "sqlapi/cursors/procedure.h"

namespace kestrune {

bool sql_empty_null_switch = false;

namespace {

constexpr std::string_view queue_area_name = "sql.errors";
const bool queue_area = register_process_area({queue_area_name, sizeof(ErrorQueue), nullptr});

// The queue of the job; a process without a segment keeps its own.
ErrorQueue& job_queue() {
  const std::span<std::byte> area = process_area(queue_area_name);
  if (area.size() >= sizeof(ErrorQueue)) return *reinterpret_cast<ErrorQueue*>(area.data());
  static ErrorQueue own{};
  return own;
}

// Stands for a cursor number that names no cursor, so that a failure always has a place for
// its messages.
SQCURSOR& dummy_cursor() {
  static SQCURSOR dummy;
  return dummy;
}

// Bytes put at the end of the queue's text, as many as its room takes; the rest is dropped.
class QueueWriter {
 public:
  explicit QueueWriter(ErrorQueue& queue) {
    const auto used = static_cast<std::size_t>(queue.length);
    room_ = ErrorQueue::capacity - std::min(used, ErrorQueue::capacity);
    at_ = room_ > 0 ? queue.text + used : queue.text;
  }
  std::size_t room() const { return room_; }
  std::size_t written() const { return written_; }
  void put(char c) {
    if (written_ < room_) at_[written_++] = c;
  }
  void put(STR text) {
    const std::size_t n = std::min(text.size(), room_ - written_);
    std::memcpy(at_ + written_, text.data(), n);
    written_ += n;
  }

 private:
  char* at_ = nullptr;
  std::size_t room_ = 0;
  std::size_t written_ = 0;
};

// A printed message joins the queue while a call is under way: its number, a value mark, "F" or
// "W", a value mark and its text, in which field marks are written as "," and value marks as
// "*". The record goes straight into the queue's room, as much of it as fits.
bool queue_message(int number, std::string_view text) {
  ErrorQueue& queue = job_queue();
  if (queue.in_flight <= 0) return false;
  QueueWriter out(queue);
  if (out.room() == 0) return true;
  const bool is_fatal = process_hooks().print_flags().load() & print_flag::fatal;
  if (queue.count > 0) out.put(mark::field);
  char digits[16];
  const std::to_chars_result printed = std::to_chars(std::begin(digits), std::end(digits), number);
  out.put(STR(digits, static_cast<std::size_t>(printed.ptr - digits)));
  out.put(mark::value);
  out.put(is_fatal ? 'F' : 'W');
  out.put(mark::value);
  // The message's own line ends are no part of its text.
  while (!text.empty() && (text.back() == mark::field || text.back() == '\n')) text.remove_suffix(1);
  for (char c : text) {
    if (c == '\n') continue;
    if (c == mark::field) c = ',';
    if (c == mark::value) c = '*';
    out.put(c);
  }
  queue.length += static_cast<std::int32_t>(out.written());
  ++queue.count;
  return true;
}

// One line of the trace ring, while the layer is traced.
template <class... A>
void trace(const char* format, const A&... args) {
  if (!TRACEserver) return;
  TRACEentry().set(fmt::sprintf(format, args...));
}

int number_at_start(STR text) {
  int number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace

ErrorQueue& sql_error_queue() { return job_queue(); }

bool ls_error_queue_put(STR record) {
  ErrorQueue& queue = job_queue();
  const std::size_t used = static_cast<std::size_t>(queue.length);
  const std::size_t needed = record.size() + (queue.count > 0 ? 1 : 0);
  if (used > ErrorQueue::capacity || ErrorQueue::capacity - used < needed) return false;
  char* at = queue.text + used;
  if (queue.count > 0) *at++ = mark::field;
  std::memcpy(at, record.data(), record.size());
  queue.length += static_cast<std::int32_t>(needed);
  ++queue.count;
  return true;
}

void plug_sql_error_queue() { set_message_diversion(queue_message); }

void ls_error_clear(SQCURSOR& cursor) {
  cursor.error_count = 0;
  cursor.error_text.clear();
  ErrorQueue& queue = job_queue();
  queue.length = 0;
  queue.count = 0;
}

int ls_error_collect(SQCURSOR& cursor) { return ls_error_collect(cursor, {}); }

int ls_error_collect(SQCURSOR& cursor, QueueMark since) {
  ErrorQueue& queue = job_queue();
  if (queue.count <= since.count) return 0;
  STR taken = queue.view().substr(std::min<std::size_t>(since.length, queue.view().size()));
  // A record after others begins with the mark that parts it from them.
  if (since.count > 0 && !taken.empty() && taken.front() == mark::field) taken.remove_prefix(1);
  cursor.error_count = queue.count - since.count;
  cursor.error_text.assign(taken);
  cursor.error_text += mark::field;
  queue.length = since.length;
  queue.count = since.count;
  return number_at_start(cursor.error_text);
}

int ls_error_next(SQCURSOR& cursor, std::string& text, int& next) {
  next = 0;
  if (cursor.error_count == 0 || cursor.error_text.empty()) return 0;
  const std::size_t end = cursor.error_text.find(mark::field);
  const std::string record = cursor.error_text.substr(0, end);
  const int number = number_at_start(record);
  const std::size_t first = record.find(mark::value);
  const std::size_t second = first == std::string::npos ? first : record.find(mark::value, first + 1);
  text = second == std::string::npos ? std::string() : record.substr(second + 1);
  cursor.error_text.erase(0, end == std::string::npos ? std::string::npos : end + 1);
  if (--cursor.error_count <= 0 || cursor.error_text.empty()) {
    cursor.error_count = 0;
    cursor.error_text.clear();
  } else {
    next = number_at_start(cursor.error_text);
  }
  return number;
}

int sql_call_frame_run(int caller, int number, bool needs_cursor, void (*work)(SQCURSOR*, void*),
                       void* context) {
  SQCURSOR* cursor = needs_cursor ? CursorFind(number) : nullptr;
  std::uint32_t& options = sql_settings().option_word;
  const std::uint32_t saved_empty_null = options & sql_option_bit::empty_null;
  int code = 0;
  {
    ErrorQueue& queue = job_queue();
    // A call made while another is under way (a procedure's call on the local connection)
    // leaves the messages queued before it to the call around it.
    const bool nested = queue.in_flight > 0;
    const QueueMark since = nested ? QueueMark{queue.count, queue.length} : QueueMark{};
    ++queue.in_flight;
    if (sql_empty_null_switch) options |= sql_option_bit::empty_null;
    const CallOutput output;
    const std::optional<int> failed = run_in_layer(LayerKind::client_program, [&] {
      SQCURSOR& target = cursor ? *cursor : dummy_cursor();
      if (nested) {
        target.error_count = 0;
        target.error_text.clear();
      } else {
        ls_error_clear(target);
      }
      if (needs_cursor && !cursor) fatal(msg::cursor_unknown);
      work(cursor, context);
    });
    if (failed) {
      code = *failed;
      if (const int first = ls_error_collect(cursor ? *cursor : dummy_cursor(), since); first != 0)
        code = first;
    }
    --queue.in_flight;
    options = (options & ~sql_option_bit::empty_null) | saved_empty_null;
  }
  if (code != 0 && caller == sql_caller::in_process && code >= unwind_code::abort &&
      code <= unwind_code::quit)
    fatal_error(code);
  return code;
}

void LS_SQAssociate(int caller, int number, STR text, std::int16_t& parameter_count, int& error,
                    int& statement_class) {
  parameter_count = 0;
  statement_class = 0;
  trace("B   LS_SQAssociate         Cmd = %-45s", std::string(text.substr(0, 45)));
  error = sql_call_frame(caller, number, true, [&](SQCURSOR* cursor) {
    int out_class = 0;
    const std::string statement = sql_text_from_client(text);
    const int result = sql_stmt_prepare(*cursor, statement, {}, false, out_class);
    if (result != 0) {
      cursor->flags &= ~cursor_flag::prepared;
      if (sql_error_queue().count == 0) warning(msg::cursor_statement_refused);
      fatal_error(930113);
    }
    cursor->flags |= cursor_flag::prepared;
    if (cursor->kind == 'D') cursor->flags |= cursor_flag::definition;
    parameter_count = static_cast<std::int16_t>(cursor->params.size());
    statement_class = out_class;
  });
  if (error != 0)
    trace("    LS_SQAssociate         error = %7d", error);
  else
    trace("E   LS_SQAssociate         number param = %5d, CurNum =     %3d, callfl = %1d", parameter_count,
          number, statement_class);
}

void LS_SQBind(int caller, int number, int parameter, STR value, int& error) {
  trace(caller == sql_caller::nested ? "L   LS_SQBind              param number =   %3d"
                                     : "C   LS_SQBind              param number =   %3d",
        parameter);
  error = sql_call_frame(caller, number, true, [&](SQCURSOR* cursor) {
    if (caller == sql_caller::in_process && parameter < 0) return;
    if (sql_bind_params(*cursor, parameter, sql_text_from_client(value)) != 0) fatal(msg::cursor_bind_failed);
  });
  if (error != 0) trace("    LS_SQBind              error = %7d", error);
}

void LS_SQDefine(int caller, int number, int parameter, int kind, int /*client_type*/, int sql_type,
                 int /*precision*/, int /*scale*/, int& error) {
  trace("C   LS_SQDefine            param number =   %3d, SQLtype =      %1d", parameter, sql_type);
  error = sql_call_frame(caller, number, true, [&](SQCURSOR* cursor) {
    if (sql_define_param(*cursor, parameter, sql_type, kind) != 0) fatal(msg::cursor_define_failed);
  });
  if (error != 0) trace("    LS_SQDefine            error = %7d", error);
}

void LS_SQnDescribe(int caller, int number, std::vector<SQCOLDESC>& columns, std::int16_t& column_count,
                    int& error) {
  columns.clear();
  column_count = 0;
  error = sql_call_frame(caller, number, true, [&](SQCURSOR* found) {
    // A procedure call describes the result its procedure made, when it made one.
    SQCURSOR* cursor = &sql_procedure_result(*found);
    if (cursor->kind != 'S' || cursor->columns.empty()) {
      warning(msg::cursor_not_a_query);
      fatal_error(930115);
    }
    for (const SqlColumnDesc& desc : cursor->columns) {
      SQCOLDESC out;
      out.flags = desc.flags;
      out.sql_type = desc.sql_type;
      out.precision = desc.precision;
      out.scale = desc.scale;
      out.display_size = desc.display_size;
      out.nullable = desc.nullable;
      out.name = desc.name;
      out.label = desc.label;
      out.table = desc.table;
      out.updatable = desc.updatable ? 1 : 0;
      out.format = desc.format;
      out.conversion = desc.conversion;
      for (std::string* text : {&out.name, &out.label, &out.table, &out.format, &out.conversion})
        sql_text_for_client(*text);
      out.next_available = desc.next_available ? 1 : 0;
      columns.push_back(std::move(out));
    }
    column_count = static_cast<std::int16_t>(columns.size());
  });
  if (error != 0) {
    columns.clear();
    column_count = 0;
    trace("    LS_SQnDescribe         error = %7d", error);
  } else {
    trace("C   LS_SQnDescribe         number columns = %3d", column_count);
  }
}

void LS_SQOutParams(int caller, int number, int& count, std::vector<std::string>& values) {
  const int wanted = count;
  values.clear();
  const int error = sql_call_frame(caller, number, true, [&](SQCURSOR* cursor) {
    for (const SqlParam& param : cursor->params)
      if ((param.kind == 2 || param.kind == 4) && static_cast<int>(values.size()) < wanted)
        sql_text_for_client(values.emplace_back(param.value));
  });
  if (error != 0) values.clear();
  count = static_cast<int>(values.size());
  if (error != 0)
    trace("    LS_SQOutParams         ioCount =   0");
  else
    trace("C   LS_SQOutParams         ioCount =        %3d", count);
}

int LS_SQErrorMessage(int /*caller*/, int number, int message, std::string& text, int& next) {
  next = 0;
  SQCURSOR* cursor = number == 0 ? nullptr : CursorFind(number);
  SQCURSOR& target = cursor ? *cursor : dummy_cursor();
  int result = 100;
  if (target.error_count > 0) {
    result = ls_error_next(target, text, next);
  } else if (message != 0) {
    text = readmsg(message);
    sql_text_for_client(text);
    result = message;
  }
  if (result != 100)
    trace("C   LS_SQErrorMessage      msg = %-46s", text.size() > 45 ? text.substr(text.size() - 45) : text);
  return result;
}

}  // namespace kestrune
