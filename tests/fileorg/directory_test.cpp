#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/directory/names.h"
#include "fileorg/directory/records.h"
#include "nls/map.h"
#include "nls/session/session.h"
#include "os/fault.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void spill(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

/// The names of a directory, hidden ones included.
std::vector<std::string> names_in(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DirectoryNames, EscapesAndReadsBack) {
  const struct {
    std::string id;
    std::string name;
  } cases[] = {
      {"A/B*C", "A%SB%AC"},
      {std::string("\x1B", 1), "^1"},
      {std::string("\0", 1), "^@"},
      {"\x01\x1A\x1F", "^A^Z^5"},
      {"", "%"},
      {"a^b", "a^^b"},
      {"\"%:<>?\\|", "%D%%%C%L%G%Q%B%V"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eftoif(c.id), c.name) << c.id;
    EXPECT_EQ(iftoef(c.name), c.id) << c.name;
    EXPECT_EQ(eftoif_nls(c.id), c.name) << c.id;
  }
  // Names no id makes read by the decoding rules.
  EXPECT_EQ(iftoef("^x"), "^x");
  EXPECT_EQ(iftoef("%Z"), "");
  EXPECT_EQ(iftoef_nls("%Z"), "Z");
  EXPECT_EQ(iftoef_nls("%^"), "^");
  EXPECT_EQ(iftoef("ab%"), "ab");
  EXPECT_EQ(iftoef("%.x"), ".x");
}

TEST(DirectoryNames, TypeRulesGuardDotsAndLength) {
  std::string id = ".profile";
  EXPECT_EQ(t1_wrap(id), "%.profile");
  EXPECT_EQ(iftoef("%.profile"), ".profile");
  std::string long_id(50, 'x');
  EXPECT_EQ(t1_wrap(long_id), std::string(41, 'x'));
  EXPECT_EQ(long_id.size(), 41u);
  for (const std::string reserved : {".", "..", ".Type1", ".Type30", ".zenlsmap"}) {
    std::string copy = reserved;
    const std::string name = directory_record_name(19, copy);
    EXPECT_EQ(name, "%" + reserved);
    EXPECT_EQ(iftoef(name), reserved);
  }
  std::string plain = ".hidden";
  EXPECT_EQ(directory_record_name(19, plain), ".hidden");
  zetouflg = 1;
  std::string dotted = ".x";
  EXPECT_EQ(ze_to_unix(dotted), "%.x");
  zetouflg = 0;
  EXPECT_EQ(unix_to_ze("AB/%.C/D", false), "AB.CD");
  EXPECT_EQ(unix_to_ze("%.profile", true), ".profile");
}

class DirectoryFile : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    path_ = dir_ / "F";
    NewFile wanted;
    wanted.type = GetParam();
    ASSERT_EQ(do_mkdb(path_, wanted), 0);
    int status = 0;
    ASSERT_EQ(DBopen(file_, path_, status, 0), 1);
    ASSERT_EQ(status, GetParam());
  }
  void TearDown() override { DBclose(file_); }

  int write(STR key, STR record) {
    int status = 0;
    return write_result_number(DBwrite(file_, key, record, 0, status));
  }
  std::string read(STR key, int& status) { return DBread(file_, key, status); }

  testing::TempDir dir_;
  std::string path_;
  FDESC file_;
};

TEST_P(DirectoryFile, AwkwardIdsKeepTheirOwnRecords) {
  const std::string ids[] = {"/",
                             ".",
                             "..",
                             "-rf",
                             "a\xFE"
                             "b\xFD"
                             "c",
                             "\xC3\xA9t\xC3\xA9",
                             "A",
                             std::string("A\0B", 3),
                             ".Type1",
                             ".Type30",
                             ".zenlsmap",
                             "",
                             "%",
                             "^",
                             "x:y?z",
                             std::string(1, '\xFF')};
  for (const std::string& id : ids) ASSERT_EQ(write(id, "rec of " + id), 0) << id;
  for (const std::string& id : ids) {
    int status = -1;
    EXPECT_EQ(read(id, status), "rec of " + id) << id;
    EXPECT_EQ(status, read_status::found) << id;
  }
  // Nothing of the directory's own was touched: it is still a file of the same type.
  DBclose(file_);
  int status = 0;
  ASSERT_EQ(DBopen(file_, path_, status, 0), 1);
  EXPECT_EQ(status, GetParam());
  for (const std::string& id : ids) {
    EXPECT_EQ(DBdelete(file_, id, 0), WriteResult::written) << id;
    (void)read(id, status);
    EXPECT_EQ(status, read_status::not_found) << id;
  }
  const std::vector<std::string> left = names_in(path_);
  EXPECT_EQ(left, GetParam() == 1 ? std::vector<std::string>{".Type1"} : std::vector<std::string>{});
}

