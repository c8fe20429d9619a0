#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/file_latches.h"
#include "file/groups/block.h"
#include "file/groups/record_format.h"
#include "file/groups/walk.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/item.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "nls/session/session.h"
#include "os/fault.h"
#include "platform/segments/process_segment.h"
#include "support/file_checker.h"
#include "support/file_maker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FileShape;

std::vector<std::byte> bytes_of(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (const int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

TEST(PadTrailer, FormsFollowTheLengthAndRevision) {
  const struct {
    std::size_t n;
    int revision;
    std::vector<std::byte> tail;
  } cases[] = {
      {1, 264, bytes_of({1})},
      {127, 263, bytes_of({0x7F})},
      {128, 263, bytes_of({0x80, 0x80})},
      {300, 263, bytes_of({0x2C, 0x81})},
      {128, 264, bytes_of({0x80, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    std::vector<std::byte> pad(c.n, std::byte{0x55});
    DBwrite_pads(pad, c.revision);
    EXPECT_TRUE(
        std::equal(c.tail.begin(), c.tail.end(), pad.end() - static_cast<std::ptrdiff_t>(c.tail.size())))
        << c.n;
    EXPECT_EQ(DBread_pads(pad), static_cast<std::int64_t>(c.n)) << c.n;
  }
  // A trailer that claims more than the piece holds is no pad.
  EXPECT_EQ(DBread_pads(bytes_of({1, 2, 9})), 0);
}

class Records : public ::testing::Test {
 protected:
  void make(const FileShape& shape) {
    shape_ = shape;
    ASSERT_TRUE(testing::make_file(path(), shape));
    open();
  }
  void open() {
    int status = 0;
    ASSERT_EQ(DBopen(file_, path(), status, 0), 1);
  }
  void TearDown() override { DBclose(file_); }
  std::string path() const { return dir_ / "F"; }
  std::string data_path() const { return shape_.type == 30 ? path() + "/DATA.30" : path(); }
  int write(const std::string& key, const std::string& record) {
    int status = 0;
    return write_result_number(DBwrite(file_, key, record, 0, status));
  }
  std::string read(const std::string& key, int& status) { return DBread(file_, key, status); }
  /// The flag word of the first item of group 0, from the file.
  std::uint32_t head_flags() {
    GroupWalk walk(file_);
    EXPECT_NE(walk.find(file_.first_group, "", 0), WalkResult::failed);
    return walk.items().read(walk.block(), 0).flags;
  }

  testing::TempDir dir_;
  FileShape shape_;
  FDESC file_;
};

TEST_F(Records, IdsThatCannotBeStoredAreRefusedAndFoundNowhere) {
  make({});
  EXPECT_EQ(write("A\xFF"
                  "B",
                  "x"),
            -1);
  EXPECT_EQ(write("\x80", "x"), -1);
  EXPECT_EQ(write(std::string(256, 'k'), "x"), -1);
  ASSERT_EQ(write("A", "record of A"), 0);
  int status = 0;
  EXPECT_EQ(read("A\xFF"
                 "B",
                 status),
            "");
  EXPECT_EQ(status, read_status::not_found);
  EXPECT_EQ(DBdelete(file_, "A\xFF", 0), WriteResult::written);
  EXPECT_EQ(read("A", status), "record of A");
  read(std::string(256, 'k'), status);
  EXPECT_EQ(status, read_status::not_found);
}

TEST_F(Records, PadsFollowTheFileRevision) {
  // Revision 262 ends records in 0xFF bytes without a trailer; later revisions with one.
  for (const std::uint32_t word0 : {0xACEF0106u, 0xACEF0107u, 0xACEF0108u}) {
    FileShape shape;
    shape.layout = HeaderLayout::short32;
    shape.word0 = word0;
    DBclose(file_);
    std::filesystem::remove(path());
    ASSERT_NO_FATAL_FAILURE(make(shape));
    ASSERT_EQ(write("K", std::string(9, 'r')), 0);
    GroupWalk walk(file_);
    ASSERT_EQ(walk.find(file_.first_group, "K", 0), WalkResult::found);
    const ItemHeader item = walk.item();
    EXPECT_EQ(item.flag(4), word0 != 0xACEF0106u) << std::hex << word0;
    EXPECT_TRUE(item.flag(5));
    const auto end =
        walk.block().begin() + static_cast<std::ptrdiff_t>(walk.item_offset() + walk.item_size());
    if (word0 == 0xACEF0106u) {
      EXPECT_EQ(*(end - 1), std::byte{0xFF});
    }
    int status = 0;
    EXPECT_EQ(read("K", status), std::string(9, 'r'));
  }
}

TEST_F(Records, RewritesInPlaceKeepTheFileSpaceAndGrowingOnesChangeIt) {
  FileShape shape;
  shape.type = 30;
  make(shape);
  const auto space = [&] {
    return get_control_value({file_.t30, 56}, file_.layout, ControlValue::file_space);
  };
  ASSERT_EQ(write("K", std::string(100, 'a')), 0);
  const std::int64_t after_first = space();
  EXPECT_EQ(after_first, 12 + 104);  // item header and the id, 0xFF and record rounded up
  ASSERT_EQ(write("K", std::string(40, 'b')), 0);
  EXPECT_EQ(space(), after_first);
  ASSERT_EQ(write("K", std::string(300, 'c')), 0);
  EXPECT_EQ(space(), 12 + 304);
  EXPECT_EQ(DBdelete(file_, "K", 0), WriteResult::written);
  EXPECT_EQ(space(), 0);
}

TEST_F(Records, TheFirstDeleteInAGroupMarksItAndTheHeader) {
  make({});
  ASSERT_EQ(write("A", "1"), 0);
  ASSERT_EQ(write("B", "2"), 0);
  EXPECT_FALSE(get_flag(head_flags(), 9).value());
  EXPECT_EQ(DBdelete(file_, "absent", 0), WriteResult::written);
  EXPECT_FALSE(get_flag(head_flags(), 9).value());
  EXPECT_EQ(DBdelete(file_, "A", 0), WriteResult::written);
  EXPECT_TRUE(get_flag(head_flags(), 9).value());
  EXPECT_EQ(read_header_field(file_, file_.handle, header_field::sql_flags).value() & 8, 8);
  int status = 0;
  EXPECT_EQ(read("B", status), "2");
}

TEST_F(Records, ABrokenBackLinkStopsReadsAndWrites) {
  for (const HeaderLayout layout : {HeaderLayout::short32, HeaderLayout::long32, HeaderLayout::wide64}) {
    SCOPED_TRACE(static_cast<int>(layout));
    DBclose(file_);
    std::filesystem::remove_all(path());
    FileShape shape;
    shape.layout = layout;
    make(shape);
    for (int k = 0; k < 20; ++k) ASSERT_EQ(write("K" + std::to_string(k), std::string(30, 'x')), 0);
    // Break the back link of the second item of group 0.
    GroupWalk walk(file_);
    ASSERT_EQ(walk.find(file_.first_group, "none", 0), WalkResult::absent);
    const ItemLayout items(file_.layout);
    std::vector<std::byte> block(static_cast<std::size_t>(file_.group_size));
    std::ifstream(data_path(), std::ios::binary)
        .seekg(file_.first_group)
        .read(reinterpret_cast<char*>(block.data()), 512);
    const ItemHeader first = items.read(block, 0);
    const auto second = static_cast<std::size_t>(first.forward - file_.first_group);
    ItemHeader broken = items.read(block, second);
    broken.size_xor_back ^= 4;
    items.write(block, second, broken);
    std::fstream(data_path(), std::ios::in | std::ios::out | std::ios::binary)
        .seekp(file_.first_group)
        .write(reinterpret_cast<const char*>(block.data()), 512);

    int status = 0;
    EXPECT_EQ(read("none", status), "");
    EXPECT_EQ(status, read_status::unreadable);
    EXPECT_EQ(write("none", "x"), 1);
    EXPECT_EQ(DBdelete(file_, "none", 0), WriteResult::failed);
    EXPECT_FALSE(testing::check_file(path()).ok());
  }
}

TEST_F(Records, AGroupCutShortByTheEndOfTheFileCannotBeRead) {
  make({});
  ASSERT_EQ(write("K", "x"), 0);
  DBclose(file_);
  open();
  ASSERT_EQ(::truncate(path().c_str(), file_.first_group + 100), 0);
  int status = 0;
  EXPECT_EQ(read("K", status), "");
  EXPECT_EQ(status, read_status::unreadable);
}

TEST_F(Records, AFailedBlockWriteFailsTheDeleteAndKeepsTheRecord) {
  make({});
  ASSERT_EQ(write("K", "kept"), 0);
  os::reset_file_calls();
  os::arm_fault(2, os::FaultAction::fail, EIO);  // the group read, then its write
  EXPECT_EQ(DBdelete(file_, "K", 0), WriteResult::failed);
  os::disarm_fault();
  int status = 0;
  EXPECT_EQ(read("K", status), "kept");
}

TEST_F(Records, AGroupMovedByAResizeIsReadFromTheFileItsHeaderNames) {
  // Group size 512 in the short layout keeps the redirect in the first block, at byte 24.
  FileShape shape;
  shape.layout = HeaderLayout::short32;
  make(shape);
  const std::string other = dir_ / "G";
  ASSERT_TRUE(testing::make_file(other, shape));
  {
    FDESC target;
    int status = 0;
    ASSERT_EQ(DBopen(target, other, status, 0), 1);
    ASSERT_EQ(DBwrite(target, "K", "moved record", 0, status), WriteResult::written);
    DBclose(target);
  }
  std::fstream f(path(), std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(24).write(other.c_str(), static_cast<std::streamsize>(other.size() + 1));
  std::uint32_t flags = 0;
  f.seekg(file_.first_group + 8).read(reinterpret_cast<char*>(&flags), 4);
  flags = *with_flag(flags, item_flag::moved, 1);
  f.seekp(file_.first_group + 8).write(reinterpret_cast<const char*>(&flags), 4);
  f.close();
  int status = 0;
  EXPECT_EQ(read("K", status), "moved record");
  EXPECT_EQ(status, read_status::found);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// Nothing is moved unless a resize moved it: a damaged group that says so again in the file
// opened afresh (no redirect), or in the file the redirect names (itself), is unreadable.
TEST_F(Records, AGroupThatSaysItMovedEachTimeItIsOpenedIsUnreadable) {
  FileShape shape;
  shape.layout = HeaderLayout::short32;
  make(shape);
  ASSERT_EQ(write("K", "record"), 0);
  std::fstream f(path(), std::ios::in | std::ios::out | std::ios::binary);
  std::uint32_t flags = 0;
  f.seekg(file_.first_group + 8).read(reinterpret_cast<char*>(&flags), 4);
  flags = *with_flag(flags, item_flag::moved, 1);
  f.seekp(file_.first_group + 8).write(reinterpret_cast<const char*>(&flags), 4);
  f.flush();
  for (const bool redirect_to_itself : {false, true}) {
    SCOPED_TRACE(redirect_to_itself);
    if (redirect_to_itself)
      f.seekp(24).write(path().c_str(), static_cast<std::streamsize>(path().size() + 1));
    f.flush();
    DBclose(file_);
    ASSERT_NO_FATAL_FAILURE(open());
    int status = 0;
    EXPECT_EQ(read("K", status), "");
    EXPECT_EQ(status, read_status::unreadable);
    EXPECT_NE(write("K", "new"), 0);
    EXPECT_NE(DBdelete(file_, "K", 0), WriteResult::written);
  }
}

TEST_F(Records, ABusyFileIsReadWithoutSystemCallsAndSeesItsLengthChange) {
  make({});
  for (int k = 0; k < 30; ++k) ASSERT_EQ(write("K" + std::to_string(k), std::string(200, 'a' + k % 26)), 0);
  int status = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (int k = 0; k < 30; ++k)
      ASSERT_EQ(read("K" + std::to_string(k), status), std::string(200, 'a' + k % 26));
  os::reset_file_calls();
  EXPECT_EQ(read("K7", status), std::string(200, 'h'));
  EXPECT_EQ(os::file_calls(), 0);

  // The file grows past what was seen: the new blocks are read too.
  for (int k = 30; k < 60; ++k) ASSERT_EQ(write("K" + std::to_string(k), std::string(300, 'z')), 0);
  for (int k = 30; k < 60; ++k) EXPECT_EQ(read("K" + std::to_string(k), status), std::string(300, 'z'));
  // Cut back to the primary group: the chain now leads past the end, and says so.
  ASSERT_EQ(zeftrunc(file_, file_.first_group + file_.group_size), 0);
  bool unreadable = false;
  for (int k = 0; k < 60; ++k) {
    read("K" + std::to_string(k), status);
    unreadable = unreadable || status == read_status::unreadable;
  }
  EXPECT_TRUE(unreadable);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST_F(Records, TheReadCacheKeepsWhatItMayWithinItsLimit) {
  make({});
  ASSERT_EQ(write("V1", "V verb"), 0);
  ASSERT_EQ(write("F1", "F file"), 0);
  ASSERT_EQ(write("E", ""), 0);
  file_.flags |= descriptor_flag::read_cache | descriptor_flag::cache_only_kv;
  file_.cache_limit = 200;
  int status = 0;
  for (const char* key : {"V1", "F1", "E"}) read(key, status);
  EXPECT_EQ(file_.read_cache.size(), 1u);
  EXPECT_EQ(file_.cache_used, 2 + 6 + 20);
  // The cache answers until its owner empties it.
  ASSERT_EQ(write("V1", "V changed"), 0);
  EXPECT_EQ(read("V1", status), "V verb");
  DBfree_fdlist(file_);
  EXPECT_EQ(read("V1", status), "V changed");

  file_.flags &= ~descriptor_flag::cache_only_kv;
  DBfree_fdlist(file_);
  file_.cache_limit = 50;
  ASSERT_EQ(write("BIG", std::string(40, 'b')), 0);
  read("BIG", status);
  read("F1", status);
  EXPECT_EQ(file_.read_cache.count("BIG"), 0u);
  EXPECT_EQ(file_.read_cache.count("F1"), 1u);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST_F(Records, IdsAndRecordsAreMappedToTheFilesCharacterSet) {
  // A file whose map is UNICODE keeps two bytes for each character.
  FileShape shape;
  ASSERT_TRUE(testing::make_file(path(), shape));
  std::fstream(path(), std::ios::in | std::ios::out | std::ios::binary).seekp(304).write("UNICODE", 8);
  const int nls_was = NLSon;
  NLSon = 1;
  open();
  ASSERT_NE(file_.key_map, nullptr);
  EXPECT_EQ(write("K\xC3\xA9", "caf\xC3\xA9"), 0);
  int status = 0;
  EXPECT_EQ(read("K\xC3\xA9", status), "caf\xC3\xA9");
  EXPECT_EQ(status, read_status::found);
  DBclose(file_);
  NLSon = nls_was;
  const testing::FileCheck check = testing::check_file(path());
  ASSERT_TRUE(check.ok()) << check.report();
  ASSERT_EQ(check.records.size(), 1u);
  EXPECT_NE(check.records.begin()->first, "K\xC3\xA9");
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

/// Latches that report an update lock on every key, held by `holder`, and count releases.
class LockedKeys : public FileLatches {
 public:
  explicit LockedKeys(std::int32_t holder) : holder_(holder) {}
  LOCKSTATUS rsemp(FDESC&, std::int64_t, STR, int, bool) override { return lock_status::granted; }
  LOCKSTATUS rsemv(FDESC&, std::int64_t, STR, int) override { return lock_status::granted; }
  LOCKSTATUS wsemp(FDESC&, std::int64_t group, STR, bool, std::int32_t& watch) override {
    watch = group == 0 ? 0 : holder_;
    return lock_status::granted;
  }
  void wsemv(FDESC&, std::int64_t) override { ++plain_releases; }
  LOCKSTATUS wsemu(FDESC&, std::int64_t, STR) override { return ++lock_releases, lock_status::granted; }
  int plain_releases = 0, lock_releases = 0;

 private:
  std::int32_t holder_;
};

TEST_F(Records, UpdateLocksOfOthersStopWritesAndOwnOnesAreReleasedWithTheLatch) {
  make({});
  ASSERT_EQ(write("K", "old"), 0);
  const std::int32_t signature_was = NET_signature;
  NET_signature = 77;
  LockedKeys others(99);
  set_file_latches(&others);
  int status = -9;
  EXPECT_EQ(DBwrite(file_, "K", "new", write_flag::no_wait, status), WriteResult::locked);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(DBdelete(file_, "K", write_flag::no_wait), WriteResult::locked);

  LockedKeys own(77);
  set_file_latches(&own);
  EXPECT_EQ(DBwrite(file_, "K", "new", 0, status), WriteResult::written);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(own.lock_releases, 1);
  EXPECT_EQ(DBwrite(file_, "K", "newer", write_flag::keep_lock, status), WriteResult::written);
  EXPECT_EQ(own.lock_releases, 1);
  set_file_latches(nullptr);
  NET_signature = signature_was;
  EXPECT_EQ(read("K", status), "newer");
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// Damaged bytes of a record's own storage are reported with the file that holds them.
TEST_F(Records, ADamagedPadOrAShortOverflowChainIsReportedWithItsFile) {
  make({});
  ASSERT_EQ(write("P", std::string(9, 'p')), 0);
  ASSERT_EQ(write("L", std::string(3000, 'l')), 0);
  {
    // The one-byte pad of P claims more bytes than its item holds.
    GroupWalk walk(file_);
    ASSERT_EQ(walk.find(group_of(file_, "P"), "P", 0), WalkResult::found);
    const std::size_t end = walk.item_offset() + static_cast<std::size_t>(walk.item_size());
    walk.block()[end - 1] = std::byte{0x7F};
    walk.touch();
    ASSERT_EQ(walk.commit(), 0);
  }
  {
    // L says it has one overflow buffer more than its chain holds.
    GroupWalk walk(file_);
    ASSERT_EQ(walk.find(group_of(file_, "L"), "L", 0), WalkResult::found);
    const ItemLayout& items = walk.items();
    const std::int64_t first = items.overflow_address(walk.bytes(), walk.item_offset());
    const std::int32_t count = items.overflow_count(walk.bytes(), walk.item_offset());
    ASSERT_GT(count, 0);
    items.set_overflow(walk.block(), walk.item_offset(), first, count + 1);
    walk.touch();
    ASSERT_EQ(walk.commit(), 0);
  }
  for (const char* key : {"P", "L"}) {
    int status = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(read(key, status), "") << key;
    const std::string shown = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, read_status::unreadable) << key;
    EXPECT_NE(shown.find(data_path()), std::string::npos) << key << ": " << shown;
  }
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// A group that a resize moved is followed with the id already in the file's character set: it
// is not mapped a second time in the file that now holds the group.
TEST_F(Records, AMovedGroupIsFollowedWithTheIdMappedOnce) {
  FileShape shape;
  shape.layout = HeaderLayout::short32;
  make(shape);
  DBclose(file_);
  const std::string other = dir_ / "G";
  ASSERT_TRUE(testing::make_file(other, shape));
  for (const std::string& name : {path(), other})
    std::fstream(name, std::ios::in | std::ios::out | std::ios::binary).seekp(304).write("UNICODE", 8);
  std::fstream f(path(), std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(24).write(other.c_str(), static_cast<std::streamsize>(other.size() + 1));
  std::uint32_t flags = 0;
  f.seekg(
       static_cast<std::streamoff>(first_group_offset(revision_of(testing::word0_of(shape.layout)), 1, 1)) +
       8)
      .read(reinterpret_cast<char*>(&flags), 4);
  flags = *with_flag(flags, item_flag::moved, 1);
  f.seekp(
       static_cast<std::streamoff>(first_group_offset(revision_of(testing::word0_of(shape.layout)), 1, 1)) +
       8)
      .write(reinterpret_cast<const char*>(&flags), 4);
  f.close();
  const int nls_was = NLSon;
  NLSon = 1;
  open();
  const std::string id = "K\xC3\xA9";
  EXPECT_EQ(write(id, "caf\xC3\xA9"), 0);
  int status = 0;
  EXPECT_EQ(read(id, status), "caf\xC3\xA9");
  EXPECT_EQ(status, read_status::found);
  EXPECT_EQ(DBdelete(file_, id, 0), WriteResult::written);
  read(id, status);
  EXPECT_EQ(status, read_status::not_found);
  EXPECT_EQ(write(id, "again"), 0);
  DBclose(file_);
  NLSon = nls_was;
  const testing::FileCheck check = testing::check_file(other);
  ASSERT_TRUE(check.ok()) << check.report();
  ASSERT_EQ(check.records.size(), 1u);
  EXPECT_EQ(check.records.begin()->first, std::string("\0K\0\xE9", 4));
  EXPECT_EQ(check.records.begin()->second, std::string("\0a\0g\0a\0i\0n", 10));
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// A file open only for reading refuses writes and deletes with their own warnings, before
// anything is latched, and keeps its records.
TEST_F(Records, AFileOpenOnlyForReadingRefusesWritesAndDeletes) {
  make({});
  ASSERT_EQ(write("K", "kept"), 0);
  ASSERT_EQ(DBmake_secure(file_, 1), 0);
  DBclose(file_);
  open();
  ASSERT_FALSE(file_.writable());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(write("K", "changed"), -1);
  const std::string on_write = ::testing::internal::GetCapturedStderr();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DBdelete(file_, "K", 0), WriteResult::refused);
  const std::string on_delete = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(last_message, msg::delete_read_only.number);
  EXPECT_NE(on_write, on_delete);
  EXPECT_FALSE(on_write.empty());
  int status = 0;
  EXPECT_EQ(read("K", status), "kept");
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// Once the resize has finished (field 94 empty), a descriptor opened more than once goes on
// through the file its redirect opened, which stays open until the descriptor is closed.
TEST_F(Records, ADescriptorOpenedTwiceKeepsItsRedirectWhenTheResizeHasFinished) {
  FileShape shape;
  shape.layout = HeaderLayout::short32;
  make(shape);
  const std::string other = dir_ / "G";
  ASSERT_TRUE(testing::make_file(other, shape));
  {
    FDESC target;
    int status = 0;
    ASSERT_EQ(DBopen(target, other, status, 0), 1);
    ASSERT_EQ(DBwrite(target, "K", "moved record", 0, status), WriteResult::written);
    DBclose(target);
  }
  std::fstream f(path(), std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(24).write(other.c_str(), static_cast<std::streamsize>(other.size() + 1));
  std::uint32_t flags = 0;
  f.seekg(file_.first_group + 8).read(reinterpret_cast<char*>(&flags), 4);
  flags = *with_flag(flags, item_flag::moved, 1);
  f.seekp(file_.first_group + 8).write(reinterpret_cast<const char*>(&flags), 4);
  f.flush();
  int status = 0;
  ASSERT_EQ(read("K", status), "moved record");
  ASSERT_NE(file_.linked, nullptr);
  const std::size_t open_now = open_descriptors().size();
  f.seekp(24).write(std::string(other.size() + 1, '\0').data(),
                    static_cast<std::streamsize>(other.size() + 1));
  f.close();
  file_.open_count = 2;
  EXPECT_EQ(read("K", status), "moved record");
  EXPECT_EQ(status, read_status::found);
  EXPECT_EQ(open_descriptors().size(), open_now);
  file_.open_count = 1;
  DBclose(file_);
  EXPECT_EQ(open_descriptors().size(), 0u);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// Each call raises its own statistics counters: reads 0 (and 4 with overflow buffers), writes 2,
// or 3 keeping the lock, 5 for a large record, 8 through the own lock; deletes 12 unless they keep
// the lock. A write that gives up behind another process's lock counts as no write.
TEST_F(Records, EachCallRaisesItsOwnStatisticsCounters) {
  make({});
  file_.stats = std::make_unique<FileStatistics>();
  const auto counted = [&](const std::function<void()>& call) {
    const FileStatistics before = *file_.stats;
    call();
    std::map<int, int> raised;
    for (std::size_t k = 0; k < before.size(); ++k)
      if ((*file_.stats)[k] != before[k])
        raised[static_cast<int>(k)] = static_cast<int>((*file_.stats)[k] - before[k]);
    return raised;
  };
  int status = 0;
  using Raised = std::map<int, int>;
  EXPECT_EQ(counted([&] { (void)write("K", "small"); }), (Raised{{2, 1}}));
  EXPECT_EQ(counted([&] { (void)DBwrite(file_, "K", "kept", write_flag::keep_lock, status); }),
            (Raised{{3, 1}}));
  EXPECT_EQ(counted([&] { (void)write("L", std::string(3000, 'l')); }), (Raised{{2, 1}, {5, 1}}));
  EXPECT_EQ(counted([&] { (void)read("L", status); }), (Raised{{0, 1}, {4, 1}}));
  EXPECT_EQ(counted([&] { (void)DBdelete(file_, "L", write_flag::keep_lock); }), Raised{});
  EXPECT_EQ(counted([&] { (void)DBdelete(file_, "K", 0); }), (Raised{{12, 1}}));

  const std::int32_t signature_was = NET_signature;
  NET_signature = 77;
  LockedKeys others(99);
  set_file_latches(&others);
  EXPECT_EQ(counted([&] { (void)DBwrite(file_, "K", "new", write_flag::no_wait, status); }), Raised{});
  LockedKeys own(77);
  set_file_latches(&own);
  EXPECT_EQ(counted([&] { (void)write("K", "mine"); }), (Raised{{2, 1}, {8, 1}}));
  set_file_latches(nullptr);
  NET_signature = signature_was;
}

}  // namespace
}  // namespace kestrune
