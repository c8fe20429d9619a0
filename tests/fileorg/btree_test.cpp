// B-tree pages, splits, scans and damage, each shown on a small file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/btree/btree.h"
#include "fileorg/btree/node.h"
#include "fileorg/btree/scan.h"
#include "fileorg/btree/tree.h"
#include "platform/session/managed_file.h"
#include "support/file_checker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

std::vector<std::byte> page_of(int tag) {
  std::vector<std::byte> page(t25_page_size);
  page[0] = static_cast<std::byte>(tag);
  return page;
}

TEST(BtreePage, AccessorsFollowEachLayoutAndKind) {
  for (const bool wide : {false, true}) {
    FDESC file;
    file.layout = wide ? HeaderLayout::wide64 : HeaderLayout::long32;
    std::vector<std::byte> overflow = page_of(t25_tag::overflow);
    ASSERT_EQ(set_t25info(file, overflow, page_field::next, 0, 0x1234, 0), 0);
    ASSERT_EQ(set_t25info(file, overflow, page_field::data_used, 0, 77, 0), 0);
    std::int32_t used;
    std::memcpy(&used, overflow.data() + (wide ? 4 : 8), 4);
    EXPECT_EQ(used, 77) << wide;
    std::uint32_t link;
    std::memcpy(&link, overflow.data() + (wide ? 8 : 4), 4);
    EXPECT_EQ(link, 0x1234u) << wide;
    EXPECT_EQ(get_t25bdata(file, overflow), wide ? 16 : 12);

    std::vector<std::byte> leaf = page_of(t25_tag::leaf);
    EXPECT_EQ(get_t25info(file, leaf, page_field::child, 0), -4);
    EXPECT_EQ(get_t25bdata(file, leaf), wide ? 538 : 526);
    std::vector<std::byte> interior = page_of(t25_tag::interior);
    const std::vector<std::byte> before = interior;
    EXPECT_EQ(set_t25info(file, interior, page_field::left, 0, 9, 0), -2);
    EXPECT_EQ(interior, before);
    EXPECT_EQ(get_t25bdata(file, interior), wide ? 4618 : 3078);
    ASSERT_EQ(set_t25info(file, interior, page_field::count, 0, 5, 0), 0);
    EXPECT_EQ(interior[wide ? 3080 : 1540], std::byte{5});

    std::vector<std::byte> odd = page_of(3);
    EXPECT_EQ(set_t25info(file, odd, page_field::free_head, 0, 9, 0), 0);
    EXPECT_EQ(odd, page_of(3));
    EXPECT_EQ(get_t25info(file, odd, page_field::free_head, 0), -1);
    EXPECT_EQ(get_t25bdata(file, odd), -1);
  }
  // A 32-bit child with the top bit set reads back negative.
  FDESC narrow;
  narrow.layout = HeaderLayout::long32;
  std::vector<std::byte> interior = page_of(t25_tag::interior);
  ASSERT_EQ(set_t25info(narrow, interior, page_field::child, 2, 0x80000000u, 0), 0);
  EXPECT_LT(get_t25info(narrow, interior, page_field::child, 2), 0);
}

TEST(BtreePage, InteriorEntriesReadBackAsTheirKeys) {
  EXPECT_EQ(interior_entry(3, "ABCD").size(), 6u);
  const std::string odd = interior_entry(3, "ABCDE");
  EXPECT_EQ(odd.size(), 8u);
  EXPECT_EQ(odd.back(), '\xFF');
  for (const STR key : {STR("ABCD"), STR("ABCDE"), STR("")}) {
    std::vector<std::byte> page = page_of(t25_tag::interior);
    Node node(page, false);
    const std::string e = interior_entry(0, key);
    node.set_count(1);
    node.set_offset(0, node.append(std::as_bytes(std::span(e))));
    node.set_length(0, static_cast<int>(e.size()));
    EXPECT_EQ(node.key(0), key);
  }
  const std::string leaf_entry = std::string("\0\0", 2) + "\xFF" + "record";
  EXPECT_EQ(leaf_entry_key(std::as_bytes(std::span(leaf_entry)), false), "");
}

