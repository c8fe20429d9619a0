#include "conv/locale_time.h"

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/time/dates.h"
#include "conv/dates.h"

namespace kestrune {

void take_time_conventions(const LocaleConventions& conventions) {
  const std::string& code = conventions.time.date_code[0];
  if (!code.empty() && !date_code_parse(code)) warning(msg::bad_date_format, code);
  calendar_init();
}

}  // namespace kestrune
