#include "fileorg/btree/trace.h"

#include <cstdio>

#include <fmt/format.h>

namespace kestrune {

std::string trace_directives(STR format) {
  std::string out;
  out.reserve(format.size());
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    const char next = format[i + 1];
    if (next == 'b') {
      out += "%s";
      ++i;
    } else if (next == 'a') {
      out += "%i";
      ++i;
    } else if (next == '(') {
      // %(R%8)b: a right-justified field of that width.
      const std::size_t close = format.find(')', i);
      if (close == STR::npos || close + 1 >= format.size()) {
        out += format[i];
        continue;
      }
      std::string width;
      for (std::size_t k = i + 2; k < close; ++k)
        if (format[k] >= '0' && format[k] <= '9') width += format[k];
      out += "%" + width + (format[close + 1] == 'b' ? "s" : "d");
      i = close + 1;
    } else {
      out += format[i];
    }
  }
  return out;
}

std::string hex(std::int64_t address) { return fmt::format("{:x}", static_cast<std::uint64_t>(address)); }

void trace_flush() {
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace kestrune
