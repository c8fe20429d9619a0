// The fields that one walk over a record finds are those that `dyn_xtract` extracts one at a
// time, whatever the lengths of the fields beside the eight-byte words the walk reads, and
// wherever segment marks lie.

#include <gtest/gtest.h>

#include "base/process/settings.h"
#include "base/records/dynamic_array.h"
#include "base/records/record_fields.h"

namespace kestrune {
namespace {

// '^' a field mark, '|' a segment mark, ']' a value mark.
std::string t(std::string_view readable) {
  std::string out;
  for (const char c : readable) out += c == '^' ? '\xFE' : c == '|' ? '\xFF' : c == ']' ? '\xFD' : c;
  return out;
}

TEST(RecordFields, FindsTheFieldsThatExtractGives) {
  const std::string_view records[] = {
      "",
      "^",
      "^^^^^^^^^^^^^^^^^^",
      "a",
      "1234^20123^56056^OPEN",
      "1234567^12345678^123456789^x",
      "12345678^1234567^^a]b^",
      "abcdefghijklmnopqrstuvwxyz^0123456789012345",
      "ab|cd^ef^gh",
      "abcdefg^hijklmn|op^qr^st|uv^wx|",
      "abcdefghij|^klmnop^^|^q",
      "|||||||||^|||||||||||^",
      "a^b^c^d^e^f^g^h^i^j^k^l^m^n^o^p^q^r^s^t^u",
      "1234567890123456",
      "123456789012345^",
      "^234567890123456",
      "123456789012345^6",
      "1234567890123456^",
      "123456789012345|^7^8",
      "1234567890^234567^9",
  };
  for (const bool segment_is_data : {false, true}) {
    settings().segment_mark_is_data = segment_is_data;
    for (const std::string_view readable : records) {
      const std::string record = t(readable);
      for (int last = 0; last <= 24; ++last) {
        RecordFields found;
        found.find(record, last);
        // Fields up to `last` from the walk, and beyond it by walking on.
        for (int f = 1; f <= 26; ++f) {
          const std::string expected(dyn_xtract(record, f, 0, 0).value_or(""));
          EXPECT_EQ(std::string(found.field(record, f)), expected)
              << readable << " field " << f << " after finding " << last << (segment_is_data ? ", data" : "");
        }
      }
      // Fields asked one at a time, out of their order.
      RecordFields asked;
      for (const int f : {3, 1, 9, 2, 20, 5}) {
        const std::string expected(dyn_xtract(record, f, 0, 0).value_or(""));
        EXPECT_EQ(std::string(asked.field(record, f)), expected) << readable << " field " << f;
      }
    }
  }
  settings().segment_mark_is_data = false;
}

}  // namespace
}  // namespace kestrune
