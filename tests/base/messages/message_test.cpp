#include <gtest/gtest.h>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/messages/message.h"
#include "base/msg.h"

namespace kestrune {
namespace {

TEST(MessageFormat, EachArgumentIsShownByItsOwnType) {
  const struct {
    std::string_view text;
    std::vector<MessageArg> args;
    std::string_view expected;
  } cases[] = {
      {"file %s, error %d", {"VOC", 2}, "file VOC, error 2"},
      {"[%5s|%-4d|%03i]", {"ab", 7, 5}, "[   ab|7   |005]"},
      {"%x %o %c", {255, 8, 65}, "ff 10 A"},
      {"%d", {2.5}, "2.5"},  // the catalogue's own %d is a number
      {"%.2f", {2.0 / 3}, "0.67"},
      {"%d and %i", {"text"}, "text and %i"},  // a directive with no argument stays as it is
      {"%s", {42}, "42"},                      // a number where text was expected
      {"%d", {"not a number"}, "not a number"},
      {"100%%", {}, "100%"},
      {"ends in %", {1}, "ends in %"},
      {"%99999999d", {1}, std::string_view()},  // an absurd width is bounded, not obeyed
  };
  for (const auto& c : cases) {
    const std::string got = format_message(c.text, c.args);
    if (c.expected.data() == nullptr)
      EXPECT_EQ(got.size(), 999u) << c.text;
    else
      EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(Fatal, ThrowsItsNumberToTheCaller) {
  Layer layer(LayerKind::verb);
  try {
    fatal(msg::not_numeric);
    FAIL() << "fatal returned";
  } catch (const FatalUnwind& unwind) {
    EXPECT_EQ(unwind.status, msg::not_numeric.number);
  }
}

}  // namespace
}  // namespace kestrune
