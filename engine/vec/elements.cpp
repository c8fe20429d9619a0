#include "vec/elements.h"

#include "base/process/text_locale.h"
#include "nls/session/hooks.h"
#include "nls/session/session.h"
#include "nls/text.h"

namespace kestrune::vec_detail {

Truth truth_of(STR e) {
  if (e.empty()) return Truth::false_value;
  if (is_null_element(e)) return Truth::unknown;
  const ParsedNumber n = stfori(e);
  if (n.stop) return Truth::true_value;
  const bool zero = n.is_integer ? n.integer == 0 : n.real == 0;
  return zero ? Truth::false_value : Truth::true_value;
}

void append_substring(STR e, long start, long length, std::string& out) {
  if (length == 0 || e.empty()) return;
  if (!nls_on()) {
    if (static_cast<std::size_t>(start) > e.size()) return;
    out += e.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length));
    return;
  }
  const std::size_t from = NLSSTRskip(e, start - 1).position;
  if (from >= e.size()) return;
  const std::size_t to = NLSSTRskip(e, start + length - 1).position;
  out += e.substr(from, to - from);
}

}  // namespace kestrune::vec_detail