TEST(BtreePage, IdLocatorFindsAndPlacesIds) {
  const std::string part = "ABC\xFEXY";
  int pos = 0;
  EXPECT_EQ(ak_key_locate("AB", part, std::nullopt, 1, pos, false), -2) << "a prefix of a stored id";
  pos = 0;
  EXPECT_EQ(ak_key_locate("AB", part, std::nullopt, 0, pos, false), 0);
  pos = 0;
  EXPECT_EQ(ak_key_locate("XY", part, std::nullopt, 1, pos, false), 4);
  pos = 0;
  EXPECT_EQ(ak_key_locate("ABC", part, std::nullopt, 1, pos, false), 0);
  pos = 0;
  EXPECT_EQ(ak_key_locate("B", part, std::nullopt, 0, pos, false), 4);
  pos = 0;
  EXPECT_EQ(ak_key_locate("Z", part, std::nullopt, 0, pos, false), -1);
  pos = 0;
  EXPECT_EQ(ak_key_locate("Z", part, std::nullopt, 1, pos, false), -2);
  // The last id goes on in the next page: "XYZW" is whole only with its two bytes there.
  pos = 0;
  EXPECT_EQ(ak_key_locate("XYZW", part, STR("ZW\xFEQ"), 1, pos, false), 4);
  EXPECT_EQ(pos, 2);
}

class BtreeFile : public ::testing::Test {
 protected:
  void make(int layout = 3) {
    register_btree_organisation();
    path_ = dir_ / "B";
    NewFile wanted;
    wanted.type = 25;
    wanted.layout = layout;
    ASSERT_EQ(do_mkdb(path_, wanted), 0);
    int status = 0;
    ASSERT_EQ(DBopen(file_, path_, status, 0), 1) << status;
  }
  void TearDown() override {
    if (file_.in_use) DBclose(file_);
  }
  void write(const std::string& key, const std::string& record) {
    int status = 0;
    ASSERT_EQ(DBwrite(file_, key, record, 0, status), WriteResult::written) << key;
  }
  std::vector<std::byte> page_at(std::int64_t at) const {
    std::ifstream in(path_, std::ios::binary);
    std::vector<std::byte> page(t25_page_size);
    in.seekg(at);
    in.read(reinterpret_cast<char*>(page.data()), t25_page_size);
    return page;
  }
  void put_page(std::int64_t at, const std::vector<std::byte>& page) const {
    std::fstream out(path_, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(at);
    out.write(reinterpret_cast<const char*>(page.data()), t25_page_size);
  }
  static std::string key3(int i) {
    std::string k = std::to_string(i);
    return std::string(3 - k.size(), '0') + k;
  }

  testing::TempDir dir_;
  std::string path_;
  FDESC file_;
};

TEST_F(BtreeFile, RootLeafSplitsInPlaceAtTheRightEnd) {
  make();
  for (int i = 0; i <= 128; ++i) ASSERT_NO_FATAL_FAILURE(write(key3(i), "r"));
  std::vector<std::byte> root = page_at(8192);
  const Node node(root, false);
  ASSERT_EQ(node.tag(), t25_tag::interior);
  ASSERT_EQ(node.count(), 1);
  // The 129th key at the end of a full rightmost leaf leaves 97 old entries on the left.
  EXPECT_EQ(node.key(0), key3(96));
  std::vector<std::byte> left = page_at(node.child(0)), right = page_at(node.child(1));
  EXPECT_EQ(Node(left, false).count(), 97);
  EXPECT_EQ(Node(right, false).count(), 32);
  EXPECT_EQ(Node(left, false).right(), node.child(1));
  const testing::FileCheck check = testing::check_file(path_);
  EXPECT_TRUE(check.ok()) << check.report();
}

TEST_F(BtreeFile, ASparseLeftSiblingTakesEntriesInsteadOfASplit) {
  make();
  for (int i = 0; i <= 128; ++i) ASSERT_NO_FATAL_FAILURE(write(key3(i), "r"));  // 97 left, 32 right
  for (int i = 0; i < 80; ++i) ASSERT_EQ(DBdelete(file_, key3(i), 0), WriteResult::written);  // 17 left
  // Fill the right leaf to 128 by keys above the separator, then one more.
  for (int i = 0; i < 96; ++i) ASSERT_NO_FATAL_FAILURE(write("9" + key3(i), "r"));
  const std::int64_t pages = static_cast<std::int64_t>(std::filesystem::file_size(path_)) / 8192;
  write("9999", "r");
  EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(path_)) / 8192, pages)
      << "no page was added";
  const testing::FileCheck check = testing::check_file(path_);
  ASSERT_TRUE(check.ok()) << check.report();
  EXPECT_EQ(check.records.size(), 49u + 96u + 1u);
  std::vector<std::byte> root = page_at(8192);
  std::vector<std::byte> left = page_at(Node(root, false).child(0));
  EXPECT_GT(Node(left, false).count(), 17);
  EXPECT_EQ(Node(root, false).key(0), Node(left, false).key(Node(left, false).count() - 1))
      << "the separator is the left leaf's new highest key";
}

