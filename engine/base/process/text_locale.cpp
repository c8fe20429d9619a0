#include "base/process/text_locale.h"

#include <algorithm>

#include "base/process/settings.h"

namespace kestrune {
namespace {

TextLocale* the_locale = nullptr;

}  // namespace

TextLocale* text_locale() { return the_locale; }

void set_text_locale(TextLocale* locale) { the_locale = locale; }

bool nls_on() { return settings().nls_on; }

STR decimal_point() {
  if (the_locale) {
    if (const std::optional<STR> point = the_locale->decimal_point(); point && !point->empty()) return *point;
  }
  return STR(&settings().decimal_point, 1);
}

std::size_t character_length(STR text, std::size_t at) {
  if (!settings().nls_on || at >= text.size()) return 1;
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xC0 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3;
  return std::min(length, text.size() - at);
}

}  // namespace kestrune
