// The record statements' opcodes. Operand words, inputs first:
//   open      dict, name, clauses -> file        (variant: leave a table's SQL state alone)
//   close     file
//   read, readu, readl   file, key, clauses -> record
//   readv     file, key, field, clauses -> value
//   write, writeu        record, file, key, clauses
//   writev    value, file, key, field, clauses
//   delete    file, key, clauses
//   release   a list of none (every lock), the file, or the file and a key
// `clauses` is the clause word of "statements/outcome.h".

#include "base/records/dynamic_array.h"
#include "file/descriptor.h"
#include "interp/machine/frame.h"
#include "statements/file_values.h"
#include "statements/outcome.h"
#include "statements/record_statements.h"

namespace kestrune {

namespace {

void finish(const RecordOutcome& result) {
  status_value = result.status;
  set_io_outcome(result.outcome);
}

void read_statement(ReadLock lock) {
  VAR& file = next_operand();
  const LoadedText key = string_coercion(next_operand());
  const int clauses = integer_coercion(next_operand());
  VAR& out = next_operand();
  run_io_statement(clauses, [&] {
    const bool wait = (clauses & clause_bit::locked) == 0;
    RecordOutcome result = read_record(file_of(file), key, lock, wait);
    if (result.outcome == IoOutcome::then_clause)
      store_text_result(out, std::move(result.record));
    else if (result.outcome == IoOutcome::else_clause)
      store_text_result(out, STR());
    finish(result);
  });
}

void write_statement(bool keep_lock) {
  const LoadedText record = string_coercion(next_operand());
  VAR& file = next_operand();
  const LoadedText key = string_coercion(next_operand());
  const int clauses = integer_coercion(next_operand());
  run_io_statement(clauses, [&] {
    finish(write_record(file_of(file), key, record, keep_lock, (clauses & clause_bit::locked) == 0));
  });
}

}  // namespace

void op_open() {
  const LoadedText dict = string_coercion(next_operand());
  const LoadedText name = string_coercion(next_operand());
  const int clauses = integer_coercion(next_operand());
  VAR& out = next_operand();
  run_io_statement(clauses, [&] {
    int status = 0;
    std::shared_ptr<FDESC> file = open_file_by_name(dict, name, !opcode_variant(), status);
    status_value = status;
    if (!file) {
      set_io_outcome(IoOutcome::else_clause);
      return;
    }
    store_file_value(out, std::move(file));
    set_io_outcome(IoOutcome::then_clause);
  });
}

void op_close() {
  VAR& file = next_operand();
  // The value lets go of its open; the last holder's release closes the file.
  if (file.type() == VarType::file) file.release();
}

void op_read() { read_statement(ReadLock::none); }
void op_readu() { read_statement(ReadLock::update); }
void op_readl() { read_statement(ReadLock::shared); }

void op_readv() {
  VAR& file = next_operand();
  const LoadedText key = string_coercion(next_operand());
  const int field = integer_coercion(next_operand());
  const int clauses = integer_coercion(next_operand());
  VAR& out = next_operand();
  run_io_statement(clauses, [&] {
    const RecordOutcome result = read_record(file_of(file), key, ReadLock::none, true);
    const bool found = result.outcome == IoOutcome::then_clause;
    store_text_result(out, found && field > 0 ? dyn_extract(result.record, field, 0, 0) : std::string());
    finish(result);
  });
}

void op_write() { write_statement(false); }
void op_writeu() { write_statement(true); }

void op_writev() {
  const LoadedText value = string_coercion(next_operand());
  VAR& file = next_operand();
  const LoadedText key = string_coercion(next_operand());
  const int field = integer_coercion(next_operand());
  const int clauses = integer_coercion(next_operand());
  run_io_statement(clauses, [&] {
    FDESC& open = file_of(file);
    const bool wait = (clauses & clause_bit::locked) == 0;
    RecordOutcome read = read_record(open, key, ReadLock::none, wait);
    if (read.outcome != IoOutcome::then_clause && read.outcome != IoOutcome::else_clause) return finish(read);
    if (read.status != 0 && read.status != 1) return finish(read);
    dyn_replace(read.record, field, 0, 0, value);
    finish(write_record(open, key, read.record, false, wait));
  });
}

void op_delete() {
  VAR& file = next_operand();
  const LoadedText key = string_coercion(next_operand());
  const int clauses = integer_coercion(next_operand());
  run_io_statement(clauses,
                   [&] { finish(delete_record(file_of(file), key, (clauses & clause_bit::locked) == 0)); });
}

void op_release() {
  const int count = operand_list_count();
  if (count == 0) return release_locks(nullptr, std::nullopt);
  FDESC& file = file_of(next_operand());
  if (count == 1) return release_locks(&file, std::nullopt);
  const LoadedText key = string_coercion(next_operand());
  skip_operands(count - 2);
  release_locks(&file, STR(key));
}

}  // namespace kestrune
