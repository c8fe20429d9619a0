// Making new files: every type and layout opens, takes records, reopens and checks; bad
// requests and failed file calls leave nothing behind.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "file/header.h"
#include "file/open/create.h"
#include "file/open/dynamic_table.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "nls/session/session.h"
#include "os/fault.h"
#include "platform/config.h"
#include "support/file_checker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

std::int32_t word_at(const std::string& path, std::int64_t at) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(at);
  std::int32_t value = 0;
  in.read(reinterpret_cast<char*>(&value), 4);
  return value;
}

std::string data_of(const std::string& path, int type) { return type == 30 ? path + "/DATA.30" : path; }

std::map<std::string, std::string> some_records(int n) {
  std::map<std::string, std::string> records;
  for (int k = 0; k < n; ++k)
    records["K" + std::to_string(k * 7919)] =
        std::string(static_cast<std::size_t>(10 + (k * 37) % 900), 'a' + k % 26);
  records["LARGE"] = std::string(5000, 'L');
  return records;
}

void expect_reads(const std::string& path, const std::map<std::string, std::string>& records) {
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, path, status, 0), 1) << status;
  for (const auto& [key, record] : records) {
    EXPECT_EQ(DBread(file, key, status), record) << key;
    EXPECT_EQ(status, read_status::found) << key;
  }
  DBclose(file);
}

NewFile shape(int type, int layout, int separation, std::int64_t modulus) {
  NewFile wanted;
  wanted.type = type;
  wanted.layout = layout;
  wanted.separation = separation;
  wanted.modulus = modulus;
  return wanted;
}

TEST(CreateFile, EveryTypeAndLayoutOpensTakesRecordsAndChecks) {
  const std::map<std::string, std::string> records = some_records(60);
  for (const int type : {2, 18, 30}) {
    for (const int layout : {1, 3, 5}) {
      for (const int separation : {1, 2, 4}) {
        for (const std::int64_t modulus : {1, 5}) {
          SCOPED_TRACE("type " + std::to_string(type) + ", layout " + std::to_string(layout) +
                       ", separation " + std::to_string(separation) + ", modulus " + std::to_string(modulus));
          const testing::TempDir dir;
          const std::string path = dir / "F";
          ASSERT_EQ(do_mkdb(path, shape(type, layout, separation, modulus)), 0);
          // The header block is 1024 bytes for an odd separation, else one group long.
          const std::int64_t group = separation * 512;
          const std::int64_t first = separation % 2 ? 1024 : group;
          EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(data_of(path, type))), first + modulus * group);
          const testing::FileCheck empty = testing::check_file(path);
          EXPECT_TRUE(empty.ok()) << empty.report();
          EXPECT_TRUE(empty.records.empty());
          {
            FDESC file;
            int status = 0;
            ASSERT_EQ(DBopen(file, path, status, 0), 1) << status;
            EXPECT_EQ(status, type);
            EXPECT_EQ(static_cast<int>(file.layout), layout);
            for (const auto& [key, record] : records)
              EXPECT_EQ(DBwrite(file, key, record, 0, status), WriteResult::written) << key;
            DBclose(file);
          }
          ASSERT_NO_FATAL_FAILURE(expect_reads(path, records));
          const testing::FileCheck full = testing::check_file(path);
          EXPECT_TRUE(full.ok()) << full.report();
          EXPECT_EQ(full.records, records);
        }
      }
    }
  }
}

TEST(CreateFile, DynamicControlBlockFollowsTheModulus) {
  // Long layout: the control block is at 32; current modulus at +4, base at +12, large record
  // at +20, next split at +28, hash type at +40, split and merge loads at +44 and +48.
  const struct {
    std::int64_t modulus;
    int separation;
    std::int64_t large_record;
    int base, next_split, stored_large;
  } cases[] = {
      {5, 2, 1600, 4, 2, 1012}, {1, 4, 1600, 1, 1, 1600}, {8, 4, 100, 8, 1, 100}, {7, 1, 1600, 4, 4, 500}};
  for (const auto& c : cases) {
    const testing::TempDir dir;
    const std::string path = dir / "D";
    NewFile wanted = shape(30, 3, c.separation, c.modulus);
    wanted.large_record = c.large_record;
    wanted.hash_type = 21;
    wanted.split_load = 70;
    wanted.merge_load = 30;
    ASSERT_EQ(do_mkdb(path, wanted), 0);
    const std::string data = path + "/DATA.30";
    EXPECT_EQ(word_at(data, 0), static_cast<std::int32_t>(0xACEF010C));
    EXPECT_EQ(word_at(data, 4), 30);
    EXPECT_EQ(word_at(data, 12), c.modulus);
    EXPECT_EQ(word_at(data, 32 + 4), c.modulus) << c.modulus;
    EXPECT_EQ(word_at(data, 32 + 12), c.base) << c.modulus;
    EXPECT_EQ(word_at(data, 32 + 28), c.next_split) << c.modulus;
    EXPECT_EQ(word_at(data, 32 + 20), c.stored_large) << c.modulus;
    EXPECT_EQ(word_at(data, 32 + 40), 21);
    EXPECT_EQ(word_at(data, 32 + 44), 70);
    EXPECT_EQ(word_at(data, 32 + 48), 30);
    // Every primary block's one item is free and ends the block's part of the chain.
    const std::int64_t first = c.separation % 2 ? 1024 : c.separation * 512;
    const std::uint32_t flags = static_cast<std::uint32_t>(word_at(data, first + 8));
    EXPECT_EQ(flags, (1u << 17) | (1u << 29));
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path + "/OVER.30")), first);
    EXPECT_TRUE(fs::exists(path + "/.Type30"));
  }
}

