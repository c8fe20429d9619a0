#include "host/life/init.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/messages/fatal.h"
#include "base/signals/engine_signals.h"
#include "base/signals/status_request.h"
#include "command/command.h"
#include "device/console.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "file/header_io.h"
#include "file/open/create.h"
#include "file/open/dynamic_table.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "interp/code/loader.h"
#include "interp/code/object_codec.h"
#include "interp/machine/registers.h"
#include "lock/latch.h"
#include "lock/tables.h"
#include "os/process/signal.h"
#include "platform/config.h"
#include "platform/fixture.h"
#include "platform/segments/process_segment.h"
#include "platform/session/children.h"
#include "platform/session/managed_file.h"
#include "platform/session/user_messages.h"
#include "platform/signals/signals.h"
#include "support/assembler.h"
#include "txn/transaction.h"

namespace kestrune {
namespace {

// Run by a child that `few` starts: an engine process of the parent's job.
TEST(EngineChild, EndsWithTheCodeItWasGiven) {
  const char* code = ::getenv("KESTRUNE_TEST_FIN_CODE");
  if (!code) GTEST_SKIP() << "only as a child of the tests below";
  init(0);
  fin(std::atoi(code));
}

// Run by a child that `few` starts with the parent's DATA lines: it answers one prompt.
TEST(EngineChild, AnswersAPromptFromTheParentsData) {
  if (!::getenv("KESTRUNE_TEST_DATA_CHILD")) GTEST_SKIP() << "only as a child of the tests below";
  init(0);
  const std::string line(input(0, 0, input_flag::line_mode));
  fin(line == "first" ? -7 : -1);
}

// Run by a child that `few` starts while its parent prints on unit 0: it goes on printing there.
TEST(EngineChild, PrintsOnTheChannelItsParentOpened) {
  if (!::getenv("KESTRUNE_TEST_PRINT_CHILD")) GTEST_SKIP() << "only as a child of the tests below";
  init(0);
  const bool taken_over = Pctrl[1].unit && (Pctrl[1].unit->flags & pu::open) && Pctrl[1].unit->line == 1;
  Pprint(1, "child");
  Pcrlf(1);
  fin(taken_over ? -7 : -1);
}

// Run by a child that `few` starts while the job's segment is offered: it takes it over and ends.
TEST(EngineChild, TakesTheSegmentOverAndEnds) {
  if (!::getenv("KESTRUNE_TEST_TAKE_OVER")) GTEST_SKIP() << "only as a child of the tests below";
  init(0);
  fin(job_leader == 0 ? -7 : -1);
}

class Life : public testing::Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    // The home holds only its configuration: no maps for national language support.
    ConfigRecord config = default_config();
    config.nls_on = 0;
    ASSERT_EQ(write_config(config, home_ + "/.zeconfig"), 0);
    ::unsetenv("KESTRUNE_PROCESS_GROUP");
    ::unsetenv("KESTRUNE_PARENT_PROCESS");
    ::unsetenv("KESTRUNE_CONTROLLING_TERM");
    // Each child starts as a process of its own, whatever an earlier test ran in this one.
    _currentPid = -1;
  }
};

TEST_F(Life, FinEndsWithTheNegatedCodeOrZero) {
  EXPECT_EQ(testing::wait_child(testing::run_child([] {
              init(0);
              fin(-3);
              return 0;
            })),
            3);
  EXPECT_EQ(testing::wait_child(testing::run_child([] {
              init(0);
              fin(5);
              return 9;
            })),
            0);
}

// An unwind that no layer catches (end of input at the outermost level) ends the process
// through the process hooks, with the code of a failure and not a crash.
TEST_F(Life, AnUnwindWithNoLayerEndsTheProcess) {
  EXPECT_EQ(testing::wait_child(testing::run_child([] {
              init(0);
              fatal_error(50020);
              return 9;
            })),
            1);
}

