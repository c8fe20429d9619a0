// Conversion and format codes with their values: the input is a code, a zero byte and a value.
// The value goes through oconv, iconv and format, and what iconv made goes back through oconv.

#include <cstddef>
#include <cstdint>
#include <string>

#include "conv/codes/conversion.h"
#include "conv/numbers/format.h"
#include "fuzz_support.h"

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (fuzzing::start_account({}), true);
  (void)ready;
  if (size > 2048) return -1;
  const std::string input = fuzzing::text_of(data, size);
  const std::size_t split = input.find('\0');
  const std::string code = input.substr(0, split);
  const std::string value = split == std::string::npos ? std::string() : input.substr(split + 1);
  fuzzing::guarded([&] {
    std::string out;
    (void)oconv(value, code, out);
    std::string in;
    if (iconv(value, code, in) == ConvStatus::ok) {
      std::string back;
      (void)oconv(in, code, back);
    }
    std::string formatted;
    (void)format(value, code, formatted);
    FormatOptions strict;
    strict.ultix = true;
    strict.value_number = 0.5;
    formatted.clear();
    (void)format(value, code, formatted, strict);
  });
  return 0;
}
