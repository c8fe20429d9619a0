// The output and input statements' opcodes. Operand words:
//   printon     channel                  the ON clause of the next output statement
//   print       text, line end           on `print_channel`
//   crt         text, line end           on the terminal (CRT and DISPLAY)
//   printer     setting                  0 OFF, 1 ON, 2 CLOSE
//   input       prompt, maximum, flags -> line
//   sleep       a list of none (one second) or the time

#include <optional>

#include "device/print_channel.h"
#include "interp/machine/frame.h"
#include "statements/output_statements.h"
#include "statements/statement_host.h"

namespace kestrune {

void op_printon() { set_print_channel(integer_coercion(next_operand())); }

void op_print() {
  const LoadedText text = string_coercion(next_operand());
  const bool line_end = truth_coercion(next_operand()) == Truth::true_value;
  const int channel = print_channel;
  print_channel = Printer;
  output_statement(channel, text, line_end);
}

void op_crt() {
  const LoadedText text = string_coercion(next_operand());
  const bool line_end = truth_coercion(next_operand()) == Truth::true_value;
  print_channel = Printer;
  output_statement(0, text, line_end);
}

void op_printer() {
  const int setting = integer_coercion(next_operand());
  if (setting >= 0 && setting <= 2) printer_statement(static_cast<PrinterSetting>(setting));
}

void op_input() {
  const std::int32_t prompt = integer_coercion(next_operand());
  const std::int32_t maximum = integer_coercion(next_operand());
  const std::int32_t flags = integer_coercion(next_operand());
  VAR& out = next_operand();
  store_text_result(
      out, input_statement(static_cast<std::uint32_t>(prompt), maximum, static_cast<unsigned>(flags)));
}

void op_sleep() {
  const int count = operand_list_count();
  std::optional<LoadedText> when;
  if (count > 0) when.emplace(string_coercion(next_operand()));
  if (count > 1) skip_operands(count - 1);
  StatementHost* host = statement_host();
  if (!host) {
    status_value = -1;
    return;
  }
  status_value = host->sleep_until(when ? std::optional<STR>(when->view()) : std::nullopt);
}

}  // namespace kestrune