TEST_F(BtreeFile, ScansGoBothWaysAcrossLeavesAndFromAKey) {
  make(5);
  std::map<std::string, std::string> model;
  for (int i = 0; i < 700; ++i) {
    const std::string key = "S" + std::to_string(i * 7919 % 1000);
    model[key] = std::string(static_cast<std::size_t>(i % 1500), 'x') + key;
    ASSERT_NO_FATAL_FAILURE(write(key, model[key]));
  }
  std::string key, record;
  std::vector<std::string> seen;
  for (int rc = DBscant25(&file_, key, record, 0, false); rc == 0;
       rc = DBscant25(nullptr, key, record, 0, false)) {
    ASSERT_EQ(record, model[key]) << key;
    seen.push_back(key);
  }
  DBscant25_end();
  std::vector<std::string> want;
  for (const auto& e : model) want.push_back(e.first);
  EXPECT_EQ(seen, want);

  // BSCAN: descending from a key that is not there, then turning.
  std::string out;
  EXPECT_EQ(bscan(file_, "", "S5005", out, record, "D", 1), 0);
  EXPECT_EQ(out, (--model.lower_bound("S5005"))->first);
  const std::string first = out;
  EXPECT_EQ(bscan(file_, "", "", out, record, "D", 1), 0);
  EXPECT_LT(out, first);
  EXPECT_EQ(bscan(file_, "", "", out, record, "A", 1), 0);
  EXPECT_EQ(out, first) << "turning gives the neighbour of the last key handed out";
  EXPECT_EQ(bscan(file_, "", "", out, record, "X", 1), 5);
  EXPECT_EQ(bscan(file_, "IDX", "", out, record, "", 4), 3) << "the file has no indexes";
  // Closing the file forgets its position: the next BSCAN starts again.
  DBclose(file_);
  int st = 0;
  ASSERT_EQ(DBopen(file_, path_, st, 0), 1);
  EXPECT_EQ(bscan(file_, "", "", out, record, "A", 0), 0);
  EXPECT_EQ(out, model.begin()->first);

  std::string empty_key, empty_record;
  const std::string again = dir_ / "E";
  NewFile wanted;
  wanted.type = 25;
  ASSERT_EQ(do_mkdb(again, wanted), 0);
  FDESC empty;
  int status = 0;
  ASSERT_EQ(DBopen(empty, again, status, 0), 1);
  EXPECT_EQ(DBscant25(&empty, empty_key, empty_record, 0, true), t25_scan_result::empty);
  DBscant25_end();
  DBclose(empty);
}

