// The open-file report between two processes: a process holding files in its @-variables answers
// a requester of tests/support through a status-request area that both map, in batches of 14.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/process/process_hooks.h"
#include "base/signals/engine_signals.h"
#include "base/signals/status_request.h"
#include "base/values/at_variables.h"
#include "file/access/kept_open.h"
#include "file/open/open.h"
#include "host/session/open_file_report.h"
#include "record/select/select.h"
#include "statements/file_values.h"
#include "support/file_maker.h"
#include "support/status_requester.h"
#include "support/temp_dir.h"

namespace kestrune::test {
namespace {

// The engine's report of this process, as the host plugs it in.
class ReportingHooks : public ProcessHooks {
 public:
  void report_open_files(OpenFileReport& report) override { report_process_files(report); }
};

StatusRequest& shared_area() {
  void* memory =
      ::mmap(nullptr, sizeof(StatusRequest), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return *new (memory) StatusRequest();
}

// A child process that holds `count` open files (the first with a path of 100 characters), and
// with `spilled_list` a select list that is read from its spill file, and answers every request
// posted for it, writing a byte after each answer, until its input closes.
class ReportingProcess {
 public:
  ReportingProcess(StatusRequest& area, const std::string& dir, int count, bool spilled_list = false,
                   bool kept_file = false)
      : area_(area) {
    int answered[2], stop[2];
    EXPECT_EQ(::pipe(answered), 0);
    EXPECT_EQ(::pipe(stop), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(answered[0]);
      ::close(stop[1]);
      serve(dir, count, spilled_list, kept_file, answered[1], stop[0]);
    }
    ::close(answered[1]);
    ::close(stop[0]);
    answered_ = answered[0];
    stop_ = stop[1];
  }
  ~ReportingProcess() {
    ::close(stop_);
    ::close(answered_);
    ::waitpid(pid_, nullptr, 0);
  }
  int pid() const { return pid_; }
  // Waits for the process to say it answered: false when it has ended instead.
  bool answered() {
    char byte;
    return ::read(answered_, &byte, 1) == 1;
  }

 private:
  [[noreturn]] void serve(const std::string& dir, int count, bool spilled_list, bool kept_file, int answered,
                          int stop) {
    ReportingHooks hooks;
    set_process_hooks(&hooks);
    for (int i = 0; i < count; ++i) {
      std::string path = dir + "/F" + std::to_string(i);
      if (i == 0) path = dir + "/" + std::string(100 - dir.size() - 1, 'L');
      auto file = std::make_shared<FDESC>();
      int status = 0;
      if (!testing::make_file(path, {}) || !DBopen(*file, path, status, 0)) ::_exit(3);
      store_file_value(ATvar[static_cast<std::size_t>(i)], std::move(file));
    }
    if (kept_file) {
      // Opened for a statement and let go: it stays open for the next statement.
      const std::string path = dir + "/KEPT";
      int status = 0;
      if (!testing::make_file(path, {}) || !open_kept(path, 0, status) || kept_file_count() != 1) ::_exit(6);
    }
    if (spilled_list) {
      SELLIST& list = Select[3];
      std::string id;
      if (SELmake(list, list_kind::spilled) != 0 || SELappend(list, "A") != 0 || SELappend(list, "B") != 0 ||
          SELactivate(list) != 0 || readnext(list, id) != 0)
        ::_exit(5);
    }
    for (;;) {
      while (area_.pending.load() == 0 || area_.target_pid != ::getpid()) {
        // The test's end closes this pipe.
        struct timeval none {};
        fd_set set;
        FD_ZERO(&set);
        FD_SET(stop, &set);
        if (::select(stop + 1, &set, nullptr, nullptr, &none) > 0) {
          sel_close_all();  // a spill file is removed with its list
          ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // No limit that a test would meet: only the requester ends a wait for a batch.
      answer_status_request(area_, std::chrono::hours(1));
      area_.target_pid = 0;
      if (::write(answered, "a", 1) != 1) ::_exit(4);
    }
  }

  StatusRequest& area_;
  pid_t pid_ = -1;
  int answered_ = -1, stop_ = -1;
};

std::vector<std::size_t> sizes(const std::vector<std::vector<ReportedFile>>& batches) {
  std::vector<std::size_t> out;
  for (const auto& batch : batches) out.push_back(batch.size());
  return out;
}

class OpenFileReportTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  StatusRequest& area_ = shared_area();
  ReportingProcess process_{area_, dir_.path(), 30};
};

TEST_F(OpenFileReportTest, ThirtyFilesComeInBatchesOfFourteenAndPathsAreCut) {
  post_open_file_request(area_, process_.pid());
  const std::vector<std::vector<ReportedFile>> batches = take_open_file_batches(area_);
  ASSERT_TRUE(process_.answered());
  EXPECT_EQ(sizes(batches), (std::vector<std::size_t>{14, 14, 2}));
  const ReportedFile& first = batches[0][0];
  EXPECT_EQ(first.path, (dir_.path() + "/" + std::string(100, 'L')).substr(0, 63));
  EXPECT_GT(first.id, 0);
  EXPECT_GE(first.descriptor, 0);
  EXPECT_EQ(batches[2][1].path, dir_ / "F29");
}

TEST_F(OpenFileReportTest, AWithdrawnRequestEndsTheReportAndTheProcessAnswersAgain) {
  post_open_file_request(area_, process_.pid());
  EXPECT_EQ(sizes(take_open_file_batches(area_, 1, RequesterEnd::withdraw)), std::vector<std::size_t>{14});
  ASSERT_TRUE(process_.answered());
  post_open_file_request(area_, process_.pid());
  EXPECT_EQ(sizes(take_open_file_batches(area_)), (std::vector<std::size_t>{14, 14, 2}));
  EXPECT_TRUE(process_.answered());
}

TEST_F(OpenFileReportTest, ARequesterThatVanishesEndsTheWait) {
  const pid_t requester = ::fork();
  if (requester == 0) {
    post_open_file_request(area_, process_.pid());
    (void)take_open_file_batches(area_, 1, RequesterEnd::vanish);
    ::_exit(1);
  }
  ::waitpid(requester, nullptr, 0);
  ASSERT_TRUE(process_.answered());
  EXPECT_EQ(area_.reply.load(), StatusReply::more);  // the last batch was never sent
  post_open_file_request(area_, process_.pid());
  EXPECT_EQ(sizes(take_open_file_batches(area_)), (std::vector<std::size_t>{14, 14, 2}));
  EXPECT_TRUE(process_.answered());
}

TEST(OpenFileReport, ASelectListBeingReadReportsItsSpillFile) {
  testing::TempDir dir;
  StatusRequest& area = shared_area();
  ReportingProcess process(area, dir.path(), 2, true);
  post_open_file_request(area, process.pid());
  const std::vector<std::vector<ReportedFile>> batches = take_open_file_batches(area);
  ASSERT_TRUE(process.answered());
  ASSERT_EQ(sizes(batches), std::vector<std::size_t>{3});
  const ReportedFile& spill = batches[0][2];
  EXPECT_NE(spill.path.find("/select"), std::string::npos) << spill.path;
  EXPECT_GT(spill.id, 0);
  EXPECT_GE(spill.descriptor, 0);
}

TEST(OpenFileReport, AFileKeptOpenBetweenStatementsIsReported) {
  testing::TempDir dir;
  StatusRequest& area = shared_area();
  ReportingProcess process(area, dir.path(), 1, false, true);
  post_open_file_request(area, process.pid());
  const std::vector<std::vector<ReportedFile>> batches = take_open_file_batches(area);
  ASSERT_TRUE(process.answered());
  ASSERT_EQ(sizes(batches), std::vector<std::size_t>{2});
  EXPECT_EQ(batches[0][0].path, dir.path() + "/KEPT");
  EXPECT_GE(batches[0][0].descriptor, 0);
}

}  // namespace
}  // namespace kestrune::test
