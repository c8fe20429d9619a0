// Files kept open between statements: a kept descriptor is used again only while it still
// describes the file, whatever another process has done to the file meanwhile.

#include <gtest/gtest.h>

#include <string>

#include "file/access/kept_open.h"
#include "file/descriptor.h"
#include "file/header_io.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/btree/btree.h"
#include "fileorg/plug/plug.h"
#include "lock/lock_fixture.h"
#include "lock/records/release.h"
#include "os/file.h"
#include "record/files/clear.h"
#include "record/files/read_lock.h"
#include "record/index/index_build.h"
#include "record/index/index_update.h"
#include "support/file_checker.h"

namespace kestrune {
namespace {

NewFile shape(int type, std::int64_t modulus, int separation) {
  NewFile made;
  made.type = type;
  made.modulus = modulus;
  made.separation = separation;
  return made;
}

class KeptFiles : public testing::LockTest {
 protected:
  void SetUp() override {
    LockTest::SetUp();
    start();
    plug();
    path_ = dir_ / "ORDERS";
    ASSERT_EQ(do_mkdb(path_, shape(30, 2, 2)), 0);
    write_in_child("1", "first");
  }
  void TearDown() override {
    close_kept_files();
    set_keep_condition(nullptr);
    // The file organisations it plugs in are not left to the tests that follow.
    unplug_file_organisations();
    LockTest::TearDown();
  }

  static void plug() {
    plug_file_organisations();
    register_btree_organisation();
    register_index_maintenance();
  }

  /// Runs `work` on the file, opened afresh, in another process of the installation.
  void in_child(const std::function<bool(FDESC&)>& work) {
    const std::string path = path_;
    const pid_t pid = child([&path, &work] {
      plug();
      FDESC file;
      int status = 0;
      if (DBopen(file, path, status, 0) != 1) return 10;
      const bool done = work(file);
      if (file.in_use) DBclose(file);
      return done ? 0 : 11;
    });
    ASSERT_EQ(testing::wait_child(pid), 0);
  }
  void write_in_child(const std::string& id, const std::string& record) {
    in_child([&](FDESC& file) {
      int status = 0;
      return DBwrite(file, id, record, 0, status) == WriteResult::written;
    });
  }

  std::shared_ptr<FDESC> open() {
    int status = 0;
    std::shared_ptr<FDESC> file = open_kept(path_, 0, status);
    EXPECT_TRUE(file) << status;
    return file;
  }
  static std::string read(FDESC& file, const std::string& id) {
    int status = 0;
    std::string record = DBread(file, id, status);
    return status == read_status::found ? record : "(none)";
  }

