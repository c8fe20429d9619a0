#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "nls/files.h"
#include "nls/maps/dirmap.h"
#include "nls/session/session.h"
#include "os/fault.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using ::kestrune::testing::TempDir;

std::string contents(const std::string& path) {
  std::string bytes;
  return nls_files::read_all(path, bytes).ok() ? bytes : "<none>";
}

struct DirectoryFile {
  TempDir dir;
  DirectoryMapTarget target{dir.path()};
  std::string map_file() const { return dir / ".zenlsmap"; }
  int set(std::string name) { return set_file_map(target, name); }
};

TEST(DirectoryMaps, SetReadAndRemoveADirectorysMap) {
  DirectoryFile file;
  NLSdefdirmap = "UNICODE";
  std::string name = "UTF8(the default)";
  ASSERT_EQ(set_file_map(file.target, name), 0);
  EXPECT_EQ(name, "UTF8");
  MapPair utf8;
  ASSERT_EQ(NLSfindmap("UTF8", utf8), 0);
  EXPECT_EQ(contents(file.map_file()), "UTF8\n" + std::to_string(utf8.checksum));
  DirectoryMap read = NLSgetdirmap(file.dir.path());
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.name, "UTF8");
  EXPECT_EQ(read.input, utf8.input);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(file.set("UNICODE"), -1);  // the directory has a map already
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("already has"), std::string::npos);
  ASSERT_EQ(file.set("DEFAULT"), 0);
  EXPECT_FALSE(nls_files::exists(file.map_file()));
  read = NLSgetdirmap(file.dir.path());
  EXPECT_FALSE(read.name.has_value());
  EXPECT_EQ(read.maps.input, builtin_map("UNICODE")->input);
  ASSERT_EQ(file.set("NONE"), 0);
  EXPECT_EQ(contents(file.map_file()), "NONE\n0");
  NLSdefdirmap.clear();
}

std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  return names;
}

// Whichever file call fails, the directory has its map whole or none at all: a part of one
// would read as no map, not even the default.
TEST(DirectoryMaps, AFailedFileCallLeavesTheMapWholeOrAbsent) {
  MapPair utf8;
  ASSERT_EQ(NLSfindmap("UTF8", utf8), 0);
  const std::string whole = "UTF8\n" + std::to_string(utf8.checksum);
  for (int nth = 1; nth <= 8; ++nth) {
    DirectoryFile file;
    ::testing::internal::CaptureStderr();
    os::arm_fault(nth, os::FaultAction::fail, ENOSPC);
    const int status = file.set("UTF8");
    os::disarm_fault();
    (void)::testing::internal::GetCapturedStderr();
    const std::vector<std::string> names = names_in(file.dir.path());
    if (status == 0) {
      EXPECT_EQ(contents(file.map_file()), whole) << nth;
      EXPECT_EQ(names, std::vector<std::string>{".zenlsmap"}) << nth;
    } else {
      EXPECT_TRUE(names.empty()) << nth << ": " << (names.empty() ? "" : names[0]);
    }
  }
}

TEST(DirectoryMaps, ReadsWindowsLineEndsAndWarnsOfAChangedMap) {
  DirectoryFile file;
  MapPair utf8;
  ASSERT_EQ(NLSfindmap("UTF8", utf8), 0);
  ASSERT_TRUE(
      nls_files::write_all(file.map_file(), "UTF8\r\n" + std::to_string(utf8.checksum) + "\r\n").ok());
  DirectoryMap read = NLSgetdirmap(file.dir.path());
  EXPECT_EQ(read.name, "UTF8");
  EXPECT_EQ(read.input, utf8.input);
  ASSERT_TRUE(nls_files::write_all(file.map_file(), "UTF8\n12345").ok());
  ::testing::internal::CaptureStderr();
  read = NLSgetdirmap(file.dir.path());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("UTF8 has changed"), std::string::npos);
  EXPECT_EQ(read.input, nullptr);
  EXPECT_EQ(read.maps.input, utf8.input);
}

TEST(DirectoryMaps, AnUnknownMapIsAnErrorOnlyWithOpenElse) {
  DirectoryFile file;
  ASSERT_TRUE(nls_files::write_all(file.map_file(), "GONE\n0").ok());
  EXPECT_EQ(NLSgetdirmap(file.dir.path()).status, 0);
  NLSopenelse = 1;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(NLSgetdirmap(file.dir.path()).status, -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("GONE"), std::string::npos);
  NLSopenelse = 0;
  ::testing::internal::CaptureStderr();
  (void)nls_files::write_all(file.map_file(), "");
  (void)os::remove_file(file.map_file());
  EXPECT_EQ(file.set("GONE"), -1);
  EXPECT_FALSE(nls_files::exists(file.map_file()));
  (void)::testing::internal::GetCapturedStderr();
}

/// A hashed file as the file layer would offer it: the map goes into its header.
class HeaderFile final : public FileMapTarget {
 public:
  Kind kind() const override { return Kind::other; }
  bool remote() const override { return remote_; }
  bool has_map() const override { return !name_.empty(); }
  std::string directory() const override { return {}; }
  int write_header_map(std::int32_t checksum, STR name) override {
    checksum_ = checksum;
    name_ = name;
    return 0;
  }
  bool remote_ = false;
  std::int32_t checksum_ = -1;
  std::string name_;
};

TEST(FileMaps, OtherFilesTakeOnlyTableMapsInTheirHeader) {
  HeaderFile file;
  std::string name = "UTF8";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(set_file_map(file, name), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("UTF8 cannot be used"), std::string::npos);
  name = "NONE";
  ASSERT_EQ(set_file_map(file, name), 0);
  EXPECT_EQ(file.name_, "NONE");
  EXPECT_EQ(file.checksum_, 0);
  file.remote_ = true;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(set_file_map(file, name), -1);
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(NLSfilemap("/any/path", name), -1);  // nothing opens files yet
}

// A directory file written again keeps its permissions; one that is a symbolic link, or a file
// of another owner, is written where it stands.
TEST(DirectoryMaps, AFileWrittenAgainKeepsWhatItWas) {
  TempDir dir;
  const std::string file = dir / ".zenlsmap";
  ASSERT_TRUE(nls_files::write_all(file, "one", 0666).ok());
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(nls_files::write_all(file, "two", 0666).ok());
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(contents(file), "two");

  const std::string target = dir / "target", link = dir / "link";
  ASSERT_TRUE(nls_files::write_all(target, "old").ok());
  std::filesystem::create_symlink(target, link);
  ASSERT_TRUE(nls_files::write_all(link, "new").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(contents(target), "new");

  if (::chown(target.c_str(), 65534, 65534) == 0) {
    ASSERT_TRUE(nls_files::write_all(target, "theirs").ok());
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(contents(target), "theirs");
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".zenlsmap", "link", "target"}));
}

}  // namespace
}  // namespace kestrune
