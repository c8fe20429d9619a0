// The shared table of open dynamic files when a process is killed while it changes it.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "file/open/dynamic_table.h"
#include "file/open/open.h"
#include "platform/fixture.h"
#include "platform/segments/semaphore.h"
#include "support/file_maker.h"

namespace kestrune::testing {
namespace {

T30Entry& entry_of(FDESC& file) {
  return *reinterpret_cast<T30Entry*>(file.t30 - offsetof(T30Entry, control));
}

class DynamicTable : public Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    ASSERT_TRUE(start_process());
    path_ = home_ + "/D";
    FileShape shape;
    shape.type = 30;
    ASSERT_TRUE(make_file(path_, shape));
  }

  std::string path_;
};

// A child opens the file, takes the table semaphore and leaves the file's entry as a claim or a
// release killed between two of its writes leaves it, then dies holding the semaphore. The next
// holder frees the entry and counts the table again: the file opens afresh from its header, and
// its last close leaves the table as it was.
TEST_F(DynamicTable, AnEntryLeftHalfClaimedOrFreedByAKilledProcessIsFreedByTheNextHolder) {
  const struct {
    const char* what;
    std::function<void(T30Entry&)> half;
  } cases[] = {
      {"a claim with the device written and not the inode, or a release with the inode cleared",
       [](T30Entry& e) {
         e.references = 0;
         e.inode = 0;
       }},
      {"a claim with the name written and no reference yet, or a release with the last reference "
       "gone and the name not yet",
       [](T30Entry& e) { e.references = 0; }},
      {"a release with the device cleared and not the inode",
       [](T30Entry& e) {
         e.references = 0;
         e.device = 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const T30Counts before = t30base_counts();
    const pid_t dying = run_child([&] {
      FDESC file;
      int status = 0;
      if (DBopen(file, path_, status, 0) != 1) return 1;
      const SemaphoreGuard guard(semaphore_numbers().dynamic_files());
      c.half(entry_of(file));
      std::_Exit(0);
      return 2;
    });
    ASSERT_EQ(wait_child(dying), 0);

    const T30Counts after = t30base_counts();
    EXPECT_EQ(after.entries, before.entries);
    EXPECT_EQ(after.references, before.references);
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path_, status, 0), 1);
    EXPECT_EQ(entry_of(file).references, 1) << "the file has an entry of its own again";
    EXPECT_EQ(t30base_counts().entries, before.entries + 1);
    DBclose(file);
    EXPECT_EQ(t30base_counts().entries, before.entries);
    EXPECT_EQ(t30base_counts().references, before.references);
    EXPECT_FALSE(t30base_has(file.device, file.inode));
  }
}

// A reference counted into the entry and not yet into the table's counter is counted again.
TEST_F(DynamicTable, ACounterLeftBehindByAKilledProcessIsCountedAgain) {
  FDESC mine;
  int status = 0;
  ASSERT_EQ(DBopen(mine, path_, status, 0), 1);
  const T30Counts before = t30base_counts();
  const pid_t dying = run_child([&] {
    const SemaphoreGuard guard(semaphore_numbers().dynamic_files());
    ++entry_of(mine).references;
    std::_Exit(0);
    return 2;
  });
  ASSERT_EQ(wait_child(dying), 0);
  EXPECT_EQ(t30base_counts().references, before.references + 1);
  EXPECT_EQ(t30base_counts().entries, before.entries);
  DBclose(mine);
}

}  // namespace
}  // namespace kestrune::testing