TEST_F(BtreeFile, ADamagedPageGivesAMessageNotACrash) {
  make();
  for (int i = 0; i < 300; ++i) ASSERT_NO_FATAL_FAILURE(write(key3(i), std::string(40, 'r')));
  std::vector<std::byte> root_page = page_at(8192);
  const std::int64_t child = Node(root_page, false).child(1);

  // A page of no known kind, a key table pointing outside its area, and a root pointing at
  // itself: each read ends in fatal 10075.
  std::vector<std::byte> bad = page_at(child);
  bad[0] = std::byte{0};
  put_page(child, bad);
  int status = 0;
  EXPECT_THROW((void)DBread(file_, key3(150), status), FatalUnwind);
  bad = page_at(child);
  bad[0] = std::byte{2};
  Node(bad, false).set_offset(3, 7000);
  put_page(child, bad);
  EXPECT_THROW((void)DBread(file_, key3(150), status), FatalUnwind);
  Node(root_page, false).set_child(1, 8192);
  put_page(8192, root_page);
  EXPECT_THROW((void)DBread(file_, key3(150), status), FatalUnwind);
  EXPECT_FALSE(testing::check_file(path_).ok());
}

TEST_F(BtreeFile, ALeafChainInACircleEndsTheScanWithAMessage) {
  make();
  for (int i = 0; i < 300; ++i) ASSERT_NO_FATAL_FAILURE(write(key3(i), std::string(40, 'r')));
  std::vector<std::byte> root = page_at(8192);
  const std::int64_t first = Node(root, false).child(0), second = Node(root, false).child(1);
  std::vector<std::byte> leaf = page_at(second);
  Node(leaf, false).set_right(first);
  put_page(second, leaf);
  std::string key, record;
  EXPECT_THROW(
      {
        for (int rc = DBscant25(&file_, key, record, 0, true); rc == 0;)
          rc = DBscant25(nullptr, key, record, 0, true);
      },
      FatalUnwind);
  DBscant25_end();
}

// A scan from the start walks down the left edge, not by a key: the leaf it reaches there is
// checked as a search checks every page, so a key table pointing before its area is a message.
TEST_F(BtreeFile, ADamagedFirstLeafEndsAScanFromTheStartWithAMessage) {
  make();
  for (int i = 0; i < 300; ++i) ASSERT_NO_FATAL_FAILURE(write(key3(i), std::string(40, 'r')));
  std::vector<std::byte> root = page_at(8192);
  const std::int64_t first = Node(root, false).child(0);
  std::vector<std::byte> leaf = page_at(first);
  Node(leaf, false).set_offset(0, -7648);
  put_page(first, leaf);
  for (const bool keys_only : {true, false}) {
    std::string key, record;
    EXPECT_THROW((void)DBscant25(&file_, key, record, 0, keys_only), FatalUnwind);
    DBscant25_end();
  }
}

// A leaf slot whose data is one byte long is passed over, in both directions; the scan goes on
// with the slots after it.
TEST_F(BtreeFile, ALeafSlotTooShortForItsDataIsSkipped) {
  make();
  for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(write(key3(i), "r" + key3(i)));
  std::vector<std::byte> root = page_at(8192);
  ASSERT_TRUE(Node(root, false).is_leaf());
  Node(root, false).set_length(2, 3);
  put_page(8192, root);
  for (const int flags : {0, key_scan::descending}) {
    std::vector<std::string> keys;
    std::string key, record;
    for (int rc = DBscant25(&file_, key, record, flags, false); rc == 0;
         rc = DBscant25(nullptr, key, record, flags, false)) {
      keys.push_back(key);
      EXPECT_EQ(record, "r" + key);
    }
    DBscant25_end();
    std::vector<std::string> wanted = {key3(0), key3(1), key3(3), key3(4)};
    if (flags) std::reverse(wanted.begin(), wanted.end());
    EXPECT_EQ(keys, wanted) << flags;
  }
}

