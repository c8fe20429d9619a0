// The channel rules of the output statements.

#include <gtest/gtest.h>

#include "device/print_channel.h"
#include "statements/output_statements.h"

namespace kestrune::testing {
namespace {

TEST(OutputStatements, AnOnClauseTakesChannelsMinusOneTo256) {
  const struct {
    int channel;
    int expected;  // -1: the printer channel
  } cases[] = {{-1, 0}, {0, 1}, {5, 6}, {256, 257}, {257, -1}, {-2, -1}, {100000, -1}};
  Printer = 1;
  for (const auto& c : cases) {
    print_channel = 99;
    set_print_channel(c.channel);
    EXPECT_EQ(print_channel, c.expected < 0 ? Printer : c.expected) << c.channel;
  }
  Printer = 0;
}

TEST(OutputStatements, PrinterOnAndOffSetBothChannels) {
  print_channel = 7;
  printer_statement(PrinterSetting::on);
  EXPECT_EQ(Printer, 1);
  EXPECT_EQ(print_channel, 1);
  printer_statement(PrinterSetting::off);
  EXPECT_EQ(Printer, 0);
  EXPECT_EQ(print_channel, 0);
}

}  // namespace
}  // namespace kestrune::testing
