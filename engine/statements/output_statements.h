#pragma once
// The output and input statements: the channel rules of PRINTER and of ON clauses, PRINT, CRT
// and INPUT. Channels are `Pctrl` indices: 0 the terminal, n + 1 print channel n. `Printer` and
// `print_channel` live with the channels, the two input settings that INPUT reads with input.

#include <cstdint>
#include <string>

#include "device/input.h"
#include "device/print_channel.h"

namespace kestrune {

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
