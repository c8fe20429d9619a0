// Tape units on a drive: what each operation asks of the Linux tape driver, seen through a
// stand-in that records the requests.

#include <gtest/gtest.h>
#include <sys/mtio.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "device/tape/tape.h"
#include "os/tape/tape.h"

namespace kestrune {
namespace {

using Requests = std::vector<std::pair<int, int>>;
constexpr int status_request = -1, read_request = -2, write_request = -3;

/// Records every request; reads return the scripted lengths (0 a file mark, -errno a failure).
class Drive final : public os::TapeDriverCalls {
 public:
  Requests requests;
  std::vector<long> reads;
  int write_error = 0;
  long general_status = GMT_ONLINE(~0L);

  os::Result open(const std::string&, os::Access) override { return {3, 0}; }
  os::Result close(int) override { return {}; }
  os::Result read(int, std::span<char> buffer) override {
    requests.emplace_back(read_request, static_cast<int>(buffer.size()));
    const long n = reads.empty() ? 0 : reads.front();
    if (!reads.empty()) reads.erase(reads.begin());
    return n < 0 ? os::Result{-1, static_cast<int>(-n)} : os::Result{n, 0};
  }
  os::Result write(int, std::span<const char> data) override {
    requests.emplace_back(write_request, static_cast<int>(data.size()));
    if (write_error) return {-1, write_error};
    return {static_cast<std::int64_t>(data.size()), 0};
  }
  os::Result operation(int, int op, int count) override {
    requests.emplace_back(op, count);
    return {};
  }
  os::Result get_status(int, os::DriverStatus& s) override {
    requests.emplace_back(status_request, 0);
    s.general_status = general_status;
    return {};
  }
  Requests take() { return std::exchange(requests, {}); }
};

class DriveUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    device_.path = "/dev/nst0";
    device_.tape = true;
    TapeUnit& unit = MTfile[0];
    unit.type = 'T';
    unit.block_size = 0;
    unit.writable = true;
    os::Result r;
    ASSERT_TRUE(MTsetup(unit, os::open_tape_driver("/dev/nst0", os::Access::read_write, drive_, r)));
    unit.device = &device_;
  }
  void TearDown() override { tape_units_reset(); }

  Drive drive_;
  device_entry device_;
};

TEST_F(DriveUnit, SetUpAsksTheStatusAndSetsVariableBlocks) {
  EXPECT_EQ(drive_.take(), (Requests{{status_request, 0}, {MTSETBLK, 0}}));
}

TEST_F(DriveUnit, EachOperationMakesItsRequests) {
  (void)drive_.take();
  const struct {
    const char* what;
    int (*call)();
    Requests requests;
  } cases[] = {
      {"write", [] { return MTwrite(0, "abc"); }, {{write_request, 16}}},
      // Blocks written get their closing mark before the first read.
      {"read after writing",
       [] { return MTskip_records(0, 1) == -1 ? 0 : 1; },
       {{MTWEOF, 1}, {read_request, 8192}, {status_request, 0}}},
      {"file mark", [] { return MTwrite_filemark(0); }, {{MTWEOF, 1}}},
      {"rewind", [] { return MTrewind(0); }, {{MTREW, 1}}},
      {"unload", [] { return MTunload(0); }, {{MTOFFL, 1}}},
  };
  drive_.reads = {0};  // the read after writing meets the end
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), 0) << c.what;
    EXPECT_EQ(drive_.take(), c.requests) << c.what;
  }
}

TEST_F(DriveUnit, BackspacingRewindsAndSpacesFilesThenRecords) {
  (void)drive_.take();
  TapeUnit& unit = MTfile[0];
  unit.files = 2;
  unit.records = 3;
  unit.previous_records = 4;
  EXPECT_EQ(MTbackspace(0, 2), 0);
  EXPECT_EQ(drive_.take(), (Requests{{MTREW, 1}, {MTFSF, 2}, {MTFSR, 1}}));
  EXPECT_EQ(MTbackspace_file(0), 0);
  EXPECT_EQ(drive_.take(), (Requests{{MTREW, 1}, {MTFSF, 1}, {MTFSR, 4}}));
  EXPECT_EQ(unit.files, 1);
  EXPECT_EQ(unit.records, 4);
}

TEST_F(DriveUnit, TheDriversAnswersBecomeTheUnitsStatuses) {
  const struct {
    long read;
    long general_status;
    int expected;
  } cases[] = {
      {0, GMT_ONLINE(~0L), tape_status::file_mark},
      {-EIO, GMT_DR_OPEN(~0L), tape_status::medium_changed},
      {-EIO, GMT_ONLINE(~0L), EIO},
      {-ENOMEM, GMT_ONLINE(~0L), ENOMEM},
  };
  for (const auto& c : cases) {
    drive_.reads = {c.read};
    drive_.general_status = c.general_status;
    int status = 0;
    (void)MTread(0, status);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(tape_errno, c.expected) << c.read;
  }
  EXPECT_EQ(last_message, msg::tape_block_too_long.number);  // the block longer than the buffer
  drive_.write_error = ENOSPC;
  ASSERT_EQ(MTrewind(0), 0);
  EXPECT_EQ(MTwrite(0, "x"), -1);
  EXPECT_EQ(last_message, msg::tape_end_of_medium.number);
  drive_.write_error = EIO;
  EXPECT_EQ(MTwrite(0, "x"), -1);
  EXPECT_EQ(last_message, msg::tape_write_error.number);
}

}  // namespace
}  // namespace kestrune