TEST_F(Life, WhenTheHostCatchesFinThrows) {
  EXPECT_EQ(testing::wait_child(testing::run_child([] {
              init(2);
              try {
                fin(-4);
              } catch (const FinUnwind& end) {
                return end.code == 4 ? 0 : 1;
              }
              return 2;
            })),
            0);
}

// A host that goes on after `fin` and starts the engine again finds nothing of the first run:
// the open transaction was rolled back, the loaded programs are gone, the levels start at 0 and
// no sentence is the current one.
TEST_F(Life, FinLeavesNoTransactionProgramOrLevelBehind) {
  const std::string object = dir_ / "PROG";
  {
    test::Assembler code;
    code.emit("move", {code.text("x"), code.local()});
    std::ofstream(object, std::ios::binary) << encode_object_file(code.finish("PROG"));
  }
  EXPECT_EQ(testing::wait_child(testing::run_child([&] {
              init(2);
              if (!load_program_file(object, dir_.path(), "PROG")) return 2;
              if (loaded_program_count() == 0) return 3;
              TXbegin(1, 1);
              if (!TX_active) return 4;
              EXElevel = PERlevel = ALLlevel = 3;
              Lcommand = "LIST VOC";
              try {
                fin(0);
              } catch (const FinUnwind&) {
              }
              if (TX_active) return 5;
              if (loaded_program_count() != 0) return 6;
              _currentPid = -1;
              init(2);
              const bool levels = EXElevel == 0 && PERlevel == 0 && ALLlevel == 0 && Lcommand.empty();
              try {
                fin(0);
              } catch (const FinUnwind&) {
              }
              return levels ? 0 : 7;
            })),
            0);
}

void host_fault_handler(int) {}

void (*fault_handler_now())(int) {
  struct sigaction now = {};
  ::sigaction(SIGSEGV, nullptr, &now);
  return now.sa_handler;
}

// The engine's fault report is the engine's while it runs; a host that goes on after `fin`
// handles its own faults again.
TEST_F(Life, FinGivesTheHostItsFaultHandlingBack) {
  EXPECT_EQ(testing::wait_child(testing::run_child([] {
              struct sigaction host = {};
              host.sa_handler = host_fault_handler;
              ::sigaction(SIGSEGV, &host, nullptr);
              init(2);
              const bool engine_handles = fault_handler_now() != host_fault_handler;
              try {
                fin(0);
              } catch (const FinUnwind&) {
              }
              return engine_handles && fault_handler_now() == host_fault_handler ? 0 : 1;
            })),
            0);
}

// A session at a console takes messages while it runs; once it has ended, a message to it is
// refused rather than kept where nobody reads it.
TEST_F(Life, AnEndedSessionTakesNoMoreMessages) {
  EXPECT_EQ(testing::wait_child(testing::run_child([] {
              ::setenv("KESTRUNE_CONTROLLING_TERM", "2", 1);
              init(2);
              const std::string mailbox = mailbox_name(getpgrp());
              if (!os::send_message(mailbox, "while it runs").ok()) return 2;
              try {
                fin(0);
              } catch (const FinUnwind&) {
              }
              return os::send_message(mailbox, "after its end").ok() ? 1 : 0;
            })),
            0);
}

// A job leader gives its key back at `fin`, so that the tables do not fill with ended jobs.
// Another process keeps the installation attached meanwhile, so that nothing is laid out afresh.
TEST_F(Life, TheJobLeaderGivesItsSignatureBack) {
  testing::Signal attached, done;
  const pid_t keeper = testing::run_child([&] {
    init(0);
    attached.notify();
    done.wait();
    fin(0);
    return 1;
  });
  attached.wait();
  const std::string noted = dir_ / "signature";
  EXPECT_EQ(testing::wait_child(testing::run_child([&] {
              init(0);
              std::ofstream(noted) << signature;
              const SignatureEntry* entry = signature_entry(signature);
              fin(job_leader == 1 && entry && entry->job.load() != 0 ? 0 : -1);
              return 1;
            })),
            0);
  int ended = 0;
  std::ifstream(noted) >> ended;
  ASSERT_NE(ended, 0);
  EXPECT_EQ(testing::wait_child(testing::run_child([&] {
              init(0);
              const SignatureEntry* entry = signature_entry(ended);
              fin(signature != ended && entry && entry->job.load() == 0 ? 0 : -1);
              return 1;
            })),
            0);
  done.notify();
  EXPECT_EQ(testing::wait_child(keeper), 0);
}

