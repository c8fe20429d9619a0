#pragma once
// The screen field editor: one field read at a fixed place on the screen, with the keys of the
// global key table, a template of literal and input positions, a format checked on acceptance,
// and cursor motion by the cheapest sequence the terminal has.

#include <cstdint>
#include <string>

#include "base/str.h"
#include "device/keys.h"
#include "device/terminal/line_edit.h"

namespace kestrune {

/// Which statement asks: small differences in what comes back.
enum class FieldStatement { atinput, atinputdp, inputret, editinput, getkey };

/// Bits of `FieldRequest::flags`.
namespace field_flag {
inline constexpr unsigned newline_after = 0x1;
inline constexpr unsigned accept_at_maximum = 0x2;
inline constexpr unsigned keep_scrolled_value = 0x8;
inline constexpr unsigned insert_mode = 0x20;
inline constexpr unsigned key_mode = 0x80;
}  // namespace field_flag

struct FieldRequest {
  int column = 0;
  int row = 0;
  STR value;
  int maximum = 0;  // 0: no limit of the caller's
  STR format;
  FieldStatement statement = FieldStatement::atinput;
  int scroll_maximum = 0;  // a one-line field scrolling sideways over this many characters
  unsigned flags = 0;
  const KeyTable* packed = nullptr;
  const ExitSet* exits = nullptr;  // EDITINPUT's functions that end a line edit
  unsigned prompt = 0;  // the prompt character put before the field (a code point with NLS), 0 for none
};

struct FieldResult {
  std::string text;
  int exit_code = 0;  // the caller's word, changed by accept, trap and exit keys
  bool trapped = false;
};

/// Where the editor reads keys and writes the screen. The process's terminal is the default;
/// tests plug in a scripted one.
class FieldTerminal {
 public:
  virtual ~FieldTerminal() = default;
  /// The next byte, or -1 at the end of input. `timeout_seconds` above 0 limits the wait: a
  /// timeout is the end of input too.
  virtual int get(int timeout_seconds) = 0;
  /// True when a byte can be read at once.
  virtual bool pending() = 0;
  /// A byte read too far, read again next.
  virtual void unget(unsigned char byte) = 0;
  /// A terminal capability (padded) and plain text.
  virtual void capability(STR bytes) = 0;
  virtual void text(STR bytes) = 0;
  virtual void flush() = 0;
  /// Whether keys come from a terminal in the engine's mode; otherwise a plain line is read.
  virtual bool screen() = 0;
};
void set_field_terminal(FieldTerminal* terminal);

/// Reads one field. `exit_code` is the caller's word (EDITINPUT passes the starting cursor
/// position in it). End of input and the inactivity limit raise 50020. While INPUT reads
/// through the line editor (and no DATA is queued), the field is a window of the line editor
/// at its place, which `exits` may end; the exit code is then the function that ended it, and
/// GETKEY reads one key of the line editor's bindings.
FieldResult input_line_edit(const FieldRequest& request, int exit_code);

/// Shows `value` formatted by `format` at a screen position, padded left and right; a text
/// mark goes to the next row at the same column. With NLS each character goes through the
/// terminal's map, and its display width is added to `input_display_width`.
void input_display(int column, int row, STR value, STR format, int left_pad, int right_pad);
/// The display columns of the text the last `input_display` showed.
extern int input_display_width;

}  // namespace kestrune
