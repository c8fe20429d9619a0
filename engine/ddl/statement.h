#pragma once
// Running definition statements. Each kind of statement is a row of one table: the keywords it
// begins with and the function that parses and runs the rest. A statement happens whole or not
// at all: whatever it made is taken back when a later step fails.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/str.h"
#include "ddl/lexer.h"
#include "sqlcat/state.h"

namespace kestrune::ddl {

/// Who runs a statement, and where.
struct Session {
  std::string home;       // the installation
  std::string directory;  // the account, absolute
  std::string schema;     // the account's schema; empty when it is none
  SqlUser user;
  bool dba = false;  // registered as an administrator in the catalog
};

/// Builds the session of this process in the current directory's account.
Session current_session();

/// The changes a statement has made so far, taken back in reverse order unless it is kept.
class Undo {
 public:
  Undo() = default;
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;
  ~Undo();
  void add(std::function<void()> step) { steps_.push_back(std::move(step)); }
  /// The statement is complete: nothing is taken back.
  void keep() { steps_.clear(); }

 private:
  std::vector<std::function<void()>> steps_;
};

/// What a statement's function returns.
enum class Outcome { done = 0, failed = 1 };

/// One kind of statement: the keywords it begins with, separated by blanks, and its function,
/// called with the tokens after them.
struct StatementKind {
  const char* words;
  Outcome (*run)(Tokens& tokens, Session& session);
};

/// The kinds of statement, in the order they are tried.
const std::vector<StatementKind>& statement_kinds();

/// Parses and runs one statement. A mistake is shown with its place; 0 when the statement was
/// done, 1 when it was not (nothing of it is then left).
int run_statement(STR text, Session& session);

// The kinds of statement, each in a file of its own.
Outcome create_table(Tokens& tokens, Session& session);
Outcome alter_table(Tokens& tokens, Session& session);
Outcome drop_table(Tokens& tokens, Session& session);
Outcome create_index(Tokens& tokens, Session& session);
Outcome create_unique_index(Tokens& tokens, Session& session);
Outcome drop_index(Tokens& tokens, Session& session);
Outcome create_view(Tokens& tokens, Session& session);
Outcome drop_view(Tokens& tokens, Session& session);
Outcome grant_rights(Tokens& tokens, Session& session);
Outcome revoke_rights(Tokens& tokens, Session& session);
Outcome create_trigger(Tokens& tokens, Session& session);
Outcome drop_trigger(Tokens& tokens, Session& session);
/// Whether the session may change the triggers of the table of `area`: its owner or an
/// administrator. False after the warning.
bool may_change_triggers(const SICA& area, const Session& session, const std::string& table);

}  // namespace kestrune::ddl
