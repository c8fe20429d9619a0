// A user library for the tests: its one function, GREET, stores a greeting for its first
// argument's text into its second argument.
#include <string>

#include "base/values/var.h"

namespace {
const char* const names[] = {"GREET", nullptr};
}

extern "C" int InitGCI(const char* const** list) {
  *list = names;
  return 1;
}

extern "C" int CallGCI(int function, int count, kestrune::VAR** arguments) {
  if (function != 0 || count != 2) return 1;
  std::string greeting = "hello, ";
  greeting += kestrune::str_load(*arguments[0]).view();
  kestrune::str_store(std::move(greeting), *arguments[1]);
  return 0;
}