class OfferedState : public ChildSurroundings {
 public:
  void before_child() override { Pfork(); }
  void after_child() override {
    seen = Pshmseg->attach_state.load();
    Punfork();
  }
  int seen = -1;
};

// A child that took the job's segment over while its parent had a child running offers it again
// as it ends, so that the parent's next child can take it over too.
TEST_F(Life, AChildThatTookTheSegmentOverOffersItAgainAsItEnds) {
  EXPECT_EQ(testing::wait_child(testing::run_child([] {
              init(0);
              OfferedState around;
              set_child_surroundings(&around);
              ::setenv("KESTRUNE_TEST_TAKE_OVER", "1", 1);
              const int first = few("/proc/self/exe", {"test_host", "--gtest_filter=EngineChild.Takes*"}, 0);
              const int offered = around.seen;
              const int second = few("/proc/self/exe", {"test_host", "--gtest_filter=EngineChild.Takes*"}, 0);
              set_child_surroundings(nullptr);
              fin(first == 7 && second == 7 && offered == 3 && Pshmseg->attach_state.load() == 0 ? 0 : -1);
              return 1;
            })),
            0);
}

// An empty temporary directory in the configuration is settled once, for every process that
// follows; one that cannot be used ends the process after its message.
TEST_F(Life, TheTemporaryDirectoryIsSettledOnceOrEndsTheStart) {
  const std::string zetemp = home_ + "/ZEtemp";
  ASSERT_EQ(::mkdir(zetemp.c_str(), 0700), 0);
  testing::Signal attached, done;
  const pid_t first = testing::run_child([&] {
    init(0);
    attached.notify();
    done.wait();
    fin(config_text(shm_config().temp_dir) == zetemp ? 0 : -1);
    return 1;
  });
  attached.wait();
  // The home's directory goes away: a later process keeps the settled one, now unusable.
  ASSERT_EQ(::rmdir(zetemp.c_str()), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(testing::wait_child(testing::run_child([] {
              init(0);
              fin(0);
              return 0;
            })),
            1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(zetemp), std::string::npos);
  done.notify();
  EXPECT_EQ(testing::wait_child(first), 0);
}

// A start that fails in a host that goes on after it (the host-catches mode) leaves what it
// joined: the host holds no segment of the installation, and the signature its job claimed is
// free again for the installation's other jobs.
TEST_F(Life, AStartThatFailsLeavesNothingHeldByTheHostThatGoesOn) {
  ConfigRecord config = default_config();
  config.nls_on = 0;
  const std::string_view relative = "relative";
  std::copy(relative.begin(), relative.end(), config.temp_dir.begin());
  ASSERT_EQ(write_config(config, home_ + "/.zeconfig"), 0);
  ASSERT_EQ(library_attach(), AttachStatus::ok);  // keeps the installation between the processes
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(testing::wait_child(testing::run_child([] {
              try {
                init(2);
              } catch (const FinUnwind& end) {
                if (end.code != 1) return 2;
                return !library_attached() && Pshmseg == nullptr && signature == 0 ? 0 : 3;
              }
              return 4;
            })),
            0);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(std::string(relative)), std::string::npos);
  EXPECT_EQ(ze_sig_count(), 0);
  EXPECT_EQ(sig_count(), 0);
}

