// Dynamic files that grow by splits and shrink by merges while random writes, rewrites and
// deletes go on, against an in-memory model, in every header layout; checked after reopening and
// by the structure checker.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "file/header_io.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/plug/plug.h"
#include "fileorg/resize.h"
#include "support/file_checker.h"
#include "support/file_maker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FileShape;

class Resizing : public ::testing::Test {
 protected:
  void SetUp() override { plug_file_organisations(); }
  void TearDown() override { unplug_file_organisations(); }
};

std::int64_t modulus_of(FDESC& file) { return *get_t30info(file, 4); }

std::string record_of(std::mt19937& random, const std::string& key, std::size_t n) {
  std::string r = key + "\xFE";
  while (r.size() < n) r += static_cast<char>(random() % 9 == 0 ? '\xFF' : 'a' + random() % 26);
  r.resize(n);
  // Files before pad trailers cannot tell bytes 0xFF at a record's end from padding.
  if (r.size() > key.size() + 1 && r.back() == '\xFF') r.back() = 'z';
  return r;
}

void expect_model(FDESC& file, const std::map<std::string, std::string>& model, int keys) {
  for (int k = 0; k < keys; ++k) {
    const std::string key = "K" + std::to_string(k);
    int status = -1;
    const std::string got = DBread(file, key, status);
    const auto want = model.find(key);
    if (want == model.end()) {
      EXPECT_EQ(status, read_status::not_found) << key;
    } else {
      ASSERT_EQ(status, read_status::found) << key;
      ASSERT_EQ(got, want->second) << key;
    }
  }
}

void expect_checked(const std::string& path, const std::map<std::string, std::string>& model) {
  const testing::FileCheck check = testing::check_file(path);
  EXPECT_TRUE(check.ok()) << check.report();
  EXPECT_EQ(check.records, model);
  EXPECT_EQ(check.unreachable, 0);
}

TEST_F(Resizing, GrowsAndMergesBackToItsMinimumAgreeingWithAModel) {
  // Revision 262 pads items with bytes 0xFF; later ones end their pads with a trailer.
  const std::pair<HeaderLayout, std::uint32_t> layouts[] = {{HeaderLayout::short32, 0xACEF0106},
                                                            {HeaderLayout::short32, 0},
                                                            {HeaderLayout::long32, 0},
                                                            {HeaderLayout::wide64, 0}};
  for (const auto& [layout, word0] : layouts) {
    for (const int separation : {1, 2}) {
      SCOPED_TRACE("layout " + std::to_string(static_cast<int>(layout)) + ", word 0 " +
                   std::to_string(word0) + ", separation " + std::to_string(separation));
      const testing::TempDir dir;
      FileShape shape;
      shape.type = 30;
      shape.layout = layout;
      shape.word0 = word0;
      shape.modulus = 2;
      shape.separation = separation;
      shape.large_record = 300;
      shape.hash_type = separation == 1 ? 20 : 21;
      const std::string path = dir / "F";
      ASSERT_TRUE(testing::make_file(path, shape));
      std::mt19937 random(static_cast<unsigned>(layout) * 31 + static_cast<unsigned>(separation));
      std::map<std::string, std::string> model;
      const int keys = 600;
      FDESC file;
      int status = 0;
      ASSERT_EQ(DBopen(file, path, status, 0), 1);

      // Growing: mostly writes, with rewrites of every size and some deletes.
      std::int64_t highest = 0;
      for (int i = 0; i < 3000; ++i) {
        const std::string key = "K" + std::to_string(random() % keys);
        if (random() % 5 == 0) {
          ASSERT_EQ(DBdelete(file, key, 0), WriteResult::written) << key;
          model.erase(key);
        } else {
          const unsigned kind = random() % 10;
          const std::size_t n = kind < 7 ? random() % 60 : kind < 9 ? random() % 400 : random() % 2000;
          const std::string record = record_of(random, key, n);
          ASSERT_EQ(DBwrite(file, key, record, 0, status), WriteResult::written) << key;
          model[key] = record;
        }
        highest = std::max(highest, modulus_of(file));
      }
      EXPECT_GT(highest, 8);
      ASSERT_NO_FATAL_FAILURE(expect_model(file, model, keys));
      DBclose(file);
      expect_checked(path, model);

      // After reopening, the file shrinks as its records go, down to its minimum modulus.
      ASSERT_EQ(DBopen(file, path, status, 0), 1);
      ASSERT_NO_FATAL_FAILURE(expect_model(file, model, keys));
      for (int k = 0; k < keys; ++k) {
        const std::string key = "K" + std::to_string(k);
        if (k % 7 == 3) {
          const std::string record = record_of(random, key, random() % 900);
          ASSERT_EQ(DBwrite(file, key, record, 0, status), WriteResult::written);
          model[key] = record;
        } else {
          ASSERT_EQ(DBdelete(file, key, 0), WriteResult::written);
          model.erase(key);
        }
      }
      ASSERT_NO_FATAL_FAILURE(expect_model(file, model, keys));
      DBclose(file);
      expect_checked(path, model);

      ASSERT_EQ(DBopen(file, path, status, 0), 1);
      for (const auto& [key, record] : std::map(model)) {
        ASSERT_EQ(DBdelete(file, key, 0), WriteResult::written);
        model.erase(key);
      }
      EXPECT_EQ(modulus_of(file), shape.modulus);
      DBclose(file);
      const testing::FileCheck check = testing::check_file(path);
      EXPECT_TRUE(check.ok()) << check.report();
      EXPECT_TRUE(check.records.empty());
      EXPECT_EQ(check.modulus, shape.modulus);
      // The merges cut DATA.30 back, except where the layout's files cannot be cut.
      if (layout != HeaderLayout::wide64) {
        EXPECT_LE(check.spare_blocks, 2);
      }
    }
  }
}

// With the splits in place a file spreads its records over groups of about one block each; the
// same records without them pile up in long chains.
TEST_F(Resizing, SplitsKeepTheGroupsShort) {
  const testing::TempDir dir;
  FileShape shape;
  shape.type = 30;
  const std::string path = dir / "F";
  ASSERT_TRUE(testing::make_file(path, shape));
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, path, status, 0), 1);
  const ResizeCounts before = resize_counts();
  for (int k = 0; k < 2000; ++k)
    ASSERT_EQ(DBwrite(file, std::to_string(k), std::string(40, 'r'), 0, status), WriteResult::written);
  const std::int64_t modulus = modulus_of(file);
  DBclose(file);
  EXPECT_EQ(resize_counts().splits - before.splits, static_cast<std::uint64_t>(modulus - 1));
  const testing::FileCheck check = testing::check_file(path);
  ASSERT_TRUE(check.ok()) << check.report();
  EXPECT_EQ(check.records.size(), 2000u);
  EXPECT_LT(check.blocks_in_groups, modulus * 2);
  // The load stays below the split load of 80 per cent.
  EXPECT_GT(modulus * 512 * 80 / 100, 2000 * 56);
}

}  // namespace
}  // namespace kestrune
