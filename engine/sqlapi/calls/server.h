#pragma once
// The SQL server call layer: the calls through which an SQL client prepares statements, binds
// and types their parameter markers and learns the columns of their results. Every call runs
// inside one frame: its failure comes back as a message number in the error out-parameter, and
// the messages printed meanwhile are queued and kept in the cursor for the client to read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/str.h"
#include "sqlapi/calls/column_desc.h"

namespace kestrune {

struct SQCURSOR;

/// The caller word of every call: 0 the in-process client, 2 a nested call, any other value a
/// server program serving a remote client.
namespace sql_caller {
inline constexpr int in_process = 0, nested = 2;
}

/// The queue of messages printed during calls: records of the message number, a value mark,
/// "F" or "W", a value mark and the text (its field marks written as ",", its value marks as
/// "*"), parted by field marks; at most `capacity` bytes, the rest dropped. It lies in the job's
/// process segment, so that the messages of a child of the job reach the client too.
struct ErrorQueue {
  static constexpr std::size_t capacity = 2048;
  std::int32_t count;
  std::int32_t length;
  std::int32_t in_flight;  // calls of the layer under way
  char text[capacity];
  std::string_view view() const { return {text, static_cast<std::size_t>(length)}; }
};
struct ErrorQueue& sql_error_queue();  // "struct": the device layer has a function of that name

/// Appends one record ("number", a value mark, "W", a value mark, the text) to the queue, with the
/// field mark that parts it from the records before it. False when it does not fit: the queue is
/// left as it was.
bool ls_error_queue_put(STR record);

/// Empties the cursor's copy of the queue and the queue itself.
void ls_error_clear(SQCURSOR& cursor);
/// A place in the queue: the records before it belong to a call around the current one.
struct QueueMark {
  std::int32_t count = 0;
  std::int32_t length = 0;
};
/// Moves the queued messages into the cursor; the number of the first, or 0 when none.
int ls_error_collect(SQCURSOR& cursor);
/// Moves only the messages queued after `since` into the cursor.
int ls_error_collect(SQCURSOR& cursor, QueueMark since);
/// Takes the first message of the cursor's copy: its text into `text`, the number of the next
/// into `next` (0 when none). The message's number, or 0 when the copy is empty.
int ls_error_next(SQCURSOR& cursor, std::string& text, int& next);

/// While set, every call raises the empty-null mode for its duration.
extern bool sql_empty_null_switch;

void LS_SQAssociate(int caller, int cursor, STR text, std::int16_t& parameter_count, int& error,
                    int& statement_class);
void LS_SQBind(int caller, int cursor, int parameter, STR value, int& error);
void LS_SQDefine(int caller, int cursor, int parameter, int kind, int client_type, int sql_type,
                 int precision, int scale, int& error);
void LS_SQnDescribe(int caller, int cursor, std::vector<SQCOLDESC>& columns, std::int16_t& column_count,
                    int& error);
void LS_SQOutParams(int caller, int cursor, int& count, std::vector<std::string>& values);
/// The next queued message of the cursor (0: the messages of a call that named no cursor), or
/// the text of message `number`; 100 when there is neither. `next` is the number after it.
int LS_SQErrorMessage(int caller, int cursor, int number, std::string& text, int& next);

/// Runs `work` inside the call frame on the cursor of number `cursor` (0: none needed). The
/// error out-parameter's value: 0, or the number of the first queued message, else the number
/// that ended the call. A cursor number naming no cursor fails with 930112. With the caller word
/// 0, codes 50001 to 50003 are raised again in the caller.
template <class Work>
int sql_call_frame(int caller, int cursor, bool needs_cursor, Work work);

/// The frame itself, for a work function that receives the cursor (null when none is needed).
int sql_call_frame_run(int caller, int cursor, bool needs_cursor, void (*work)(SQCURSOR*, void*),
                       void* context);

template <class Work>
int sql_call_frame(int caller, int cursor, bool needs_cursor, Work work) {
  return sql_call_frame_run(
      caller, cursor, needs_cursor, [](SQCURSOR* c, void* w) { (*static_cast<Work*>(w))(c); }, &work);
}

/// Plugs the queue into the message printer.
void plug_sql_error_queue();

}  // namespace kestrune
