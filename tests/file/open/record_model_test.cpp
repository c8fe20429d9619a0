// Random writes, rewrites and deletes against an in-memory model, over every hashed and dynamic
// file type and every header layout, checked again after reopening and by the structure checker.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "file/open/open.h"
#include "file/open/records.h"
#include "support/file_checker.h"
#include "support/file_maker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FileShape;

std::string layout_name(HeaderLayout layout) {
  return layout == HeaderLayout::short32 ? "short" : layout == HeaderLayout::long32 ? "long" : "wide";
}

/// A record of `n` bytes that says whose it is, with marks and bytes 0xFF in it.
std::string record_of(std::mt19937& random, const std::string& key, std::size_t n) {
  std::string r = key + "\xFE";
  while (r.size() < n) r += static_cast<char>(random() % 7 == 0 ? '\xFF' : 'a' + random() % 26);
  r.resize(n);
  return r;
}

class Model {
 public:
  Model(const std::string& path, const FileShape& shape, unsigned seed)
      : path_(path), shape_(shape), random_(seed) {}

  void open() {
    int status = 0;
    ASSERT_EQ(DBopen(file_, path_, status, 0), 1) << status;
    ASSERT_EQ(status, shape_.type);
  }
  void close() { DBclose(file_); }

  void run(int operations, int keys) {
    const int group = shape_.separation * 512;
    for (int i = 0; i < operations; ++i) {
      const std::string key = "K" + std::to_string(random_() % keys) + std::string(random_() % 3, 'x');
      const unsigned what = random_() % 10;
      if (what < 6) {
        // Mostly small records, some that fill a group, some that need several overflow buffers.
        const unsigned size_kind = random_() % 10;
        const std::size_t n = size_kind < 6   ? random_() % 100
                              : size_kind < 9 ? random_() % static_cast<unsigned>(group)
                                              : random_() % static_cast<unsigned>(4 * group);
        const std::string record = record_of(random_, key, n);
        int status = 0;
        ASSERT_EQ(DBwrite(file_, key, record, 0, status), WriteResult::written) << key;
        model_[key] = record;
      } else if (what < 8) {
        ASSERT_EQ(DBdelete(file_, key, 0), WriteResult::written) << key;
        model_.erase(key);
      } else {
        ASSERT_NO_FATAL_FAILURE(expect_record(key));
      }
    }
  }

  void expect_record(const std::string& key) {
    int status = -1;
    const std::string got = DBread(file_, key, status);
    const auto want = model_.find(key);
    if (want == model_.end()) {
      EXPECT_EQ(status, read_status::not_found) << key;
    } else {
      ASSERT_EQ(status, read_status::found) << key;
      EXPECT_EQ(got, want->second) << key;
    }
  }

  void expect_all(int keys) {
    for (int k = 0; k < keys; ++k)
      for (int x = 0; x < 3; ++x)
        ASSERT_NO_FATAL_FAILURE(
            expect_record("K" + std::to_string(k) + std::string(static_cast<std::size_t>(x), 'x')));
  }

  const std::map<std::string, std::string>& model() const { return model_; }

 private:
  std::string path_;
  FileShape shape_;
  std::mt19937 random_;
  FDESC file_;
  std::map<std::string, std::string> model_;
};

TEST(RecordModel, EveryTypeAndLayoutAgreesWithTheModel) {
  const HeaderLayout layouts[] = {HeaderLayout::short32, HeaderLayout::long32, HeaderLayout::wide64};
  for (int type = 2; type <= 30; type = type == 18 ? 30 : type + 1) {
    for (const HeaderLayout layout : layouts) {
      const testing::TempDir dir;
      FileShape shape;
      shape.type = type;
      shape.layout = layout;
      shape.modulus = 1 + type % 3;
      shape.separation = type % 2 ? 1 : 2;
      shape.large_record = 200 + 40 * (type % 5);
      const std::string path = dir / "F";
      ASSERT_TRUE(testing::make_file(path, shape));
      SCOPED_TRACE("type " + std::to_string(type) + ", " + layout_name(layout) + " layout");
      const int keys = 40;
      Model model(path, shape, static_cast<unsigned>(type * 7 + static_cast<int>(layout)));
      model.open();
      model.run(500, keys);
      model.expect_all(keys);
      model.close();

      model.open();
      model.expect_all(keys);
      model.run(200, keys);
      model.close();

      const testing::FileCheck check = testing::check_file(path);
      EXPECT_TRUE(check.ok()) << check.report();
      EXPECT_EQ(check.records, model.model());
      EXPECT_EQ(check.unreachable, 0);
      // The groups grew chains of overflow blocks, and records went to overflow buffers.
      EXPECT_GT(check.blocks_in_groups, shape.modulus * 2);
      EXPECT_GT(check.overflow_records, 0);
    }
  }
}

TEST(RecordModel, DeletingEverythingReturnsTheSpaceToTheFreeChain) {
  for (const int type : {18, 30}) {
    const testing::TempDir dir;
    FileShape shape;
    shape.type = type;
    shape.large_record = 300;
    const std::string path = dir / "F";
    ASSERT_TRUE(testing::make_file(path, shape));
    Model model(path, shape, 11);
    model.open();
    model.run(400, 20);
    model.close();
    const testing::FileCheck before = testing::check_file(path);
    ASSERT_TRUE(before.ok()) << before.report();

    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
    for (const auto& [key, record] : before.records) EXPECT_EQ(DBdelete(file, key, 0), WriteResult::written);
    DBclose(file);
    const testing::FileCheck after = testing::check_file(path);
    EXPECT_TRUE(after.ok()) << after.report();
    EXPECT_TRUE(after.records.empty());
    EXPECT_EQ(after.unreachable, 0);
    EXPECT_GT(after.free_buffers, 0) << "type " << type;
  }
}

}  // namespace
}  // namespace kestrune
