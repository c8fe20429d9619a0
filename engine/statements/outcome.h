#pragma once
// How an I/O statement reports which of its clauses runs. The statement leaves its outcome in
// `io_outcome` and sets `cond_flag` to 1 for THEN and 0 for every other outcome, so a statement
// with only THEN and ELSE is followed by one conditional jump; a statement with a LOCKED or an
// ON ERROR clause is followed by `ioclause` tests that pick the clause.
//
// A statement's clause word (an integer operand) says which clauses the program wrote: with
// LOCKED a statement that meets another process's lock does not wait; with ON ERROR a fatal
// error inside the statement takes that clause instead of ending the program.

#include <cstdint>

namespace kestrune {

enum class IoOutcome : std::int32_t { else_clause = 0, then_clause = 1, locked = 2, on_error = 3 };

/// The outcome of the last I/O statement.
extern IoOutcome io_outcome;

namespace clause_bit {
inline constexpr int locked = 0x1;
inline constexpr int on_error = 0x2;
}  // namespace clause_bit

/// Leaves `outcome` in `io_outcome` and `cond_flag`.
void set_io_outcome(IoOutcome outcome);

/// Runs `body` as the statement's work. With an ON ERROR clause, a fatal error inside it takes
/// that clause: `status_value` becomes the error's number and the outcome `on_error`.
template <class Body>
void run_io_statement(int clauses, Body&& body);

/// The part of `run_io_statement` that does not depend on the body.
class OnErrorScope {
 public:
  explicit OnErrorScope(bool armed);
  ~OnErrorScope();
  OnErrorScope(const OnErrorScope&) = delete;
  OnErrorScope& operator=(const OnErrorScope&) = delete;
  /// The trap was taken with `code`.
  void trapped(int code);

 private:
  bool saved_armed_;
};

}  // namespace kestrune

#include "base/messages/fatal.h"

namespace kestrune {

template <class Body>
void run_io_statement(int clauses, Body&& body) {
  OnErrorScope scope((clauses & clause_bit::on_error) != 0);
  try {
    body();
  } catch (const OnErrorTrap& trap) {
    scope.trapped(trap.code);
  }
}

}  // namespace kestrune
