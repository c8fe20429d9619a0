#pragma once
// Dates: D codes. The internal form is a day number (day 0 is 31 December 1967).
//
//   D [year digits 0-4] [separator] [parts and options] [[widths]]
//
// Part letters: Y year, M month, D day of the month, W day of the week (1 Monday to 7 Sunday),
// Q quarter, J day of the year. A after M or W gives the name instead of the number; L writes
// names in mixed case (January) instead of capitals; E puts the day before the month.
//
// - One part letter shows that part alone: DY 2024, DD 31, DMA JANUARY, DWAL Wednesday.
// - Two or three of Y, M and D give the order of a whole date: D-YMD 2024-01-31.
// - No part letter gives the whole date in the default order: with a separator as numbers,
//   month first (day first with E or the process's European setting): D2/ 01/31/24; without
//   one as day, month abbreviation and year: D 31 JAN 2024.
// The widths, in the order of the parts, give the digits of each number (a year keeps its last
// digits) or cut a name: D-YMD[4,2,2]. A code of just D takes the process's default format.
//
// Input reads every whole form that output writes (names in either case, abbreviated to three
// letters or more, a day-of-week name ignored), ISO dates (2024-01-31) and eight digits
// (20240131). Two-digit years fall in the hundred years from the century pivot.

#include <optional>
#include <string>

#include "base/str.h"
#include "conv/status.h"

namespace kestrune {

class DateText;

class DateCode {
 public:
  enum class Part : char { none, year, month, day, weekday, quarter, yday };

  /// Nothing when `code` is not a date code.
  static std::optional<DateCode> parse(STR code);

  ConvStatus output(STR value, std::string& out) const;
  ConvStatus input(STR value, std::string& out) const;

  /// Appends day number `day` as this code shows it.
  void output_day(int day, std::string& out) const;
  /// The day number that `text` names, if it is a date.
  std::optional<int> input_day(STR text) const;

 private:
  struct Piece {
    Part part = Part::none;
    bool name = false;
    int width = -1;  // -1: the part's own
  };
  void output_piece(const Piece& piece, int day, int year, int month, int mday, DateText& out) const;
  const DateCode& effective() const;

  int year_digits_ = 4;
  char separator_ = 0;
  bool mixed_case_ = false;
  bool european_ = false;
  bool process_default_ = false;  // the code is just D
  bool single_ = false;           // one part alone
  int count_ = 0;                 // pieces in use
  Piece pieces_[3];
};

/// Parses a date code and makes it the process's default date format. False, with nothing
/// changed, when it is not a date code.
[[nodiscard]] bool date_code_parse(STR code);
/// The process's default date format.
const DateCode& default_date_format();

/// Day number `day` as text by a date code; appends to `out`.
ConvStatus date_oc(int day, STR code, std::string& out);
/// The day number of `text` by a date code, or the status that says why not.
ConvStatus date_ic(STR text, STR code, int& day);
/// True when `text` is a date by the default date format.
bool dateform(STR text);

}  // namespace kestrune
