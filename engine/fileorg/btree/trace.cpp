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
      // %(R%8)b: the catalogue's own masked field; an address comes as its hexadecimal text.
      const std::size_t close = format.find(')', i);
      if (close == STR::npos || close + 1 >= format.size()) {
        out += format[i];
        continue;
      }
      out.append(format.substr(i, close + 1 - i));
      out += format[close + 1] == 'b' ? 'S' : format[close + 1];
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
