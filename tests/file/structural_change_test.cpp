// The end of a structural change: its stamp, and a fatal error raised while it is written.

#include "file/structural_change.h"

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
  bool log(FDESC&, const WarmRecord&, STR) override { return true; }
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

}  // namespace
}  // namespace kestrune::testing
