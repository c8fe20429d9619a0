#pragma once
// Times of day: MT codes. The internal form is seconds since midnight.
//
//   MT [H] [S] [L] [separator]
//
// MT shows hours and minutes on the 24-hour clock (13:05); S adds the seconds; H uses the
// 12-hour clock with AM or PM (01:05PM); L writes am and pm in small letters. A character that
// is not a letter replaces the colon. Input takes hours with optional minutes and seconds,
// separated by any character that is not a digit, and an optional AM or PM (A or P alone too).

#include <optional>
#include <string>

#include "base/str.h"
#include "conv/status.h"

namespace kestrune {

class TimeCode {
 public:
  /// Nothing when `code` is not a time code.
  static std::optional<TimeCode> parse(STR code);
  ConvStatus output(STR value, std::string& out) const;
  ConvStatus input(STR value, std::string& out) const;

  /// Appends a time of day; seconds outside one day are taken modulo a day.
  void output_seconds(long long seconds, std::string& out) const;
  /// The seconds since midnight that `text` names, if it is a time.
  std::optional<int> input_seconds(STR text) const;

 private:
  bool twelve_hour_ = false;
  bool seconds_ = false;
  bool lower_case_ = false;
  char separator_ = ':';
};

/// A time of day as text by a time code; appends to `out`.
ConvStatus time_oc(long long seconds, STR code, std::string& out);
/// The seconds since midnight of `text` by a time code, or the status that says why not.
ConvStatus time_ic(STR text, STR code, int& seconds);
/// True when `text` is a time by the plain time code.
bool timeform(STR text);

}  // namespace kestrune