TEST(CreateFile, LayoutZeroTakesTheConfiguredLayout) {
  const int configured = default_config().new_file_layout;
  const std::int32_t expected = configured < 0    ? static_cast<std::int32_t>(0xACEF010B)
                                : configured == 0 ? static_cast<std::int32_t>(0xACEF010C)
                                                  : static_cast<std::int32_t>(0xACEF020C);
  for (const int type : {18, 30}) {
    const testing::TempDir dir;
    ASSERT_EQ(do_mkdb(dir / "F", shape(type, 0, 2, 3)), 0);
    EXPECT_EQ(word_at(data_of(dir / "F", type), 0), expected);
  }
}

TEST(CreateFile, DirectoryFilesGetTheirMarker) {
  for (const int type : {1, 19}) {
    const testing::TempDir dir;
    const std::string path = dir / "DIR";
    ASSERT_EQ(do_mkdb(path, shape(type, 0, 0, 0)), 0);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(fs::exists(path + "/.Type1"), type == 1);
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1) << status;
    EXPECT_EQ(status, type);
    DBclose(file);
  }
}

TEST(CreateFile, RefusesBadRequestsAndMakesNothing) {
  const std::string long_name(300, 'x');
  const struct {
    const char* what;
    NewFile wanted;
    bool long_path;
  } cases[] = {
      {"modulus 0", shape(18, 3, 2, 0), false},
      {"separation 0", shape(30, 3, 0, 1), false},
      {"32-bit modulus too large", shape(18, 1, 1, 0x3FFFFF), false},
      {"32-bit file of 2 GB", shape(18, 3, 8, 0x80000), false},
      {"distributed of separation 0", shape(27, 3, 0, 1), false},
      {"no such type", shape(22, 3, 2, 1), false},
      {"type 0", shape(0, 3, 2, 1), false},
      {"layout 2", shape(18, 2, 2, 1), false},
      {"path too long", shape(18, 3, 2, 1), true},
  };
  for (const auto& c : cases) {
    const testing::TempDir dir;
    const std::string path = c.long_path ? dir.path() + "/" + long_name : dir / "F";
    EXPECT_EQ(do_mkdb(path, c.wanted), -1) << c.what;
    std::error_code error;
    EXPECT_FALSE(fs::exists(path, error)) << c.what;
  }
  for (const int hash_type : {0, 99}) {
    const testing::TempDir dir;
    NewFile wanted = shape(30, 3, 2, 1);
    wanted.hash_type = hash_type;
    EXPECT_EQ(do_mkdb(dir / "F", wanted), -1) << hash_type;
    EXPECT_FALSE(fs::exists(dir / "F"));
  }
  // A 64-bit file may pass 2 GB; only the check is asked for here, so the file stays small.
  const testing::TempDir dir;
  EXPECT_EQ(do_mkdb(dir / "W", shape(18, 5, 1, 0x3FFFFF)), 0);
}

TEST(CreateFile, MakesABtreeFileOfOneEmptyRootWhateverTheShapeAsked) {
  for (const int layout : {1, 3, 5}) {
    const testing::TempDir dir;
    ASSERT_EQ(do_mkdb(dir / "B", shape(25, layout, 2, 0)), 0) << layout;
    EXPECT_EQ(fs::file_size(dir / "B"), 2u * 8192) << "the header page and the root";
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, dir / "B", status, 0), 1) << layout;
    EXPECT_EQ(status, 25);
    EXPECT_EQ(file.group_size, 8192);
    EXPECT_EQ(file.first_group, 8192);
    DBclose(file);
  }
}

