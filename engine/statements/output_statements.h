#pragma once
// The output and input statements' state: the print channel of the next output statement, the
// two input settings that INPUT reads, and the channel rules of PRINTER and of ON clauses.
// Channels are `Pctrl` indices: 0 the terminal, n + 1 print channel n. `Printer`, the program's
// printer channel, lives with the channels.

#include <cstdint>
#include <string>

namespace kestrune {

/// The channel of the next output statement. Each output statement sets it back to `Printer`.
extern int print_channel;

/// The two input settings of INPUT, set by ASSIGN and read by SYSTEM (codes 4000 and 4001).
/// `first` 0 counts the line in display columns; `second` 3 reads the console through the
/// line editor when no DATA is pending.
struct InputStatementSettings {
  int first = 0;
  int second = 0;
};
extern InputStatementSettings input_statement_settings;

/// An ON clause: `print_channel` becomes `channel` + 1 when `channel` is -1 to 256, else warning
/// 40003 and `Printer`.
void set_print_channel(int channel);

enum class PrinterSetting { off = 0, on = 1, close = 2 };
/// PRINTER ON and OFF set `Printer` and `print_channel` together (channel 1 or the terminal);
/// PRINTER CLOSE closes the channel of an ON clause, or every print channel, flushing them.
void printer_statement(PrinterSetting setting);

/// PRINT and CRT: `text` on `channel`, then a line end unless `line_end` is false.
void output_statement(int channel, std::string_view text, bool line_end);

/// INPUT: one line, without its line end. `prompt` is the prompt character (0 none), `maximum`
/// the longest line (0: 4096), `flags` the bits of the device's `input`.
std::string input_statement(std::uint32_t prompt, int maximum, unsigned flags);

}  // namespace kestrune
