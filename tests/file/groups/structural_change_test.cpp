// The end of a structural change: its stamp, and a fatal error raised while it is written.

#include "file/groups/structural_change.h"

#include <gtest/gtest.h>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/descriptor.h"

namespace kestrune::testing {
namespace {

/// A log that takes every record and whose stamp raises a fatal error, as a file found refused
/// (a writer died in it) or a commit that fails does.
class FailingStamp final : public StructuralLog {
 public:
  bool covers(const FDESC&) override { return true; }
  LogOutcome log(FDESC&, const WarmRecord&, STR) override { return LogOutcome::written; }
  bool stamp(FDESC& file) override {
    ++stamps;
    fatal(msg::stamp_not_committed, file.path());
  }
  int stamps = 0;
};

// A change left on an early return is stamped as it ends; a fatal error of that stamp cannot
// unwind from its destructor and must not end the process, while `finish` raises it as usual.
TEST(StructuralChanges, AFatalErrorOfTheStampOfAChangeLeftUnfinishedDoesNotEndTheProcess) {
  FailingStamp log;
  set_structural_log(&log);
  FDESC file;
  {
    StructuralChange change(file);
    ASSERT_TRUE(change.wants_record());
    ASSERT_TRUE(change.begin(WarmRecord(24, 12), "k"));
  }
  EXPECT_EQ(log.stamps, 1);
  EXPECT_THROW(
      {
        StructuralChange change(file);
        ASSERT_TRUE(change.begin(WarmRecord(24, 12), "k"));
        change.finish();
      },
      FatalUnwind);
  EXPECT_EQ(log.stamps, 2);
  set_structural_log(nullptr);
}

/// A log that answers every record as it is told, and counts its stamps.
class AnsweringLog final : public StructuralLog {
 public:
  bool covers(const FDESC&) override { return true; }
  LogOutcome log(FDESC&, const WarmRecord&, STR) override { return answer; }
  bool stamp(FDESC&) override {
    ++stamps;
    return true;
  }
  LogOutcome answer = LogOutcome::written;
  int stamps = 0;
};

// A record that may be in the log refuses its change as a refused one does, but the file is
// stamped past it, so that the next start does not roll the file back to it; inside another
// change of the file, the stamp is left to the outer one.
TEST(StructuralChanges, ARecordThatMayBeInTheLogIsStampedOverThoughItsChangeIsRefused) {
  AnsweringLog log;
  set_structural_log(&log);
  FDESC file;
  const struct {
    LogOutcome answer;
    bool goes_on;
    int stamps;
  } cases[] = {
      {LogOutcome::written, true, 1},
      {LogOutcome::refused, false, 0},
      {LogOutcome::unknown, false, 1},
  };
  for (const auto& c : cases) {
    log.answer = c.answer;
    log.stamps = 0;
    {
      StructuralChange change(file);
      EXPECT_EQ(change.begin(WarmRecord(24, 12), {}), c.goes_on);
    }
    EXPECT_EQ(log.stamps, c.stamps) << static_cast<int>(c.answer);
  }

  log.stamps = 0;
  {
    StructuralChange outer(file);
    log.answer = LogOutcome::written;
    ASSERT_TRUE(outer.begin(WarmRecord(24, 16), {}));
    {
      StructuralChange inner(file);
      log.answer = LogOutcome::unknown;
      EXPECT_FALSE(inner.begin(WarmRecord(24, 12), {}));
    }
    EXPECT_EQ(log.stamps, 0);
    outer.finish();
  }
  EXPECT_EQ(log.stamps, 1);
  set_structural_log(nullptr);
}

}  // namespace
}  // namespace kestrune::testing
