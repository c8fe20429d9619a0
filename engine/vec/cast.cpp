#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/records/dynamic_array.h"
#include "base/text/string_functions.h"
#include "conv/codes/conversion.h"
#include "conv/dates.h"
#include "conv/times.h"
#include "vec/elements.h"
#include "vec/vec.h"

namespace kestrune {
namespace {
using namespace vec_detail;

constexpr int date_type = 9;
constexpr int time_type = 10;

bool is_character_type(int target) { return target == 2 || target == 6; }

void cannot_cast(STR value, std::string& out) {
  warning(msg::cast_failed, value);
  append_null(out);
}

bool is_integer_text(STR t) {
  const IntForm form = intform(t);
  return form.is_integer && form.stop == t.size();
}

/// A date holds its parts apart by exactly two blanks, two "/" or two "-".
bool date_separated(STR t) {
  for (const STR separator : {STR(" "), STR("/"), STR("-")}) {
    const long n = count(t, separator);
    if (n == 2) return true;
  }
  return false;
}

void cast_to_character(STR value, STR code, bool keep, int source_kind, std::string& out) {
  if (keep) {
    out += value;
    return;
  }
  if (source_kind == cast_from_date) {
    (void)oconv(value, code.empty() ? STR("D") : code, out);
  } else if (source_kind == cast_from_time) {
    (void)oconv(value, code.empty() ? STR("MTS") : code, out);
  } else {
    out += value;
  }
}

// A text in the target's written form is converted in; a bare integer is already a day or a
// second count; anything else cannot be cast.
void cast_to_date_or_time(STR t, STR code, bool written_form, std::string& out) {
  if (written_form) {
    (void)iconv(t, code, out);
  } else if (is_integer_text(t)) {
    out += t;
  } else {
    cannot_cast(t, out);
  }
}

void cast_to_number(STR t, STR code, std::string& out) {
  if (!numform(t)) return cannot_cast(t, out);
  std::string converted;
  const ConvStatus s = iconv(t, code, converted);
  if (s == ConvStatus::ok || s == ConvStatus::partial) {
    out += converted;
    return;
  }
  if (t.find_first_of("eE") == STR::npos) {
    out += t;
    return;
  }
  std::string written;
  dtoa(stf(t), -1, true, true, written);
  (void)iconv(written, code, out);
}

}  // namespace

void cast_value(STR value, int target, STR code, bool keep, int source_kind, std::string& out) {
  if (target > time_type) {
    out += value;
    return;
  }
  if (is_character_type(target)) return cast_to_character(value, code, keep, source_kind, out);
  std::string trimmed(value);
  trim(trimmed);
  const STR t = trimmed;
  if (target == date_type) return cast_to_date_or_time(t, code, dateform(t) && date_separated(t), out);
  if (target == time_type) return cast_to_date_or_time(t, code, timeform(t) && t.find(':') != STR::npos, out);
  cast_to_number(t, code, out);
}

}  // namespace kestrune
