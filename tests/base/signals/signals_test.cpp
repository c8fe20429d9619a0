#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "base/capture.h"
#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "base/signals/engine_signals.h"
#include "base/signals/status_request.h"

namespace kestrune {
namespace {

using testing::TestProcess;

// A process that says on standard error what the fault clean-up released.
class FaultingProcess : public TestProcess {
 public:
  void release_latches(std::size_t keep) override {
    std::fprintf(stderr, "released latches down to %zu\n", keep);
    TestProcess::release_latches(keep);
  }
  void clear_locks_once() override { std::fprintf(stderr, "locks cleared\n"); }
};

TEST(FaultDeathTest, AFaultFromTheProcessorIsReportedCleanedUpAndEndsTheProcess) {
  EXPECT_EXIT(
      {
        FaultingProcess process;
        process.latches = 2;
        init_signals_errlog(nullptr);
        Layer layer(LayerKind::query);
        ::raise(SIGSEGV);
        std::fprintf(stderr, "ran on after the fault\n");
        std::exit(0);
      },
      ::testing::ExitedWithCode(1),
      "released latches down to 0\n(.|\n)*ended abnormally.\nSignal 11, in a layer of kind Query.\nlocks "
      "cleared\n$");
}

TEST(FaultDeathTest, AnEmulatedFaultWaitsForTheCriticalSectionThenEndsTheProcess) {
  EXPECT_EXIT(
      {
        FaultingProcess process;
        init_signals_errlog(nullptr);
        Layer layer(LayerKind::verb);
        CriticalSection section;
        signal_layer().send_to_self(7);
        std::fprintf(stderr, "put off\n");
        section.leave();
        std::fprintf(stderr, "ran on after the fault\n");
        std::exit(0);
      },
      ::testing::ExitedWithCode(101),  // fin(-1), as the test process ends it
      "put off\n(.|\n)*critical section(.|\n)*Signal 7, in a layer of kind Verb.\nlocks cleared\n$");
}

TEST(Signals, InterruptsAndTerminationEndTheCommandOutsideCriticalSections) {
  TestProcess process;
  testing::CapturedOutput out;
  init_signals_errlog(nullptr);
  SignalLayer& signals = signal_layer();
  EXPECT_EQ(run_in_layer(LayerKind::verb, [&] { signals.send_to_self(2); }), 50003);
  EXPECT_EQ(run_in_layer(LayerKind::verb, [&] { signals.send_to_self(15); }), 50003);
  EXPECT_EQ(run_in_layer(LayerKind::verb, [&] { signals.send_to_self(8); }),
            msg::floating_point_fault.number);
  ASSERT_FALSE(recorded_fault_signals().empty());
  EXPECT_EQ(recorded_fault_signals().back(), 8);
  process.leader = false;
  EXPECT_EQ(run_in_layer(LayerKind::verb, [&] { signals.send_to_self(2); }), std::nullopt);
  process.leader = true;
  const std::optional<int> status = run_in_layer(LayerKind::verb, [&] {
    CriticalSection section;
    signals.send_to_self(15);
    EXPECT_EQ(ntiflags->load(), signal_bit(15));
    section.leave();  // the terminate request is delivered here
    ADD_FAILURE() << "the terminate request was not delivered";
  });
  EXPECT_EQ(status, 50003);
  EXPECT_EQ(ntiflags->load(), 0);
  signals.reset_all();
}

TEST(Signals, AnIgnoredSignalStaysIgnoredButTheEngineSignalsAreAlwaysCaught) {
  TestProcess process;
  SignalLayer& signals = signal_layer();
  signals.reset_all();
  signals.install(1, SignalDisposition::ignored());
  signals.install(2, SignalDisposition::ignored());
  init_signals_errlog(nullptr);
  EXPECT_EQ(signals.install(1, {}), SignalDisposition::ignored());
  EXPECT_EQ(signals.install(2, {}), SignalDisposition::of(sig_abort_handler));
  signals.reset_all();
}

TEST(Signals, StartUpNeedsTheLayerNamesAndFaultTexts) {
  TestProcess process;
  init_signals_errlog(nullptr);
  EXPECT_EQ(layer_kind_name(0), "Command language");
  EXPECT_EQ(layer_kind_name(11), "Unknown");
  EXPECT_EQ(fault_text[static_cast<std::size_t>(FaultText::startup)],
            "The engine could not start.\nTell the system administrator.\nError code: %2d %3d\n");
  signal_layer().reset_all();

  class Without10263 : public MessageSource {
   public:
    std::optional<std::string> read(int number) override {
      if (number == msg::layer_names.number)
        return std::string(
            "Only\xFE"
            "two\xFE");
      return built_in_messages().read(number);
    }
  } source;
  set_message_source(&source);
  testing::CapturedOutput out;
  EXPECT_EQ(run_in_layer(LayerKind::command_language, [] { init_signals_errlog(nullptr); }),
            msg::startup_text_missing.number);
  EXPECT_NE(out.take().find("10263"), std::string::npos);
  ZEbuildrtn = true;
  EXPECT_EQ(run_in_layer(LayerKind::command_language, [] { init_signals_errlog(nullptr); }), std::nullopt);
  ZEbuildrtn = false;
  set_message_source(nullptr);
  signal_layer().reset_all();
}

// Enters `depth` layers, then runs `work` inside them.
void in_layers(int depth, const std::function<void()>& work) {
  if (depth == 0) return work();
  Layer layer(depth % 2 ? LayerKind::verb : LayerKind::query);
  in_layers(depth - 1, work);
}

TEST(StatusRequest, TellsTheInnermostLayerAndTheProcess) {
  TestProcess process;
  StatusRequest request;
  request.pending = 1;
  request.target_pid = ::getpid();
  request.kind = StatusKind::current_layer;
  in_layers(3, [&] { answer_status_request(request, std::chrono::milliseconds(10)); });
  EXPECT_EQ(request.reply.load(), StatusReply::more);
  EXPECT_EQ(request.count, static_cast<int>(LayerKind::verb));
  EXPECT_EQ(request.user_number, ::getpid());
}

TEST(StatusRequest, SendsEveryLayerInBatchesWhileTheRequesterTakesThem) {
  TestProcess process;
  StatusRequest request;
  request.pending = 1;
  request.target_pid = ::getpid();
  request.kind = StatusKind::all_layers;
  std::vector<int> batches;
  std::thread requester([&] {
    for (;;) {
      const StatusReply word = request.reply.load();
      if (word == StatusReply::none) continue;
      batches.push_back(request.count);
      if (word == StatusReply::last) return;
      request.reply = StatusReply::none;
    }
  });
  in_layers(60, [&] { answer_status_request(request, std::chrono::seconds(30)); });
  requester.join();
  EXPECT_EQ(batches, (std::vector<int>{25, 25, 10}));
  EXPECT_STREQ(request.layers[9].name, "Query");  // the outermost of the 60
}

TEST(StatusRequest, GivesUpWhenTheRequestIsWithdrawnOrNobodyTakesTheBatch) {
  TestProcess process;
  StatusRequest request;
  request.pending = 1;
  request.target_pid = ::getpid();
  request.kind = StatusKind::all_layers;
  std::thread requester([&] {
    while (request.reply.load() == StatusReply::none) {
    }
    request.pending = 0;  // the requester goes away without taking the batch
  });
  in_layers(30, [&] { answer_status_request(request, std::chrono::seconds(30)); });
  requester.join();
  EXPECT_EQ(request.reply.load(), StatusReply::more);  // the last batch was never sent

  request.pending = 1;
  request.reply = StatusReply::none;
  in_layers(30, [&] { answer_status_request(request, std::chrono::milliseconds(20)); });
  EXPECT_EQ(request.reply.load(), StatusReply::more);
}

}  // namespace
}  // namespace kestrune
