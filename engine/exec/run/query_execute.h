#pragma once
// One query from its text to its last output line: a retrieval sentence or an SQL statement is
// parsed into a `QueryStatement`, run through the row engine with the report writer or the
// SQL row changes, closed with its message and released. The command level calls
// `query_execute` for every verb that dispatches as a query.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/text/strings.h"

namespace kestrune {

struct FDESC;

/// What a query asks of the command level: the account's VOC, in-line prompts, the
/// continuation lines of an SQL statement and the sentence stack. The process set-up plugs it.
class QueryCommandServices {
 public:
  virtual ~QueryCommandServices() = default;
  /// The account's open VOC; null when no account is attached.
  virtual FDESC* voc() = 0;
  /// `text` with its in-line prompts answered.
  virtual std::string expand_prompts(STR text) = 0;
  /// The next continuation line; none when the input has ended.
  virtual std::optional<std::string> continuation_line() = 0;
  /// Replaces the newest sentence of the stack by the finished statement.
  virtual void keep_sentence(STR sentence) = 0;
  /// Saves the active select list 0 under `name` as SAVE.LIST does, with its message: the
  /// number of ids saved, or -1 after the message of a failure. Without a command level nothing
  /// can be saved.
  virtual int save_list(STR /*name*/) { return -1; }
};
void set_query_command_services(QueryCommandServices* services);

struct query_block;

/// Saves select list 0, which the statement of `top` has just filled and made active, under
/// `name` (TO SLIST 'name'). 0, or -1 after the message of a failure.
int query_save_list(query_block& top, STR name);

/// Call flags of `query_execute`.
namespace query_call {
inline constexpr std::uint32_t own_layer = 0x2;  // the executor catches fatal errors itself
inline constexpr std::uint32_t command = 14;     // how the command level calls
}  // namespace query_call

/// Runs the query `statement` started by the verb `verb` (its processor name). `second` is the
/// sentence as typed before option expansion, or empty. Returns the statement's count (records
/// listed, selected or counted; rows changed), also left in @SELECTED; -1 after the message of
/// a parse failure, a refused statement or a fatal error, with @SELECTED -1 and nothing held.
std::int64_t query_execute(STR verb, STR statement, STR second, bool pick_syntax, std::uint32_t flags);

struct QueryStatement;

/// Parses the SQL query `text` (ending in ";") as a statement that runs inside `outer`, through
/// the account's VOC. `prepare` is given the new statement, with its top block, before the
/// parse. Null after the message of a failure.
std::unique_ptr<QueryStatement> query_parse_nested(STR text, QueryStatement& outer,
                                                   const std::function<void(QueryStatement&)>& prepare);
struct SQCURSOR;

/// The account's open VOC as the query layer reads it; null when no account is attached.
FDESC* query_account_voc();

/// Parses `text` (started by the verb `verb`) into `statement` for the SQL cursor `cursor`
/// without running it: the cursor's statement, whose flags were `cursor_flags` as it attached.
/// The members of a UNION are prepared again from their texts. 0, or -1 after the message; a
/// failure leaves `statement` empty.
int query_prepare(STR verb, STR text, bool pick_syntax, SQCURSOR* cursor, std::uint32_t cursor_flags,
                  QueryStatement& statement);

/// Runs a prepared statement that is not a query (INSERT, UPDATE, DELETE) as the command level
/// would, with its own transaction and its closing message, or a query with TO SLIST into its
/// select list. The count, or -1.
std::int64_t query_run_prepared(QueryStatement& statement);

/// Plugs the I-descriptor and correlative evaluation into the row engine and the report
/// writer's row sink as the process's defaults.
void plug_query_execution();

}  // namespace kestrune
