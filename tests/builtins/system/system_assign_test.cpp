// SYSTEM and ASSIGN over assembled code.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "base/values/at_variables.h"
#include "builtins/outcome_checks.h"
#include "builtins/system_settings.h"
#include "device/print_channel.h"
#include "device/tape/tape.h"
#include "file/remote/net_hosts.h"
#include "os/process_ids.h"
#include "platform/config.h"
#include "support/account_fixture.h"
#include "txn/internal.h"

namespace kestrune::test {
namespace {

std::string system_of(VAR code, VAR argument = integer(0), bool variant = false) {
  return result_of("system", {std::move(code), std::move(argument)}, variant);
}

OpcodeOutcome assign(VAR value, int code, int target = 1) {
  return run("assign", {std::move(value), integer(target), integer(code), integer(0)}, false, 0);
}

TEST(SystemFunction, UnknownCodesGiveZero) {
  for (int code : {0, -5, 500, 13, 9999}) EXPECT_EQ(system_of(integer(code)), "int 0") << code;
}

TEST(SystemFunction, IdentityAndClock) {
  EXPECT_EQ(system_of(integer(27)), "int " + std::to_string(os::real_user_id()));
  EXPECT_EQ(system_of(integer(28)), "int " + std::to_string(os::effective_user_id()));
  EXPECT_EQ(system_of(integer(91)), "int 1");
  EXPECT_EQ(system_of(integer(9005)), "str ");
  EXPECT_EQ(system_of(integer(42)), "str ");
  const OpcodeOutcome cpu = run("system", {integer(9), integer(0)});
  EXPECT_EQ(cpu.outputs[0].type(), VarType::number);
  const OpcodeOutcome clock = run("system", {integer(99), integer(0)});
  EXPECT_GT(clock.outputs[0].integer(), 1700000000);
}

TEST(SystemFunction, TapeBlockSizeOfAnAssignedUnit) {
  device_entry device;
  device.tape = true;
  device.unit = 3;
  MTfile[3].device = &device;
  MTfile[3].block_size = 4096;
  EXPECT_EQ(system_of(integer(8), integer(3)), "int 4096");
  EXPECT_EQ(system_of(integer(8), integer(0)), "int -1");  // not assigned
  for (int unit : {9, -1, 103}) EXPECT_EQ(system_of(integer(8), integer(unit)), "int -1") << unit;
  MTfile[3] = TapeUnit{};
}

class ConfiguredLocales : public testing::AccountTest {
 protected:
  void configure(ConfigRecord& config) override {
    std::snprintf(config.nls_locale.data(), config.nls_locale.size(), "%s", "EN-GB");
    std::snprintf(config.nls_server_locale.data(), config.nls_server_locale.size(), "%s", "DE-DE");
  }
};

// The summary has 17 fields; the last two are the configured default locale and the server's.
TEST_F(ConfiguredLocales, NlsSummaryEndsWithTheDefaultAndServerLocales) {
  const OpcodeOutcome summary = run("system", {integer(105), integer(0)});
  ASSERT_EQ(summary.outputs[0].type(), VarType::string);
  std::vector<std::string> fields;
  std::string field;
  for (char c : summary.outputs[0].string()) {
    if (c == '\xFE') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  fields.push_back(field);
  ASSERT_EQ(fields.size(), 17u);
  EXPECT_EQ(fields[15], "EN-GB");
  EXPECT_EQ(fields[16], "DE-DE");
}

TEST(SystemFunction, ReadsItsArgumentRawForQuotingReuseAndBytes) {
  EXPECT_EQ(system_of(integer(1031), text("ab")), "str \"ab\"");
  EXPECT_EQ(system_of(integer(1031), integer(12)), "str ");
  std::vector<VAR> marked{integer(1020), text("a")};
  marked[1].set_reuse(true);
  EXPECT_EQ(result_of("system", std::move(marked)), "int 1");
  EXPECT_EQ(system_of(integer(1020), text("a")), "int 0");
  EXPECT_EQ(system_of(integer(1210), text("1234567")), "int 0");
  EXPECT_EQ(system_of(integer(1210), null_value()), "int 0");
  const double two = 2.0;
  char bytes[8];
  std::memcpy(bytes, &two, 8);
  EXPECT_EQ(system_of(integer(1210), text(std::string_view(bytes, 8))), "float 2");
}

TEST(SystemFunction, RemoteHostsMatchWholeNames) {
  net_hosts_clear();
  EXPECT_EQ(system_of(integer(1202), text("db2")), "int 0");  // not entered by a level query
  EXPECT_EQ(system_of(integer(1200), text("db2")), "int 1");
  EXPECT_EQ(system_of(integer(1200), text("db")), "int 2");  // "db" is not "db2"
  EXPECT_EQ(system_of(integer(1201), text("db2")), "int -1");
  EXPECT_EQ(system_of(integer(1202), text("db2")), "int 0");
  EXPECT_EQ(system_of(integer(1200), text("db2")), "int 1");
  EXPECT_EQ(run("system", {integer(1200), null_value()}).fatal, msg::value_has_no_text.number);
  for (int i = 3; i <= net_host_slots; ++i) (void)system_of(integer(1200), text("h" + std::to_string(i)));
  const OpcodeOutcome full = run("system", {integer(1200), text("one.more")});
  EXPECT_EQ(shown(full.outputs[0]), "int 0");
  EXPECT_TRUE(printed(full, msg::net_host_table_full)) << full.printed;
  net_hosts_clear();
}

TEST(SystemFunction, PromptTextHasItsDefaultUntilAssigned) {
  EXPECT_EQ(system_of(integer(4002)), "str >\xFE>>\xFE+");
  EXPECT_FALSE(assign(text("x"), 4002).fatal);
  EXPECT_EQ(system_of(integer(4002)), "str x");
  set_command_prompt_text(">\xFE>>\xFE+");
}

TEST(Assign, StatusAndUnknownCodes) {
  EXPECT_EQ(assign(integer(7), 0, 0).status_value, 7);
  EXPECT_EQ(assign(integer(1), 2).fatal, msg::assign_code_unknown.number);
  EXPECT_EQ(assign(integer(1), 1012).fatal, msg::assign_code_unknown.number);
  EXPECT_EQ(assign(integer(1), 1, 2).fatal, msg::assign_code_unknown.number);
  EXPECT_FALSE(assign(integer(1), 8002).fatal);
}

TEST(Assign, TheTransactionOptionsAreSetByTheirCodes) {
  EXPECT_FALSE(assign(integer(909028), 2111).fatal);
  EXPECT_EQ(tx_options().trap, 909028);
  EXPECT_FALSE(assign(integer(-5), 2111).fatal) << "a value out of range is ignored";
  EXPECT_EQ(tx_options().trap, 909028);
  EXPECT_FALSE(assign(integer(3), 2112).fatal);
  EXPECT_EQ(tx_options().trap_count, 3);
  EXPECT_FALSE(assign(integer(0), 2107).fatal);
  EXPECT_EQ(tx_options().trap, 0);
  EXPECT_EQ(tx_options().cache_limit, -1);
  EXPECT_EQ(assign(integer(1), 2003).fatal, msg::assign_code_unknown.number);
}

TEST(Assign, ChannelOutOfRangeFallsBackToThePrinter) {
  const int saved_printer = Printer, saved_channel = print_channel;
  EXPECT_FALSE(assign(integer(0), 1).fatal);
  EXPECT_EQ(print_channel, 1);
  EXPECT_EQ(Printer, 1);
  EXPECT_EQ(system_of(integer(1)), "int 1");
  const OpcodeOutcome past = assign(integer(257), 1);  // channel index 258 is past the table
  EXPECT_TRUE(printed(past, msg::print_channel_out_of_range)) << past.printed;
  EXPECT_EQ(print_channel, 1);
  EXPECT_EQ(Printer, 1);
  EXPECT_FALSE(printed(assign(integer(256), 1), msg::print_channel_out_of_range));
  EXPECT_EQ(print_channel, 257);
  EXPECT_TRUE(printed(assign(integer(-2), 1), msg::print_channel_out_of_range));
  Printer = saved_printer;
  print_channel = saved_channel;
}

TEST(Assign, PageGeometryRecomputesTheBody) {
  const int saved_channel = print_channel;
  print_channel = 0;
  (void)assign(integer(0), 1005);
  (void)assign(integer(3), 1010);
  (void)assign(integer(3), 1011);
  (void)assign(integer(70), 1009);
  EXPECT_EQ(Pctrl[0].unit->body_lines, 64);
  EXPECT_EQ(system_of(integer(1009)), "int 70");
  (void)assign(integer(1), 1005);
  EXPECT_EQ(Pctrl[0].unit->body_lines, 63);
  EXPECT_EQ(system_of(integer(1005)), "int 1");
  (void)assign(integer(0), 1005);
  (void)assign(integer(0), 1015);
  EXPECT_EQ(system_of(integer(1015)), "str ");
  (void)assign(integer(1), 1015);
  EXPECT_EQ(system_of(integer(1015)), "str \n");
  print_channel = saved_channel;
}

TEST(Assign, SwitchesAreReadBackBySystem) {
  (void)assign(integer(5), 9002);
  EXPECT_EQ(system_of(integer(9002)), "int 1");
  (void)assign(integer(0), 9002);
  EXPECT_EQ(system_of(integer(9002)), "int 0");
  (void)assign(integer(1), 9002);
  (void)assign(integer(42), 4000);
  EXPECT_EQ(system_of(integer(4000)), "int 42");
  (void)assign(integer(0), 4000);
  (void)assign(integer(9), 225);
  EXPECT_EQ(system_of(integer(18)), "str 9");
}

}  // namespace
}  // namespace kestrune::test
