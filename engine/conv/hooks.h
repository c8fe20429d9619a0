#pragma once
// What conversions ask of the floors above them and of national language support. Each seam is
// plugged in by the process set-up; an absent seam means the plain behaviour described with it.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "base/str.h"
#include "conv/status.h"

namespace kestrune {

/// How text is measured for padding and cutting. Without one, every byte is a character one
/// column wide.
class TextMeasure {
 public:
  virtual ~TextMeasure() = default;
  /// The length in bytes of the character that starts at `at` (at least 1).
  virtual std::size_t character_length(STR text, std::size_t at) const = 0;
  /// The number of columns the character `character` takes on the display.
  virtual int display_width(STR character) const = 0;
  /// The columns of a whole text, character by character; a measure may count faster.
  virtual int columns(STR text) const {
    int total = 0;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t length =
          std::max<std::size_t>(1, std::min(character_length(text, at), text.size() - at));
      const int width = display_width(text.substr(at, length));
      total += width > 0 ? width : 0;
      at += length;
    }
    return total;
  }
};

/// What a locale's hook answered for a conversion or a format.
struct ConversionHookAnswer {
  /// 0 the hook converted (`text` is the result); 1 or -1 go on with the plain rules; 2 bad
  /// data; 3 bad code; anything else a failure of the hook.
  int status = 1;
  std::string text;
};

/// A locale's own conversions and formats, asked before the plain rules. The implementation
/// answers "go on" (1) while the locale's gate for the call is closed, and keeps a hook from
/// re-entering itself. Without one, only the plain rules apply.
class LocaleConversionHook {
 public:
  virtual ~LocaleConversionHook() = default;
  virtual ConversionHookAnswer format(STR value, STR mask) = 0;
  virtual ConversionHookAnswer oconv(STR value, STR code) = 0;
  virtual ConversionHookAnswer iconv(STR value, STR code) = 0;
};

/// The A and F correlatives, evaluated over the current record by the element-wise engines.
/// Without an evaluator a correlative code is reported as a bad code.
class Correlatives {
 public:
  virtual ~Correlatives() = default;
  virtual ConvStatus evaluate(STR value, STR code, std::string& out) = 0;
};

/// File translation (T codes and the TRANS function): reading a field of a record of another
/// file. Without it a T code is reported as a bad code, and TRANS finds no file.
class FileTranslation {
 public:
  virtual ~FileTranslation() = default;
  virtual ConvStatus translate(STR value, STR code, bool input, std::string& out) = 0;
  /// TRANS: `field` of the records named by `ids` in the file that `file` names, with the
  /// missing-record rule `error_code`; `status` receives the outcome that STATUS() reports.
  virtual std::string trans(STR file, STR ids, STR field, STR error_code, int& status) = 0;
};

}  // namespace kestrune
