#pragma once
// Dynamic arrays written readably in tests: ^ a field mark, ] a value mark, } a subvalue mark.

#include <string>
#include <string_view>

namespace kestrune::test {

inline std::string marks(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '^') c = '\xFE';
    if (c == ']') c = '\xFD';
    if (c == '}') c = '\xFC';
  }
  return out;
}

}  // namespace kestrune::test
