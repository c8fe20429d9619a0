// SELECT of a file to a numbered list, READNEXT and CLEARSELECT. Operand words:
//   iselect      file, list number, sorted      (variant: select the whole file at once)
//   readnext     list number, clauses -> id
//   clearselect_list  a list of none (every list) or the list number

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "interp/machine/frame.h"
#include "record/select/file_select.h"
#include "record/select/incremental.h"
#include "record/select/select.h"
#include "sqlcat/state.h"
#include "statements/file_values.h"
#include "statements/outcome.h"

namespace kestrune {

namespace {

SELLIST& numbered_list(const VAR& number) {
  const std::int32_t n = integer_coercion(number);
  if (n < 0 || n >= select_list_count) fatal(msg::select_list_number_bad, n);
  return Select[static_cast<std::size_t>(n)];
}

}  // namespace

void op_iselect() {
  VAR& file = next_operand();
  SELLIST& list = numbered_list(next_operand());
  const bool sorted = truth_coercion(next_operand()) == Truth::true_value;
  int result = 0;
  if (!sql_may_select(file_of(file).sql.get())) {
    // The ids of an SQL table are its rows' keys: selecting them needs the SELECT right.
    warning(msg::not_permitted);
    result = -1;
  } else if (sorted) {
    result = sselect(file_of(file), list, true);
  } else if (opcode_variant()) {
    DBselgrplim = -1;
    result = sselect(file_of(file), list, false);
  } else {
    // The list refills itself round by round from the file, which it holds one open of.
    result = select_incremental(shared_file_of(file), list);
  }
  status_value = result;
}

void op_readnext() {
  SELLIST& list = numbered_list(next_operand());
  const int clauses = integer_coercion(next_operand());
  VAR& out = next_operand();
  run_io_statement(clauses, [&] {
    std::string id;
    IdNumbers numbers;
    // `readnext` leaves SYSTEM(50)'s position: the id's value number, or -1 when none was read.
    const bool got = readnext(list, id, numbers) == 0;
    if (got) store_text_result(out, std::move(id));
    status_value = 0;
    set_io_outcome(got ? IoOutcome::then_clause : IoOutcome::else_clause);
  });
}

void op_clearselect_list() {
  const int count = operand_list_count();
  if (count == 0) {
    for (SELLIST& list : Select) SELclose(list);
    return;
  }
  SELLIST& list = numbered_list(next_operand());
  skip_operands(count - 1);
  SELclose(list);
}

}  // namespace kestrune
