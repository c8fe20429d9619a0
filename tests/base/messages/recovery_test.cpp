#include <gtest/gtest.h>

#include "base/capture.h"
#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "base/process/signal_layer.h"

namespace kestrune {
namespace {

using testing::CapturedOutput;
using testing::TestProcess;

const std::string not_numeric_line = std::string(msg::not_numeric.text) + "\n";

// Counts what it holds and gives it back when its frame is left.
struct CountingGuard {
  explicit CountingGuard(int& held) : held_(held) { ++held_; }
  ~CountingGuard() { --held_; }
  int& held_;
};

TEST(Layer, UnknownKindsAreStoredAsVerbs) {
  for (const int kind : {13, 14, 20, -1}) {
    Layer layer(static_cast<LayerKind>(kind));
    EXPECT_EQ(layer.kind(), LayerKind::verb) << kind;
  }
  Layer query(LayerKind::query);
  EXPECT_EQ(query.kind(), LayerKind::query);
  EXPECT_EQ(query.fatal_printer(), &printmsg_core);
}

TEST(Layer, FatalUnwindsToTheInnermostLayerAndReleasesWhatTheGuardsHeld) {
  TestProcess process;
  CapturedOutput out;
  int held = 0;
  std::optional<int> inner_status;
  const std::optional<int> outer_status = run_in_layer(LayerKind::command_language, [&] {
    CountingGuard outer_guard(held);
    ++Icritical;  // raised by hand, as older code paths do
    process.latches = 2;
    inner_status = run_in_layer(LayerKind::verb, [&] {
      CountingGuard guard(held);
      CriticalSection section;
      process.latches = 5;
      process.auth = 42;
      EXPECT_EQ(held, 2);
      EXPECT_EQ(Icritical, 2);
      fatal(msg::not_numeric);
    });
    EXPECT_EQ(held, 1);
    EXPECT_EQ(Icritical, 1);         // back to its depth when the inner layer was entered
    EXPECT_EQ(process.latches, 2u);  // the latches taken inside are released
    EXPECT_EQ(process.auth, 0);
    EXPECT_EQ(Layer::innermost()->kind(), LayerKind::command_language);
    --Icritical;
  });
  EXPECT_EQ(inner_status, msg::not_numeric.number);
  EXPECT_FALSE(outer_status.has_value());
  EXPECT_EQ(held, 0);
  EXPECT_EQ(Icritical, 0);
  EXPECT_EQ(Layer::innermost(), nullptr);
  EXPECT_EQ(last_message, msg::not_numeric.number);
  EXPECT_EQ(process.failures_marked, 1);
  EXPECT_EQ(out.take(), not_numeric_line);
}

TEST(Layer, NormalCompletionRestoresTheUserIdOnly) {
  TestProcess process;
  process.auth = 7;
  {
    Layer layer(LayerKind::query);
    process.auth = 9;
    process.latches = 3;  // still held on purpose: the owner releases its own
  }
  EXPECT_EQ(process.auth, 7);
  EXPECT_EQ(process.latches, 3u);
}

int quiet_printer(int, int, std::span<const MessageArg>) { return 17; }

TEST(Fatal, UsesTheInnermostLayersPrinters) {
  CapturedOutput out;
  Layer layer(LayerKind::verb, nullptr, quiet_printer, quiet_printer);
  EXPECT_EQ(warning(msg::not_numeric), 17);
  EXPECT_THROW(fatal(msg::not_numeric), FatalUnwind);
  EXPECT_EQ(out.take(), "");
}

TEST(Fatal, UnderOnErrorOutsideATransactionOnlyTraps) {
  TestProcess process;
  CapturedOutput out;
  on_error_armed = true;
  Layer layer(LayerKind::basic_program);
  try {
    fatal(msg::value_not_copyable, 4);
    ADD_FAILURE() << "fatal returned";
  } catch (const OnErrorTrap& trap) {
    EXPECT_EQ(trap.code, msg::value_not_copyable.number);
  }
  EXPECT_EQ(on_error_code, msg::value_not_copyable.number);
  EXPECT_EQ(out.take(), "");
  process.in_transaction = true;
  EXPECT_THROW(fatal(msg::value_not_copyable, 4), FatalUnwind);
  EXPECT_EQ(out.take(), "A value of this kind (type 4) cannot be copied.\n");
  on_error_armed = false;
  on_error_code = 0;
}

TEST(Fatal, WarnmodeSuppressesWarningsAndFatalKeepsOnlyTwo) {
  CapturedOutput out;
  Layer layer(LayerKind::verb);
  Warnmode = 1;
  EXPECT_EQ(warning(msg::value_not_copyable, 3), 1);
  EXPECT_EQ(last_message, msg::value_not_copyable.number);
  EXPECT_EQ(out.take(), "");
  Warnmode = 3;
  EXPECT_THROW(fatal(msg::not_numeric), FatalUnwind);
  EXPECT_EQ(Warnmode, 2);
  EXPECT_EQ(out.take(), not_numeric_line);
  Warnmode = 0;
  EXPECT_EQ(warning(msg::value_not_copyable, 3), 0);
  EXPECT_EQ(out.take(), "A value of this kind (type 3) cannot be copied.\n");
}

TEST(Fatal, TheSystemErrorFollowsTheMessage) {
  CapturedOutput out;
  Layer layer(LayerKind::verb);
  mwarning(msg::not_numeric, 0);
  EXPECT_EQ(out.take(), not_numeric_line);
  mwarning(msg::not_numeric, 2);
  EXPECT_EQ(out.take(), not_numeric_line + "No such file or directory\n");
  EXPECT_THROW(mfatal(msg::not_numeric, 0), FatalUnwind);  // message 0 is printed too: it is empty
  EXPECT_EQ(out.take(), not_numeric_line);
}

TEST(FatalError, UnwindsSilentlyAndResetsTheLevelUnlessAskedNot) {
  TestProcess process;
  CapturedOutput out;
  EXPECT_EQ(run_in_layer(LayerKind::verb, [] { fatal_error(50003); }), 50003);
  EXPECT_EQ(process.level_resets, 1);
  EXPECT_EQ(run_in_layer(LayerKind::verb, [] { fatal_error(50007); }), 50007);
  EXPECT_EQ(process.level_resets, 1);
  EXPECT_EQ(process.failures_marked, 2);
  EXPECT_EQ(out.take(), "");
}

TEST(FatalDeathTest, WithNoLayerTheProcessEndsAndKeepsTheNumber) {
  // The test process ends with the exit-status word as its code, or 101 when none was stored.
  EXPECT_EXIT(
      {
        TestProcess process;
        fatal(msg::value_not_copyable, 1);
      },
      ::testing::ExitedWithCode(msg::value_not_copyable.number % 256), "");
  EXPECT_EXIT(
      {
        TestProcess process;
        mfatal(msg::value_not_copyable, 2, 1);
      },
      ::testing::ExitedWithCode(101), "");
}

// Runs `end` with the default ending of a process: standard output flushed, exit status 1.
template <class End>
void with_default_ending(End end) {
  ProcessHooks defaults;
  set_process_hooks(&defaults);
  end();
}

TEST(FatalDeathTest, StartUpFailuresSayWhyOnStandardError) {
  EXPECT_EXIT(with_default_ending([] { fatal_shm(3, 2); }), ::testing::ExitedWithCode(1),
              "could not start.*\n.*\nError code:  3   2");
  EXPECT_EXIT(with_default_ending([] { fatal_msg("the map is damaged"); }), ::testing::ExitedWithCode(1),
              "cannot recover from.\nthe map is damaged\n");
  EXPECT_EXIT(with_default_ending([] { fatal_reopen("/x/y", 13); }), ::testing::ExitedWithCode(1),
              "'/x/y' cannot be opened again.\nSystem error  13");
  EXPECT_EXIT(with_default_ending([] { fatal(msg::not_numeric); }), ::testing::ExitedWithCode(1), "");
}

// Records each delivery of signal 16 while a handler of this test is installed.
int deliveries = 0;
void count_delivery(int) { ++deliveries; }

TEST(CriticalSection, ASignalSentInsideRunsOnceAtItsEnd) {
  SignalLayer& signals = signal_layer();
  const SignalDisposition before = signals.install(16, SignalDisposition::of(count_delivery));
  deliveries = 0;
  {
    CriticalSection outer;
    {
      CriticalSection inner;
      ntiflags->fetch_or(signal_bit(16));
      ntiflags->fetch_or(signal_bit(16));  // a second post before delivery collapses into the first
      inner.leave();
    }
    EXPECT_EQ(deliveries, 0);
    outer.leave();
    EXPECT_EQ(deliveries, 1);
  }
  // A critical section left by an exception only lowers the count; the next end delivers.
  try {
    CriticalSection section;
    ntiflags->fetch_or(signal_bit(16));
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(Icritical, 0);
  EXPECT_EQ(deliveries, 1);
  CriticalSection later;
  later.leave();
  EXPECT_EQ(deliveries, 2);
  signals.install(16, before);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// Notes the process flags that the print channels see while a message prints.
class FlagWatcher : public testing::CapturedOutput {
 public:
  void print(int channel, STR text) override {
    seen = process_hooks().print_flags().load();
    CapturedOutput::print(channel, text);
  }
  std::int32_t seen = 0;
};

TEST(Fatal, MarksWhatIsPrintingForTheErrorCapture) {
  testing::TestProcess process;
  FlagWatcher out;
  Layer layer(LayerKind::verb);
  process.print_flags() = 0;
  EXPECT_THROW(fatal(msg::not_numeric), FatalUnwind);
  EXPECT_EQ(out.seen, print_flag::fatal | print_flag::new_error);
  EXPECT_EQ(process.print_flags().load(), print_flag::new_error);  // the capture clears it
  process.print_flags() = 0;
  warning(msg::not_numeric);
  EXPECT_EQ(out.seen, print_flag::warning | print_flag::new_error);
  EXPECT_EQ(process.print_flags().load(), print_flag::new_error);
  process.print_flags() = 0;
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST(Fatal, AStartUpMessagePrintsItsStartUpText) {
  testing::CapturedOutput out;
  Layer layer(LayerKind::verb);
  warning(msg::path_base_not_writable, "/d");
  EXPECT_EQ(out.take(), "Cannot make a path under /d: the directory is not writable.\n");
  EXPECT_THROW(fatal(msg::remove_base_not_writable, "/e"), FatalUnwind);
  EXPECT_EQ(out.take(), "Cannot remove a path under /e: the directory is not writable.\n");
  EXPECT_EQ(last_message, msg::remove_base_not_writable.number);
}

}  // namespace
}  // namespace kestrune
