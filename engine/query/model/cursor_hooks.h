#pragma once
// The SQL cursors as the query layer meets them. The cursors themselves live above the query
// layer, in the SQL call interface; the parser makes the cursors of a UNION through these
// calls, and the executor runs and reads a statement's source cursor (the UNION tree) through
// them. The process set-up plugs them; without them a UNION cannot be parsed.

#include <memory>
#include <string>
#include <vector>

namespace kestrune {

struct SQCURSOR;
struct QueryStatement;

class SqlCursorHooks {
 public:
  virtual ~SqlCursorHooks() = default;
  /// A new cursor with a generated name; null with the refusal's message number in `error`.
  virtual SQCURSOR* cursor_new(int& error) = 0;
  /// Frees one cursor the parser made (not its children), with the member statement it holds.
  virtual void cursor_free(SQCURSOR* cursor) = 0;
  /// Makes `cursor` a member of a UNION: its statement text and the statement parsed from it.
  virtual void union_member(SQCURSOR& cursor, std::string text, std::unique_ptr<QueryStatement> parsed) = 0;
  /// The statement a member holds; null once it has been taken.
  virtual std::unique_ptr<QueryStatement> union_member_take(SQCURSOR& cursor) = 0;
  virtual QueryStatement* union_member_statement(SQCURSOR& cursor) = 0;
  /// Makes `cursor` a UNION node over `left` and `right`, which it then owns.
  virtual void union_node(SQCURSOR& cursor, SQCURSOR* left, SQCURSOR* right, bool all) = 0;
  /// The leftmost member of a tree.
  virtual SQCURSOR* union_leftmost(SQCURSOR& tree) = 0;
  /// The statements of the members after the leftmost, left to right: the leftmost member's
  /// blocks are those of the statement that holds the tree.
  virtual std::vector<QueryStatement*> union_other_member_statements(SQCURSOR& /*tree*/) { return {}; }
  /// The tree as a top block holds it: releasing the last holder frees the whole tree.
  virtual std::shared_ptr<SQCURSOR> union_tree_hold(SQCURSOR* tree) = 0;
  /// Prepares every member of the tree again from its text. 0, or -1 after the member's message.
  virtual int union_tree_prepare(SQCURSOR& tree) = 0;
  /// Executes a source cursor: 0, or -1 / -2 / a message number.
  virtual int cursor_execute(SQCURSOR& cursor) = 0;
  /// The next row of a source cursor into `row` (field n is output column n): 0 a row, -1 the
  /// end, else the failure (-2, 930154, 950251).
  virtual int cursor_fetch(SQCURSOR& cursor, std::string& row) = 0;
  /// Closes a source cursor after its rows are read (its files' scans end).
  virtual void cursor_close(SQCURSOR& cursor) = 0;
};

void set_sql_cursor_hooks(SqlCursorHooks* hooks);
/// The plugged hooks; null when none are.
SqlCursorHooks* cursor_hooks();

}  // namespace kestrune