TEST_P(DirectoryFile, LineEndsAreFieldMarks) {
  ASSERT_EQ(write("R",
                  "A\xFE"
                  "B"),
            0);
  EXPECT_EQ(slurp(path_ + "/R"), "A\r\nB\r\n");
  ASSERT_EQ(write("E", ""), 0);
  EXPECT_EQ(slurp(path_ + "/E"), "");
  const struct {
    std::string text;
    std::string record;
  } cases[] = {{"A\r\nB\r\n",
                "A\xFE"
                "B"},
               {"A\nB",
                "A\xFE"
                "B"},
               {"A\n\n", "A\xFE"},
               {"A\rB\n", "A\rB"},
               {"", ""},
               {"\r\n", ""}};
  for (const auto& c : cases) {
    spill(path_ + "/T", c.text);
    int status = -1;
    EXPECT_EQ(read("T", status), c.record) << c.text;
    EXPECT_EQ(status, read_status::found);
  }
  CPtype1 = 1;
  int status = -1;
  EXPECT_EQ(read("R", status), "A\r\nB\r\n");
  ASSERT_EQ(write("C", "x\xFEy"), 0);
  EXPECT_EQ(slurp(path_ + "/C"), "x\xFEy");
  CPtype1 = 0;
}

TEST_P(DirectoryFile, MissingRecordsAndDirectory) {
  int status = -1;
  EXPECT_EQ(read("nobody", status), "");
  EXPECT_EQ(status, read_status::not_found);
  EXPECT_EQ(DBdelete(file_, "nobody", 0), WriteResult::written);
  ASSERT_EQ(write("there", "x"), 0);
  dirread_exists_only = 1;
  EXPECT_EQ(read("there", status), "");
  EXPECT_EQ(status, read_status::found);
  dirread_exists_only = 0;
  // A name longer than the system allows has no record and cannot be written; a type 1 file
  // keeps the id's first 41 bytes instead.
  const std::string huge(300, 'n');
  (void)read(huge, status);
  EXPECT_EQ(status, read_status::not_found);
  EXPECT_EQ(write(huge, "x"), GetParam() == 1 ? 0 : -1);

  fs::remove_all(path_);
  (void)read("there", status);
  EXPECT_EQ(status, read_status::not_found);
  EXPECT_EQ(write("there", "y"), -1);
  EXPECT_FALSE(fs::exists(path_));
}

TEST_P(DirectoryFile, FailedWriteLeavesTheOldRecord) {
  ASSERT_EQ(write("K", "old"), 0);
  int failures = 0;
  for (std::int64_t nth = 1; nth < 40; ++nth) {
    os::arm_fault(nth, os::FaultAction::fail, ENOSPC);
    const int rc = write("K", "new\xFEtext");
    os::disarm_fault();
    int status = -1;
    const std::string now = read("K", status);
    if (rc == 0) {
      EXPECT_EQ(now, "new\xFEtext") << nth;
      break;
    }
    ++failures;
    EXPECT_EQ(rc, -1) << nth;
    EXPECT_EQ(now, "old") << nth;
    // No temporary file is left behind.
    std::vector<std::string> names = names_in(path_);
    std::erase(names, ".Type1");
    EXPECT_EQ(names, std::vector<std::string>{"K"}) << nth;
  }
  EXPECT_GT(failures, 2);
}

TEST_P(DirectoryFile, ReadOnlyRecordIsNotReplaced) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  ASSERT_EQ(write("K", "old"), 0);
  fs::permissions(path_ + "/K", fs::perms::owner_read);
  EXPECT_EQ(write("K", "new"), -1);
  int status = -1;
  EXPECT_EQ(read("K", status), "old");
}

TEST_P(DirectoryFile, NewRecordTakesTheDirectoryMode) {
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_EQ(write("K", "x"), 0);
  EXPECT_EQ(fs::status(path_ + "/K").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::permissions(path_ + "/K", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(write("K", "y"), 0);
  EXPECT_EQ(fs::status(path_ + "/K").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

INSTANTIATE_TEST_SUITE_P(Types, DirectoryFile, ::testing::Values(1, 19));

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST(DirectoryUnicode, ByteOrderMarkChoosesTheForm) {
  testing::TempDir dir;
  NewFile wanted;
  wanted.type = 19;
  ASSERT_EQ(do_mkdb(dir / "U", wanted), 0);
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, dir / "U", status, 0), 1);
  MapPair little;
  ASSERT_EQ(NLSfindmap("CODEUNI", little), 0);
  const int was_on = NLSon;
  NLSon = 1;
  const struct {
    std::string bytes;
    std::string record;
  } cases[] = {
      {std::string("\xFE\xFF\0A\0\n\0B", 8),
       "A\xFE"
       "B"},
      {std::string("\xFF\xFE"
                   "A\0\r\0\n\0B\0",
                   10),
       "A\xFE"
       "B"},
      {std::string("A\0\n\0", 4), "A"},
  };
  for (const auto& c : cases) {
    file.rec_map = little.input;
    file.key_map = little.output;
    spill(dir / "U/R", c.bytes);
    EXPECT_EQ(DBread(file, "R", status), c.record);
    EXPECT_EQ(status, read_status::found);
  }
  // A new record is written little-endian, with its mark.
  file.rec_map = little.input;
  file.key_map = little.output;
  ASSERT_EQ(DBwrite(file, "W", "A", 0, status), WriteResult::written);
  EXPECT_EQ(slurp(dir / "U/W"), std::string("\xFF\xFE"
                                            "A\0\r\0\n\0",
                                            8));
  NLSon = was_on;
  DBclose(file);
}

}  // namespace
}  // namespace kestrune