// A start that fails before it takes the real signals gives the host back nothing of them: the
// host's own actions and its interval timer stay as the host set them.
TEST_F(Life, AStartThatFailsBeforeTakingTheSignalsLeavesTheHostsOwn) {
  ConfigRecord config = default_config();
  config.nls_on = 0;
  const std::string_view relative = "relative";
  std::copy(relative.begin(), relative.end(), config.temp_dir.begin());
  ASSERT_EQ(write_config(config, home_ + "/.zeconfig"), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(testing::wait_child(testing::run_child([] {
              struct sigaction own {};
              own.sa_handler = [](int) {};
              ::sigaction(SIGINT, &own, nullptr);
              ::signal(SIGPIPE, SIG_IGN);
              itimerval timer{};
              timer.it_value.tv_sec = 100;
              ::setitimer(ITIMER_REAL, &timer, nullptr);
              try {
                init(2);
              } catch (const FinUnwind& end) {
                if (end.code != 1) return 2;
                struct sigaction interrupt {
                }, pipe{};
                ::sigaction(SIGINT, nullptr, &interrupt);
                ::sigaction(SIGPIPE, nullptr, &pipe);
                ::getitimer(ITIMER_REAL, &timer);
                if (interrupt.sa_handler != own.sa_handler) return 3;
                if (pipe.sa_handler != SIG_IGN) return 4;
                return timer.it_value.tv_sec > 0 ? 0 : 5;
              }
              return 6;
            })),
            0);
  (void)::testing::internal::GetCapturedStderr();
}

// A request for the lock history is answered with the process's last lock calls, newest
// first, as records of 32 bytes.
TEST_F(Life, TheLockHistoryIsAnsweredToAStatusRequest) {
  EXPECT_EQ(testing::wait_child(testing::run_child([] {
              init(0);
              LockTables::get().header().history_on = 1;
              LockFile f;
              f.device = 7;
              f.inode = 4242;
              f.type = 18;
              f.managed_file_id = 31;
              if (DBrsemp(f, 1024, {}, LOCKREQ{Latch::read, RecordLock::none}, LockOptions{}) !=
                  lock_status::granted)
                fin(-1);
              (void)DBrsemv(f, 1024, {}, LOCKREQ{Latch::read, RecordLock::none});
              LockTables::get().header().history_on = 0;
              static StatusRequest request;
              request.kind = StatusKind::lock_events;
              answer_status_request(request, std::chrono::milliseconds(100));
              std::int32_t words[16];
              std::memcpy(words, request.ring, sizeof words);
              // The newest record: the release, then the grant before it.
              const bool newest = words[0] == 4 && words[2] == 31 && words[4] == 1024 && words[6] == 0x10000;
              const bool before = words[8] == 3 && words[10] == 31 && words[12] == 1024;
              fin(newest && before && request.reply == StatusReply::more ? 0 : -2);
              return 1;
            })),
            0);
}

TEST_F(Life, TheManagedFileEventsAreAnsweredToAStatusRequest) {
  const std::string path = dir_ / "events";
  EXPECT_EQ(testing::wait_child(testing::run_child([path] {
              init(0);
              MFILE file;
              if (MFopen(file, path, mf_flag::read_write | mf_flag::create) != 0) fin(-1);
              const std::int32_t id = file.id;
              MFclose(file);
              static StatusRequest request;
              request.kind = StatusKind::file_events;
              answer_status_request(request, std::chrono::milliseconds(100));
              std::int32_t words[6];
              std::memcpy(words, request.ring, sizeof words);
              // The newest event first: the close, then the open before it, each with the file's id.
              const bool newest = words[0] == 2 && words[2] == id;
              const bool before = words[3] == 1 && words[5] == id;
              fin(newest && before && request.reply == StatusReply::more ? 0 : -2);
              return 1;
            })),
            0);
}

TEST_F(Life, InitStartsNoThread) {
  EXPECT_EQ(testing::wait_child(testing::run_child([] {
              init(0);
              std::ifstream status("/proc/self/status");
              std::string line;
              int threads = -1;
              while (std::getline(status, line))
                if (line.rfind("Threads:", 0) == 0) threads = std::atoi(line.c_str() + 8);
              fin(threads == 1 ? 0 : -1);
              return 1;
            })),
            0);
}

// The job leader starts with no echo descriptor of its own: terminal echo and the break prompt
// go to standard output. A descriptor that the job's segment names instead is taken as the echo
// stream. The console's four escape texts are ready after the start.
TEST_F(Life, TheEchoStreamIsStandardOutputUnlessTheJobNamesADescriptor) {
  EXPECT_EQ(testing::wait_child(testing::run_child([] {
              init(0);
              if (Echo_file != stdout || !Pshmseg || Pshmseg->echo_descriptor.load() != -1) fin(-2);
              const std::array<std::string, 4> expected{"\033[=1D", "\033[=2D", "\033[=3D", "\033[=4D"};
              if (console_escapes != expected) fin(-3);
              int p[2];
              if (::pipe(p) != 0) fin(-4);
              Pshmseg->echo_descriptor = p[1];
              device_texts_init(false);
              if (Echo_file == stdout) fin(-5);
              std::fputs("echoed", Echo_file);
              std::fflush(Echo_file);
              char got[16] = {};
              const ssize_t n = ::read(p[0], got, sizeof got - 1);
              fin(n == 6 && std::string(got) == "echoed" ? 0 : -6);
              return 1;
            })),
            0);
}

TEST_F(Life, InitNamesTheComputerAndTheMessageFile) {
  EXPECT_EQ(testing::wait_child(testing::run_child([] {
              init(0);
              const bool named = !computer_name.empty() && computer_name.size() <= 256;
              const std::string tail = "/SYS.MESSAGE.tsv";
              const bool message_file =
                  _GSYSMSG.size() > tail.size() &&
                  _GSYSMSG.compare(_GSYSMSG.size() - tail.size(), tail.size(), tail) == 0;
              fin(named && message_file ? 0 : -1);
              return 1;
            })),
            0);
}

int status_runs = 0;
void count_status(int) { ++status_runs; }

TEST_F(Life, EngineProcessesSignalEachOtherThroughTheProcessTable) {
  testing::Signal ready, sent;
  const pid_t target = testing::run_child([&] {
    init(0);
    signal(signal_status, count_status);
    ready.notify();
    pause();  // until the other process's signal has run here
    fin(status_runs == 1 ? 0 : -1);
    return 1;
  });
  ready.wait();
  const pid_t sender = testing::run_child([&] {
    init(0);
    const int alive = kill(target, 0);
    const int posted = kill(target, signal_status);
    fin(alive == 0 && posted == 0 ? 0 : -1);
    return 1;
  });
  EXPECT_EQ(testing::wait_child(sender), 0);
  EXPECT_EQ(testing::wait_child(target), 0);
  // Both have ended: neither can be reached any more.
  EXPECT_EQ(testing::wait_child(testing::run_child([&] {
              init(0);
              const int gone = kill(target, 0);
              fin(gone == -1 ? 0 : -1);
              return 1;
            })),
            0);
}

class ReturnCode : public ChildSurroundings {
 public:
  void before_child() override { Pfork(); }
  void after_child() override { Punfork(); }
  void set_return_code(int code) override { stored = code; }
  int stored = 12345;
};

TEST_F(Life, AnEngineChildReportsItsFinCodeToTheParentThatWaits) {
  EXPECT_EQ(testing::wait_child(testing::run_child([] {
              init(0);
              ReturnCode around;
              set_child_surroundings(&around);
              ::setenv("KESTRUNE_TEST_FIN_CODE", "-7", 1);
              const int exit_code = few("/proc/self/exe", {"test_host", "--gtest_filter=EngineChild.*"}, 0);
              set_child_surroundings(nullptr);
              fin(exit_code == 7 && around.stored == -7 ? 0 : -1);
              return 1;
            })),
            0);
}

// The DATA lines queued in the parent are what an engine child of the job reads first; the
// lines it leaves are the parent's again.
TEST_F(Life, AnEngineChildReadsTheDataItsParentQueued) {
  EXPECT_EQ(testing::wait_child(testing::run_child([] {
              init(0);
              DATAadd("first");
              DATAadd("second");
              ::setenv("KESTRUNE_TEST_DATA_CHILD", "1", 1);
              const int exit_code =
                  few("/proc/self/exe", {"test_host", "--gtest_filter=EngineChild.Answers*"},
                      run_flag::give_data | run_flag::terminal_input);
              const std::optional<std::string> left = get_data_pending();
              fin(exit_code == 7 && left == std::string("second") + mark::field ? 0 : -1);
              return 1;
            })),
            0);
}

// The print channels are the job's: an engine child goes on with the parent's open unit, on the
// same page, and the parent goes on after it. The unit writes to a device (a plain file here),
// which opening afresh would empty.
TEST_F(Life, AnEngineChildPrintsOnTheJobsChannels) {
  const std::string printer = dir_ / "printer";
  EXPECT_EQ(
      testing::wait_child(testing::run_child([&] {
        init(0);
        if (::chdir(dir_.path().c_str()) != 0) fin(-2);
        PrintUnit held = print_template();
        held.mode = OutputMode::hold_file;
        set_print_template(held);
        Popen(1);
        Pctrl[1].stream->close();
        Pctrl[1].unit->mode = OutputMode::device;
        Pctrl[1].unit->path = printer;
        Popen(1);
        Pprint(1, "parent");
        Pcrlf(1);
        ::setenv("KESTRUNE_TEST_PRINT_CHILD", "1", 1);
        const int exit_code = few("/proc/self/exe", {"test_host", "--gtest_filter=EngineChild.Prints*"}, 0);
        Pprint(1, "parent again");
        Pcrlf(1);
        const int lines = Pctrl[1].unit->line;
        Pclose(1);
        std::stringstream text;
        text << std::ifstream(printer).rdbuf();
        const bool in_order = text.str().find("parent\r\nchild\r\nparent again\r\n") != std::string::npos;
        fin(exit_code == 7 && lines == 3 && in_order ? 0 : -1);
        return 1;
      })),
      0);
}

// Whatever a process leaves open, `fin` closes: a dynamic file opened more than once writes its
// header and gives its slot in the installation's table back. Another process keeps the
// installation attached meanwhile, so that nothing is laid out afresh.
TEST_F(Life, FinClosesEveryFileWhateverItsOpenCount) {
  const std::string path = dir_ / "DYN";
  testing::Signal attached, done;
  const pid_t keeper = testing::run_child([&] {
    init(0);
    attached.notify();
    done.wait();
    fin(0);
    return 1;
  });
  attached.wait();
  EXPECT_EQ(testing::wait_child(testing::run_child([&] {
              init(0);
              if (do_mkdb(path, NewFile{}) != 0) fin(-1);
              static FDESC file;
              int status = 0;
              if (DBopen(file, path, status, 0) != 1) fin(-2);
              ++file.open_count;  // as a second open of the same file shares the descriptor
              if (DBwrite(file, "A", std::string(3000, 'x'), 0, status) != WriteResult::written) fin(-3);
              std::ofstream(dir_ / "space") << get_t30info(file, 7).value_or(0);
              fin(t30base_counts().entries == 1 ? 0 : -4);
              return 1;
            })),
            0);
  EXPECT_EQ(testing::wait_child(testing::run_child([&] {
              init(0);
              const bool table_empty = t30base_counts().entries == 0;
              std::int64_t space = 0;
              std::ifstream(dir_ / "space") >> space;
              static FDESC file;
              int status = 0;
              if (DBopen(file, path, status, 0) != 1) fin(-2);
              fin(table_empty && space > 0 && get_t30info(file, 7) == space ? 0 : -1);
              return 1;
            })),
            0);
  done.notify();
  EXPECT_EQ(testing::wait_child(keeper), 0);
}

}  // namespace
}  // namespace kestrune
