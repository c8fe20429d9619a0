// B-tree files against an in-memory model: random writes, rewrites and deletes in every header
// layout, from an empty root through several levels and back, checked after reopening and by
// the structure checker.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/btree/btree.h"
#include "fileorg/btree/node.h"
#include "support/file_checker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

std::string record_of(std::mt19937& random, const std::string& key, std::size_t n) {
  std::string r = key + "\xFE";
  while (r.size() < n) r += static_cast<char>(random() % 7 == 0 ? '\xFF' : 'a' + random() % 26);
  r.resize(n);
  return r;
}

class BtreeModel : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    register_btree_organisation();
    path_ = dir_.path() + "/B";
    NewFile wanted;
    wanted.type = 25;
    wanted.layout = GetParam();
    ASSERT_EQ(do_mkdb(path_, wanted), 0);
    open();
  }
  void TearDown() override { DBclose(file_); }

  void open() {
    int status = 0;
    ASSERT_EQ(DBopen(file_, path_, status, 0), 1) << status;
    ASSERT_EQ(status, 25);
  }
  void reopen() {
    DBclose(file_);
    ASSERT_NO_FATAL_FAILURE(open());
  }

  // Keys of many lengths, so that interior nodes fill after few leaves and the tree grows deep.
  std::string key_of(int n) {
    std::string key = "K" + std::to_string(n);
    key.append(static_cast<std::size_t>(n * 37 % 200), static_cast<char>('a' + n % 26));
    return key;
  }

  void write(const std::string& key, std::size_t n) {
    const std::string record = record_of(random_, key, n);
    int status = 0;
    ASSERT_EQ(DBwrite(file_, key, record, 0, status), WriteResult::written) << key;
    model_[key] = record;
  }

  std::size_t some_size() {
    const unsigned kind = random_() % 20;
    return kind < 16 ? random_() % 120 : kind < 19 ? 900 + random_() % 400 : random_() % 30000;
  }

  void churn(int operations, int keys) {
    for (int i = 0; i < operations; ++i) {
      const std::string key = key_of(static_cast<int>(random_() % static_cast<unsigned>(keys)));
      if (random_() % 10 < 7) {
        ASSERT_NO_FATAL_FAILURE(write(key, some_size()));
      } else {
        ASSERT_EQ(DBdelete(file_, key, 0), WriteResult::written) << key;
        model_.erase(key);
      }
    }
  }

  void expect_model() {
    for (const auto& [key, record] : model_) {
      int status = -1;
      const std::string got = DBread(file_, key, status);
      ASSERT_EQ(status, read_status::found) << key;
      ASSERT_EQ(got, record) << key;
    }
    int status = -1;
    (void)DBread(file_, "absent", status);
    EXPECT_EQ(status, read_status::not_found);
    const testing::FileCheck check = testing::check_file(path_);
    ASSERT_TRUE(check.ok()) << check.report();
    EXPECT_EQ(check.records, model_);
    EXPECT_EQ(check.unreachable, 0);
  }

  /// Levels from the root down the first children to a leaf, read from the file's pages.
  int depth() const {
    std::ifstream in(path_, std::ios::binary);
    std::vector<std::byte> page(8192);
    std::int64_t at = 8192;
    for (int levels = 1; levels < 64; ++levels) {
      in.seekg(at);
      in.read(reinterpret_cast<char*>(page.data()), 8192);
      if (get_t25info(file_, page, page_field::count, 0) < 0) return -1;
      if (static_cast<int>(page[0]) != t25_tag::interior) return levels;
      at = get_t25info(file_, page, page_field::child, 0);
    }
    return -1;
  }

  std::int64_t file_size() const { return static_cast<std::int64_t>(std::filesystem::file_size(path_)); }

  testing::TempDir dir_;
  std::string path_;
  FDESC file_;
  std::mt19937 random_{GetParam() * 7919u};
  std::map<std::string, std::string> model_;
};

TEST_P(BtreeModel, AgreesFromEmptyThroughSeveralLevelsAndBack) {
  ASSERT_NO_FATAL_FAILURE(churn(9000, 4000));
  ASSERT_NO_FATAL_FAILURE(expect_model());
  ASSERT_NO_FATAL_FAILURE(reopen());
  ASSERT_NO_FATAL_FAILURE(expect_model());
  EXPECT_GE(depth(), 3) << "the tree has grown past two levels";

  // Every key goes, in an order that empties leaves all over the tree.
  std::vector<std::string> keys;
  for (const auto& entry : model_) keys.push_back(entry.first);
  std::shuffle(keys.begin(), keys.end(), random_);
  for (const std::string& key : keys) {
    ASSERT_EQ(DBdelete(file_, key, 0), WriteResult::written) << key;
    model_.erase(key);
  }
  ASSERT_NO_FATAL_FAILURE(reopen());
  ASSERT_NO_FATAL_FAILURE(expect_model());
  EXPECT_EQ(depth(), 1);
  // The root is an empty leaf again; what is not cut off the end is on the free list.
  const testing::FileCheck check = testing::check_file(path_);
  EXPECT_EQ(check.free_buffers + 2, file_size() / 8192) << "pages other than header and root are free";

  // The freed pages serve the tree as it grows again.
  const std::int64_t before = file_size();
  ASSERT_NO_FATAL_FAILURE(churn(2000, 1500));
  ASSERT_NO_FATAL_FAILURE(expect_model());
  EXPECT_LE(file_size(), before + 8192 * 4);
}

INSTANTIATE_TEST_SUITE_P(Layouts, BtreeModel, ::testing::Values(1, 3, 5),
                         [](const auto& info) { return "layout" + std::to_string(info.param); });

}  // namespace
}  // namespace kestrune
