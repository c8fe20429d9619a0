// Sequential files, FILEINFO and the STATUS statement. Operand words:
//   openseq    file name, record id, clauses -> seqfile   (variant: take no lock on the file)
//   openpseq   path, clauses -> seqfile
//   opendev    device id, clauses -> seqfile
//   readseq    seqfile, clauses -> line
//   writeseq   line, seqfile, clauses
//   closeseq   seqfile
//   fileinfo   file, key -> result
//   filestatus file, clauses -> array
//
// An open whose file does not exist yet but may be made by writing it stores the descriptor all
// the same and takes ELSE, so that WRITESEQ can make the file.

#include <functional>

#include "file/descriptor.h"
#include "interp/machine/frame.h"
#include "record/files/file_info.h"
#include "record/files/sequential.h"
#include "statements/file_values.h"
#include "statements/outcome.h"
#include "statements/statement_host.h"

namespace kestrune {

namespace {

using SeqOpener = std::function<int(SEQDESC& desc, bool wait, int& status)>;

void open_sequential(int clauses, bool may_wait, VAR& out, const SeqOpener& opener) {
  run_io_statement(clauses, [&] {
    auto desc = std::make_unique<SEQDESC>();
    const bool wait = may_wait && (clauses & clause_bit::locked) == 0;
    int status = 0;
    const int result = opener(*desc, wait, status);
    status_value = status;
    if (result == 0) {
      store_seqfile_value(out, std::move(desc));
      return set_io_outcome(IoOutcome::then_clause);
    }
    if (status == seq_status::busy && !wait) return set_io_outcome(IoOutcome::locked);
    if (desc->state == SeqState::to_create) store_seqfile_value(out, std::move(desc));
    set_io_outcome(IoOutcome::else_clause);
  });
}

FDESC* account_voc(int& status) {
  StatementHost* host = statement_host();
  FDESC* voc = host ? host->voc() : nullptr;
  if (!voc) status = seq_status::other;
  return voc;
}

}  // namespace

void op_openseq() {
  const LoadedText file_name = string_coercion(next_operand());
  const LoadedText id = string_coercion(next_operand());
  const int clauses = integer_coercion(next_operand());
  VAR& out = next_operand();
  open_sequential(clauses, !opcode_variant(), out, [&](SEQDESC& desc, bool wait, int& status) {
    FDESC* voc = account_voc(status);
    if (!voc) return -1;
    const int result = SEQze(desc, *voc, file_name, id, seq_best_access, wait, status, {});
    if (result == 0) desc.file_name = std::string(file_name.view());
    return result;
  });
}

void op_openpseq() {
  const LoadedText path = string_coercion(next_operand());
  const int clauses = integer_coercion(next_operand());
  VAR& out = next_operand();
  open_sequential(clauses, true, out, [&](SEQDESC& desc, bool wait, int& status) {
    return SEQpath(desc, path, seq_best_access, wait, status, {});
  });
}

void op_opendev() {
  const LoadedText device = string_coercion(next_operand());
  const int clauses = integer_coercion(next_operand());
  VAR& out = next_operand();
  open_sequential(clauses, true, out, [&](SEQDESC& desc, bool wait, int& status) {
    FDESC* voc = account_voc(status);
    if (!voc) return -1;
    return SEQopendev(desc, *voc, device, seq_best_access, wait, status);
  });
}

void op_readseq() {
  VAR& file = next_operand();
  const int clauses = integer_coercion(next_operand());
  VAR& out = next_operand();
  run_io_statement(clauses, [&] {
    int status = 0;
    std::string line = SEQread(seqfile_of(file), status);
    status_value = status;
    if (status == 0) store_text_result(out, std::move(line));
    set_io_outcome(status == 0 ? IoOutcome::then_clause : IoOutcome::else_clause);
  });
}

void op_writeseq() {
  const LoadedText line = string_coercion(next_operand());
  VAR& file = next_operand();
  const int clauses = integer_coercion(next_operand());
  run_io_statement(clauses, [&] {
    const int result = SEQwrite(seqfile_of(file), line);
    status_value = result;
    set_io_outcome(result == 0 ? IoOutcome::then_clause : IoOutcome::else_clause);
  });
}

void op_closeseq() {
  VAR& file = next_operand();
  if (file.type() == VarType::seqfile) file.release();
}

void op_fileinfo() {
  VAR& file = next_operand();
  const std::int32_t key = integer_coercion(next_operand());
  VAR& out = next_operand();
  // Key 0 asks whether the value is an open file at all; a value that is none answers 0.
  std::string result = "0";
  if (file.type() == VarType::file && file.handle())
    result = DBfinfo(file_of(file), key);
  else if (file.type() == VarType::seqfile && file.handle())
    result = SEQfinfo(seqfile_of(file), key);
  else if (key != 0)
    result.clear();
  store_text_result(out, std::move(result));
}

void op_filestatus() {
  VAR& file = next_operand();
  const int clauses = integer_coercion(next_operand());
  VAR& out = next_operand();
  run_io_statement(clauses, [&] {
    int status = 1;
    std::string array;
    if (file.type() == VarType::seqfile)
      array = SEQstatus(seqfile_of(file), status);
    else
      array = DBstatus(file_of(file), status);
    status_value = status;
    store_text_result(out, std::move(array));
    set_io_outcome(status == 0 ? IoOutcome::then_clause : IoOutcome::else_clause);
  });
}

}  // namespace kestrune