  std::string path_;
};

TEST_F(KeptFiles, AnUnchangedFileIsUsedAgainAndReadsWhatOthersWrote) {
  FDESC* first = nullptr;
  {
    const std::shared_ptr<FDESC> file = open();
    first = file.get();
    EXPECT_EQ(read(*file, "1"), "first");
    // A second holder at once gets a descriptor of its own.
    const std::shared_ptr<FDESC> other = open();
    EXPECT_NE(other.get(), first);
  }
  EXPECT_EQ(kept_file_count(), 2u);
  // Records written and a dynamic file grown by another process change nothing that was loaded.
  in_child([](FDESC& file) {
    int status = 0;
    for (int i = 2; i < 400; ++i)
      if (DBwrite(file, std::to_string(i), std::string(50, 'x') + std::to_string(i), 0, status) !=
          WriteResult::written)
        return false;
    return DBwrite(file, "1", "changed", 0, status) == WriteResult::written;
  });
  const std::shared_ptr<FDESC> again = open();
  EXPECT_EQ(again.get(), first);
  EXPECT_EQ(read(*again, "1"), "changed");
  EXPECT_EQ(read(*again, "399"), std::string(50, 'x') + "399");
  std::int64_t size = 0;
  os::FileInfo info;
  ASSERT_TRUE(os::path_info(again->path(), info).ok());
  size = info.size;
  EXPECT_EQ(again->file_size, size);
}

TEST_F(KeptFiles, AnIndexMadeOrDroppedElsewhereIsSeen) {
  open().reset();
  in_child([](FDESC& file) {
    IndexDefinition d;
    d.name = "V";
    d.definition = "1";
    return create_index(file, d) == index_result::done;
  });
  {
    const std::shared_ptr<FDESC> file = open();
    ASSERT_EQ(file->indexes.size(), 1u);
    EXPECT_EQ(file->indexes[0]->name, "V");
    // A write through the kept descriptor keeps the new index in step.
    int status = 0;
    ASSERT_EQ(DBwrite(*file, "7", "seven", 0, status), WriteResult::written);
  }
  // A dynamic file's header takes its file space from the shared table at the last close.
  close_kept_files();
  const testing::FileCheck check = testing::check_file(path_);
  EXPECT_TRUE(check.ok()) << check.report();
  // A second index changes only the map, not the header's directory.
  in_child([](FDESC& file) {
    IndexDefinition d;
    d.name = "W";
    d.definition = "0";
    return file.indexes.size() == 1 && create_index(file, d) == index_result::done;
  });
  EXPECT_EQ(open()->indexes.size(), 2u);
  in_child([](FDESC& file) { return drop_index(file, "V") == index_result::done; });
  const std::shared_ptr<FDESC> file = open();
  ASSERT_EQ(file->indexes.size(), 1u);
  EXPECT_EQ(file->indexes[0]->name, "W");
}

TEST_F(KeptFiles, AClearedDeletedOrRecreatedFileIsOpenedAgain) {
  EXPECT_EQ(read(*open(), "1"), "first");
  in_child([](FDESC& file) { return DBclrfl(file, true) == clear_result::cleared; });
  EXPECT_EQ(read(*open(), "1"), "(none)");
  // Removed and made again by another process, of another shape, under the same name.
  const std::string path = path_;
  const pid_t pid = child([&path] {
    plug();
    remove_new_file(path);
    if (do_mkdb(path, shape(18, 7, 1)) != 0) return 10;
    FDESC file;
    int status = 0;
    if (DBopen(file, path, status, 0) != 1 || DBwrite(file, "1", "again", 0, status) != WriteResult::written)
      return 11;
    DBclose(file);
    return 0;
  });
  ASSERT_EQ(testing::wait_child(pid), 0);
  std::shared_ptr<FDESC> file = open();
  EXPECT_EQ(file->type, 18);
  EXPECT_EQ(read(*file, "1"), "again");
  // A path that names nothing any more fails as an open does.
  file.reset();
  remove_new_file(path_);
  int status = 0;
  EXPECT_FALSE(open_kept(path_, 0, status));
  EXPECT_EQ(status, open_status::no_path);
}

TEST_F(KeptFiles, ADictionaryItemChangedElsewhereIsReadAsChanged) {
  const std::string dictionary = dir_ / "D_ORDERS";
  ASSERT_EQ(do_mkdb(dictionary, shape(18, 3, 1)), 0);
  const auto put_item = [&dictionary](const std::string& item) {
    const pid_t pid = child([&dictionary, item] {
      plug();
      FDESC file;
      int status = 0;
      if (DBopen(file, dictionary, status, 0) != 1 ||
          DBwrite(file, "AMOUNT", item, 0, status) != WriteResult::written)
        return 10;
      DBclose(file);
      return 0;
    });
    ASSERT_EQ(testing::wait_child(pid), 0);
  };
  put_item(
      "D\xFE"
      "3");
  int status = 0;
  FDESC* first = nullptr;
  {
    const std::shared_ptr<FDESC> file = open_kept(dictionary, 0, status);
    ASSERT_TRUE(file);
    first = file.get();
    EXPECT_EQ(read(*file, "AMOUNT"),
              "D\xFE"
              "3");
  }
  put_item(
      "I\xFE"
      "@3 * 2");
  const std::shared_ptr<FDESC> file = open_kept(dictionary, 0, status);
  EXPECT_EQ(file.get(), first);
  EXPECT_EQ(read(*file, "AMOUNT"),
            "I\xFE"
            "@3 * 2");
}

TEST_F(KeptFiles, AHeaderChangeElsewhereIsLoaded) {
  EXPECT_TRUE(open()->writable());
  in_child([](FDESC& file) { return DBmake_secure(file, 1) == 0; });
  EXPECT_FALSE(open()->writable());
}

TEST_F(KeptFiles, LettingGoReleasesTheLocksTakenThroughTheDescriptor) {
  set_pending_locks(&pending_lock_chain());
  const auto other_lock = [this](const std::string& key) {
    const std::string path = path_;
    return testing::wait_child(child([path, key] {
      plug();
      FDESC file;
      int status = 0;
      if (DBopen(file, path, status, 0) != 1) return 90;
      (void)DBReadLock(file, key, status, lock_request::read_update, false);
      (void)DBclrlock(std::nullopt, std::nullopt);
      DBclose(file);
      return status;
    }));
  };
  FDESC* first = nullptr;
  {
    const std::shared_ptr<FDESC> file = open();
    first = file.get();
    int status = 0;
    (void)DBReadLock(*file, "1", status, lock_request::read_update, false);
    ASSERT_EQ(other_lock("1"), read_lock_status::not_locked);
  }
  EXPECT_EQ(other_lock("1"), read_lock_status::locked);
  EXPECT_TRUE(MFulchn.empty());
  EXPECT_EQ(open().get(), first);
  set_pending_locks(nullptr);
}

TEST_F(KeptFiles, NothingIsKeptWhileTheConditionRefuses) {
  set_keep_condition([] { return false; });
  open().reset();
  EXPECT_EQ(kept_file_count(), 0u);
  set_keep_condition([] { return true; });
  const std::shared_ptr<FDESC> held = open();
  // Closed by its holder once no longer kept.
  close_kept_files();
  EXPECT_EQ(kept_file_count(), 0u);
  EXPECT_EQ(read(*held, "1"), "first");
}

}  // namespace
}  // namespace kestrune
