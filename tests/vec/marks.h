#pragma once
// Dynamic arrays written readably: ^ field mark, ] value mark, \ subvalue mark, | text mark,
// } segment mark, { the lowest delimiter 0xF7, ~ the null value.

#include <string>

#include "base/str.h"

namespace kestrune::testing {

inline std::string m(STR readable) {
  std::string out;
  for (char c : readable) {
    switch (c) {
      case '^': out += '\xFE'; break;
      case ']': out += '\xFD'; break;
      case '\\': out += '\xFC'; break;
      case '|': out += '\xFB'; break;
      case '}': out += '\xFF'; break;
      case '{': out += '\xF7'; break;
      case '~': out += '\x80'; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace kestrune::testing