TEST(CreateFile, MakesADistributedFileWithAnEmptyPartList) {
  const testing::TempDir dir;
  // The layout and modulus asked for are not a distributed file's to have.
  ASSERT_EQ(do_mkdb(dir / "D", shape(27, 5, 2, 7)), 0);
  std::ifstream in(dir / "D", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GE(bytes.size(), 4u);
  std::uint32_t word0 = 0;
  std::memcpy(&word0, bytes.data(), 4);
  EXPECT_EQ(word0, word0_short32);
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, dir / "D", status, 0), 1);
  EXPECT_EQ(status, DBTYPE::DISTRIBUTED);
  EXPECT_EQ(file.modulus, 1);
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(file.first_group + file.group_size));
  std::uint32_t mark = 0;
  std::memcpy(&mark, bytes.data() + file.first_group, 4);
  EXPECT_EQ(mark, part_list_mark);
  EXPECT_TRUE(file.parts.empty());
  DBclose(file);
  EXPECT_EQ(do_mkdb(dir / "D", shape(27, 1, 2, 1)), -1) << "it exists";
}

TEST(CreateFile, ANamedOwnerIsGivenTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives files away";
  for (const int type : {18, 30}) {
    const testing::TempDir dir;
    NewFile wanted = shape(type, 3, 2, 1);
    wanted.owner = "4321";
    ASSERT_EQ(do_mkdb(dir / "F", wanted), 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "F").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u) << type;
    if (type == 30) {
      ASSERT_EQ(::stat((dir / "F/DATA.30").c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 4321u);
    }
  }
  // Without an owner, and with no administrator in the installation, the file stays root's.
  const testing::TempDir dir;
  ASSERT_EQ(do_mkdb(dir / "G", shape(18, 3, 2, 1)), 0);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "G").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

TEST(CreateFile, RefusesAPathThatExistsAndLeavesIt) {
  for (const int type : {1, 18, 30}) {
    const testing::TempDir dir;
    const std::string path = dir / "OLD";
    { std::ofstream(path) << "keep me"; }
    EXPECT_EQ(do_mkdb(path, shape(type, 3, 2, 1)), -1) << type;
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me") << type;
  }
}

TEST(CreateFile, EveryFailedFileCallLeavesNothing) {
  for (const int type : {1, 18, 30}) {
    bool finished = false;
    for (std::int64_t n = 1; n < 100 && !finished; ++n) {
      SCOPED_TRACE("type " + std::to_string(type) + ", call " + std::to_string(n));
      const testing::TempDir dir;
      const std::string path = dir / "F";
      os::reset_file_calls();
      os::arm_fault(n, os::FaultAction::fail, ENOSPC);
      const int made = do_mkdb(path, shape(type, 5, 2, 3));
      const bool fired = os::file_calls() >= n;
      os::disarm_fault();
      if (made == 0) {
        EXPECT_FALSE(fired);
        finished = true;
        if (type != 1) {
          const testing::FileCheck check = testing::check_file(path);
          EXPECT_TRUE(check.ok()) << check.report();
        }
      } else {
        EXPECT_FALSE(fs::exists(path));
        EXPECT_TRUE(fs::is_empty(dir.path()));
      }
    }
    EXPECT_TRUE(finished) << type;
  }
}

TEST(CreateFile, ANewDynamicFileNeverTakesTheIdentityOfOneStillOpen) {
  // A dynamic file removed while open keeps its entry in the table of open dynamic files; the
  // file system may give the next directory the same inode.
  const testing::TempDir dir;
  const std::string old_path = dir / "OLD";
  ASSERT_EQ(do_mkdb(old_path, shape(30, 3, 2, 1)), 0);
  FDESC old_file;
  int status = 0;
  ASSERT_EQ(DBopen(old_file, old_path, status, 0), 1);
  fs::remove_all(old_path);
  for (int k = 0; k < 5; ++k) {
    const std::string path = dir / ("NEW" + std::to_string(k));
    ASSERT_EQ(do_mkdb(path, shape(30, 3, 2, 1)), 0);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_FALSE(info.st_dev == old_file.device && info.st_ino == old_file.inode) << path;
  }
  // Nothing but the new files is left beside them.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 5u);
  DBclose(old_file);
}

TEST(CreateFile, WithNationalLanguageSupportFilesRecordTheirMap) {
  const int was = NLSon;
  NLSon = 1;
  const testing::TempDir dir;
  // No map is configured for new files, so they record NONE.
  ASSERT_EQ(do_mkdb(dir / "H", shape(18, 3, 2, 1)), 0);
  std::ifstream header(dir / "H", std::ios::binary);
  std::string bytes(1024, '\0');
  header.read(bytes.data(), 1024);
  EXPECT_EQ(bytes.substr(304, 5), std::string("NONE\0", 5));  // the map's name
  EXPECT_EQ(bytes.substr(204, 5), std::string("NONE\0", 5));  // no sort map
  ASSERT_EQ(do_mkdb(dir / "DIR", shape(19, 0, 0, 0)), 0);
  std::ifstream map(dir / "DIR/.zenlsmap");
  const std::string text((std::istreambuf_iterator<char>(map)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "NONE\n0");
  NLSon = was;
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, dir / "H", status, 0), 1) << status;
  DBclose(file);
}

}  // namespace
}  // namespace kestrune