TEST_F(BtreeFile, AnEmptiedLastLeafIsCutOffOrFreedInWideFiles) {
  for (const int layout : {3, 5}) {
    ASSERT_NO_FATAL_FAILURE(make(layout));
    for (int i = 0; i <= 128; ++i) ASSERT_NO_FATAL_FAILURE(write(key3(i), "r"));
    const auto size = std::filesystem::file_size(path_);
    // The right leaf is the last page: emptying it cuts the file where 32-bit offsets allow it,
    // and puts the page on the free list in the wide layout, which is never cut.
    for (int i = 97; i <= 128; ++i) ASSERT_EQ(DBdelete(file_, key3(i), 0), WriteResult::written);
    const testing::FileCheck check = testing::check_file(path_);
    ASSERT_TRUE(check.ok()) << check.report();
    if (layout == 3) {
      EXPECT_LT(std::filesystem::file_size(path_), size);
    } else {
      EXPECT_EQ(std::filesystem::file_size(path_), size);
      EXPECT_GE(check.free_buffers, 1);
    }
    EXPECT_EQ(check.records.size(), 97u);
    DBclose(file_);
    std::filesystem::remove(path_);
  }
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// A tree whose file was closed to make room and cannot be opened again says why: here its name
// now names a directory.
TEST_F(BtreeFile, AFileThatCannotBeOpenedAgainIsReportedWithTheSystemError) {
  register_btree_organisation();
  path_ = dir_ / "B";
  NewFile wanted;
  wanted.type = 25;
  ASSERT_EQ(do_mkdb(path_, wanted), 0);
  int status = 0;
  ASSERT_EQ(DBopen(file_, path_, status, open_flag::closable), 1);
  write("K", "r");
  for (int i = 0; i < 8 && file_.handle.is_open(); ++i) MFsweep();
  ASSERT_FALSE(file_.handle.is_open());
  ASSERT_EQ(::rename(path_.c_str(), (path_ + ".old").c_str()), 0);
  std::filesystem::create_directory(path_);
  std::string key, record;
  last_message = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(bscan(file_, "", "", key, record, "A", 1), -1);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(last_message, msg::file_reopen_failed.number);
  EXPECT_NE(said.find(std::strerror(EISDIR)), std::string::npos) << said;
  std::filesystem::remove(path_);
  ASSERT_EQ(::rename((path_ + ".old").c_str(), path_.c_str()), 0);
}

TEST_F(BtreeFile, TheFreeListHandsOutAndMakesSurePages) {
  make(5);
  const auto pages = [&] { return static_cast<std::int64_t>(std::filesystem::file_size(path_)) / 8192; };
  Descent descent(file_);
  std::vector<std::byte> image(t25_page_size);
  std::int64_t first = 0, again = 0;
  // An empty list: mode 1 adds a free page at the end and makes it the head, once.
  ASSERT_EQ(get_overt25(descent, first, t25_page_mode::free, image), 0);
  EXPECT_EQ(first, 2 * 8192);
  EXPECT_EQ(pages(), 3);
  ASSERT_EQ(get_overt25(descent, again, t25_page_mode::free, image), 0);
  EXPECT_EQ(again, first);
  EXPECT_EQ(pages(), 3);
  EXPECT_EQ(t25_freelist_head(descent), first);
  // Mode 0 pops it and leaves an empty overflow page in the image.
  std::int64_t popped = 0;
  ASSERT_EQ(get_overt25(descent, popped, t25_page_mode::overflow, image), 0);
  EXPECT_EQ(popped, first);
  EXPECT_EQ(Node(image, true).tag(), t25_tag::overflow);
  EXPECT_EQ(t25_freelist_head(descent), 0);
  // Mode 2 on an empty list reserves the page at the end with the image given.
  std::int64_t node_page = 0;
  ASSERT_EQ(get_overt25(descent, node_page, t25_page_mode::node, image), 0);
  EXPECT_EQ(node_page, 3 * 8192);
  EXPECT_EQ(pages(), 4);
  // A head that is not a free page is refused and the list left alone.
  ASSERT_EQ(t25_freelist_set_head(descent, 8192), 0);
  EXPECT_EQ(get_overt25(descent, node_page, t25_page_mode::node, image), -1);
  EXPECT_EQ(t25_freelist_head(descent), 8192);
  ASSERT_EQ(t25_freelist_set_head(descent, 0), 0);
}

}  // namespace
}  // namespace kestrune
