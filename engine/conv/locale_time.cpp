#include "conv/locale_time.h"

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/time/dates.h"
#include "conv/dates.h"
#include "conv/times.h"
#include "nls/session/session.h"

namespace kestrune {

void take_time_conventions(const LocaleConventions& conventions) {
  const std::string& code = conventions.time.date_code[0];
  if (!code.empty() && !date_code_parse(code)) warning(msg::bad_date_format, code);
  calendar_init();
}

namespace {

// The locale's code when its conventions are in force and it names one, else `standard`.
STR clock_code(const std::string& from_locale, STR standard, const DateTimeText& text) {
  return text.locale_conventions() && !from_locale.empty() ? STR(from_locale) : standard;
}

}  // namespace

bool ConversionDateTimeText::locale_conventions() const {
  return NLSon != 0 && NLSlcmode != 0 &&
         NLSLCGlobal.current[locale_category::time].type != CategoryType::none;
}

std::string ConversionDateTimeText::time_of_day(int seconds) const {
  std::string text;
  (void)time_oc(seconds, clock_code(NLSLCGlobal.conventions.time.time_code[0], "MTS", *this), text);
  return text;
}

std::string ConversionDateTimeText::date(int day) const {
  std::string text;
  (void)date_oc(day, clock_code(NLSLCGlobal.conventions.time.date_code[0], "D", *this), text);
  return text;
}

}  // namespace kestrune
