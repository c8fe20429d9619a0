#include <gtest/gtest.h>

#include <filesystem>

#include "base/records/dynamic_array.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "record/files/file_info.h"
#include "sqlcat/state.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

TEST(FileInfo, AnswersByFileType) {
  testing::TempDir dir;
  const struct {
    int type;
    int layout;
    std::string key3, key4, key5;
  } cases[] = {{18, 3, "1", "18", "5"}, {30, 3, "3", "2", "5"}, {19, 0, "4", "", "1"}, {1, 0, "4", "", "1"}};
  for (const auto& c : cases) {
    const std::string path = dir / ("F" + std::to_string(c.type));
    NewFile wanted;
    wanted.type = c.type;
    wanted.modulus = 5;
    wanted.separation = 4;
    wanted.layout = c.layout;
    ASSERT_EQ(do_mkdb(path, wanted), 0);
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
    file.part_name = "NAME";
    EXPECT_EQ(DBfinfo(file, 0), "1");
    EXPECT_EQ(DBfinfo(file, 1), "NAME");
    // A dynamic file is its directory, not its DATA.30.
    EXPECT_EQ(DBfinfo(file, 2), path) << c.type;
    EXPECT_EQ(DBfinfo(file, 3), c.key3) << c.type;
    EXPECT_EQ(DBfinfo(file, 4), c.key4) << c.type;
    EXPECT_EQ(DBfinfo(file, 5), c.key5) << c.type;
    EXPECT_EQ(DBfinfo(file, 13), "0");
    EXPECT_EQ(DBfinfo(file, 17), "0");
    EXPECT_EQ(DBfinfo(file, 20), "");  // no NLS
    EXPECT_EQ(DBfinfo(file, 500), "");
    if (c.type == 30) {
      EXPECT_EQ(DBfinfo(file, 6), "5");
      EXPECT_EQ(DBfinfo(file, 7), "2");
      EXPECT_EQ(DBfinfo(file, 8), "1600");
      EXPECT_EQ(DBfinfo(file, 9), "50");
      EXPECT_EQ(DBfinfo(file, 10), "80");
      EXPECT_EQ(DBfinfo(file, 11), "0");
      EXPECT_EQ(DBfinfo(file, 19), "0");
    } else {
      EXPECT_EQ(DBfinfo(file, 6), "");
    }
    if (!is_directory_type(c.type)) {
      // Field 0 of the header (word 0) lies at offset 0 and is 4 bytes long.
      EXPECT_EQ(dyn_extract(DBfinfo(file, 99), 1, 0, 0),
                "0\xFD"
                "4");
      EXPECT_EQ(DBfinfo(file, 21), std::to_string(file.max_key));
    }

    const std::string array = DBstatus(file, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(dyn_extract(array, 21, 0, 0), std::to_string(c.type));
    EXPECT_EQ(dyn_extract(array, 20, 0, 0), file.path());
    EXPECT_EQ(dyn_extract(array, 27, 0, 0), path);
    if (c.type == 18) {
      EXPECT_EQ(dyn_extract(array, 22, 0, 0), "5");
      EXPECT_EQ(dyn_extract(array, 23, 0, 0), "4");
      EXPECT_EQ(dyn_extract(array, 31, 0, 0), "ACEF010C");
      EXPECT_EQ(dyn_extract(array, 32, 0, 0), "3");
    }
    if (is_directory_type(c.type)) {
      EXPECT_EQ(dyn_extract(array, 22, 0, 0), "");
    }
    DBclose(file);
    (void)DBstatus(file, status);
    EXPECT_EQ(status, 1);
  }
}

TEST(FileInfo, ADistributedFileAnswersForEachOfItsParts) {
  const testing::TempDir dir;
  NewFile wanted;
  wanted.type = 27;
  ASSERT_EQ(do_mkdb(dir / "DIST", wanted), 0);
  FDESC dist;
  int status = 0;
  ASSERT_EQ(DBopen(dist, dir / "DIST", status, 0), 1);
  EXPECT_EQ(DBfinfo(dist, 5), "") << "no parts loaded: nothing to ask";
  const std::vector<std::pair<int, std::int64_t>> parts = {{3, 2}, {8, 5}};
  for (const auto& [number, modulus] : parts) {
    const std::string name = "P" + std::to_string(number);
    NewFile shape;
    shape.type = 18;
    shape.modulus = modulus;
    ASSERT_EQ(do_mkdb(dir / name, shape), 0);
    DistributedPart part{number, name, std::make_unique<FDESC>(), name};
    ASSERT_EQ(DBopen(*part.file, dir / name, status, 0), 1);
    dist.parts.push_back(std::move(part));
  }
  dist.parts_loaded = true;
  const struct {
    int key;
    std::string value;
  } cases[] = {
      {0,
       "1\xFE"
       "1"},
      {2, dir / "P3" + "\xFE" + dir / "P8"},
      {3, "7"},
      {4,
       "18\xFE"
       "18"},
      {5,
       "2\xFE"
       "5"},
      {13, "0"},
      {15,
       "3\xFE"
       "8"},
      {17, "0"},
      {21, ""},
      {-12, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DBfinfo(dist, c.key), c.value) << c.key;

  const std::string fields = DBstatus(dist, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(dyn_extract(fields, 24, 0, 0),
            "3\xFD"
            "8");
  EXPECT_EQ(dyn_extract(fields, 25, 0, 0), dir / "P3" + "\xFD" + dir / "P8");
  EXPECT_EQ(dyn_extract(fields, 26, 0, 0),
            "P3\xFD"
            "P8");
  EXPECT_EQ(dyn_extract(fields, 29, 0, 0), "0");
  DBclose(dist);
}

TEST(FileInfo, StatusOfAnSqlTableShowsTheUsersRights) {
  const testing::TempDir dir;
  NewFile shape;
  shape.type = 18;
  ASSERT_EQ(do_mkdb(dir / "T", shape), 0);
  FDESC table;
  int status = 0;
  ASSERT_EQ(DBopen(table, dir / "T", status, 0), 1);
  EXPECT_EQ(dyn_extract(DBstatus(table, status), 28, 0, 0), "");
  table.sql = std::make_shared<sql_state>();
  table.sql_rights = sql_right::select | sql_right::insert;
  const std::string fields = DBstatus(table, status);
  EXPECT_EQ(dyn_extract(fields, 28, 0, 0), "2") << "only the change, select and delete bits";
  EXPECT_EQ(dyn_extract(fields, 29, 0, 0), "1");
  table.sql.reset();
  DBclose(table);
}

TEST(FileInfo, FullPaths) {
  const struct {
    std::string name, directory, full;
  } cases[] = {
      {"../x", "/a/b", "/a/x"},   {".", "/a", "/a"},
      {"./y", "/a", "/a/y"},      {"z", "/a/", "/a/z"},
      {"/abs/p", "/a", "/abs/p"}, {"../..", "/a/b/c", "/a"},
      {"../../../x", "/a", "/x"}, {"host!/p", "/a", "host!/p"},
      {"..x", "/a", "/a/..x"},
  };
  for (const auto& c : cases) EXPECT_EQ(make_full_path(c.name, c.directory), c.full) << c.name;
}

TEST(FileInfo, ARelativePathWithABangIsStillLocal) {
  testing::TempDir dir;
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  NewFile wanted;
  wanted.type = 18;
  ASSERT_EQ(do_mkdb("a!b", wanted), 0);
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, "a!b", status, 0), 1);
  // Only "host!/path" names another host: this file is in the current directory.
  EXPECT_EQ(DBfinfo(file, 2), make_full_path(file.path(), std::filesystem::current_path().string()));
  EXPECT_NE(DBfinfo(file, 2), "a!b");
  DBclose(file);
  std::filesystem::current_path(was);
}

}  // namespace
}  // namespace kestrune
