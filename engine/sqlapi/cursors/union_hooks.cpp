// The cursors of a UNION as the query layer makes and reads them.

#include <vector>

#include "base/messages/fatal.h"
#include "query/model/block.h"
#include "query/model/cursor_hooks.h"
#include "sqlapi/calls/server.h"
#include "sqlapi/cursors/cursor.h"
#include "sqlapi/cursors/prepare.h"

namespace kestrune {

namespace {

// Frees a tree: the sides first, then the node.
void union_tree_free(SQCURSOR* node) {
  if (!node) return;
  if (node->is_union()) {
    union_tree_free(node->left);
    union_tree_free(node->right);
    node->left = node->right = nullptr;
  }
  (void)sql_cursor_free(*node);
  CursorFree(node);
}

class UnionCursorHooks : public SqlCursorHooks {
 public:
  SQCURSOR* cursor_new(int& error) override { return CursorNew({}, error, true); }
  void cursor_free(SQCURSOR* cursor) override {
    if (!cursor) return;
    cursor->left = cursor->right = nullptr;
    (void)sql_cursor_free(*cursor);
    CursorFree(cursor);
  }
  void union_member(SQCURSOR& cursor, std::string text, std::unique_ptr<QueryStatement> parsed) override {
    cursor.text = std::move(text);
    cursor.query = std::move(parsed);
    cursor.kind = 'S';
    cursor.flags |= cursor_flag::union_node | cursor_flag::executor;
  }
  std::unique_ptr<QueryStatement> union_member_take(SQCURSOR& cursor) override {
    return std::move(cursor.query);
  }
  QueryStatement* union_member_statement(SQCURSOR& cursor) override { return cursor.query.get(); }
  void union_node(SQCURSOR& cursor, SQCURSOR* left, SQCURSOR* right, bool all) override {
    cursor.left = left;
    cursor.right = right;
    cursor.kind = 'S';
    cursor.flags |= cursor_flag::union_node | cursor_flag::executor | (all ? cursor_flag::union_all : 0);
  }
  SQCURSOR* union_leftmost(SQCURSOR& tree) override {
    SQCURSOR* node = &tree;
    while (node->is_union()) node = node->left;
    return node;
  }
  std::vector<QueryStatement*> union_other_member_statements(SQCURSOR& tree) override {
    std::vector<QueryStatement*> statements;
    const SQCURSOR* leftmost = union_leftmost(tree);
    std::vector<SQCURSOR*> pending{&tree};
    while (!pending.empty()) {
      SQCURSOR* node = pending.back();
      pending.pop_back();
      if (!node) continue;
      if (node->is_union()) {
        pending.push_back(node->right);
        pending.push_back(node->left);
      } else if (node != leftmost && node->query) {
        statements.push_back(node->query.get());
      }
    }
    return statements;
  }
  std::shared_ptr<SQCURSOR> union_tree_hold(SQCURSOR* tree) override {
    return std::shared_ptr<SQCURSOR>(tree, union_tree_free);
  }
  int union_tree_prepare(SQCURSOR& node) override {
    if (node.is_union()) {
      if (union_tree_prepare(*node.left) != 0) return -1;
      return union_tree_prepare(*node.right);
    }
    // A member is prepared again from its text, as a cursor of its own.
    const std::string text = node.text;
    node.query.reset();
    node.state = 'I';
    int statement_class = 0;
    return sql_stmt_prepare(node, text, {}, false, statement_class) == 0 ? 0 : -1;
  }
  int cursor_execute(SQCURSOR& cursor) override { return sql_cursor_execute(cursor); }
  int cursor_fetch(SQCURSOR& cursor, std::string& row) override {
    const int fetched = sql_cursor_fetch(cursor);
    if (fetched == 0) {
      row = std::move(cursor.row);
      cursor.row.clear();
    }
    return fetched;
  }
  void cursor_close(SQCURSOR& cursor) override { (void)sql_cursor_close(cursor, true); }
};

UnionCursorHooks hooks_instance;

}  // namespace

void plug_sql_cursors() {
  set_sql_cursor_hooks(&hooks_instance);
  plug_sql_error_queue();
}

}  // namespace kestrune
