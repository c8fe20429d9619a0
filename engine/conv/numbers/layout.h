#pragma once
// Laying a text out in a field: justification, width, fill, and masks of input positions. A text
// that does not fit is folded into pieces that each fit, joined by text marks.

#include <string>
#include <vector>

#include "base/str.h"
#include "conv/hooks.h"

namespace kestrune {

enum class FieldJustify : char {
  left,       // L
  right,      // R
  text,       // T: folded at blanks
  unlimited,  // U: folded like L; reports print the pieces joined again
};

/// One place of a mask: a literal character, or a run of `count` positions that each take one
/// character of the text and show `filler` when the text does not reach them. A repeated
/// position is kept as one run, so a long repeat costs only the output it lays.
struct MaskItem {
  bool position = false;
  char character = ' ';  // the literal, or the filler of a position
  int count = 1;         // positions in the run; 1 for a literal
};

struct FieldLayout {
  FieldJustify justify = FieldJustify::left;
  int width = 0;  // 0: no padding and no folding, unless a mask gives positions
  char fill = ' ';
  std::vector<MaskItem> mask;
  int positions = 0;

  /// Reads a mask ("#", "%" and "*" positions, each with an optional count; "\" quotes the next
  /// character; anything else is a literal), optionally in parentheses. `#` shows `fill`, `%`
  /// shows 0 and `*` shows an asterisk. Returns false when the mask has no position.
  bool take_mask(STR text);

  /// Appends `text` laid out in the field. Text marks in `text` start new lines, each laid out
  /// alone. Without `measure` every byte is a character one column wide.
  void lay_out(STR text, std::string& out, const TextMeasure* measure) const;

 private:
  void lay_out_line(STR line, std::string& out, const TextMeasure* measure) const;
  void place_in_mask(STR piece, std::string& out, const TextMeasure* measure) const;
  void pad(STR piece, int columns, std::string& out, const TextMeasure* measure) const;
  /// The same for a piece whose own columns are known.
  void pad_measured(STR piece, int piece_columns, int columns, std::string& out) const;
};

}  // namespace kestrune
