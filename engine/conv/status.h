#pragma once
// The outcome of a conversion or a format. The numbers are what programs read back with STATUS().

#include <string>

namespace kestrune {

enum class ConvStatus : int {
  ok = 0,        // converted
  bad_data = 1,  // the value does not suit the code; the value comes back unchanged
  bad_code = 2,  // the code is not valid; the value comes back unchanged
  partial = 3,   // some elements of a value converted and others did not
};

/// A converted text with its status, for callers that do not keep a buffer of their own.
struct Converted {
  std::string text;
  ConvStatus status = ConvStatus::ok;
};

}  // namespace kestrune
