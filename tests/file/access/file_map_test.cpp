#include "file/access/file_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "file/header.h"
#include "file/header_io.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "nls/maps/dirmap.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

std::string header_map_name(const std::string& path) {
  FDESC file;
  int status = 0;
  if (DBopen(file, path, status, 0) != 1) return "(not opened)";
  std::string bytes(32, '\0');
  const bool read = read_header_bytes(file, file.handle, header_field::nls_map_name,
                                      std::as_writable_bytes(std::span(bytes.data(), bytes.size())));
  DBclose(file);
  if (!read) return "(not read)";
  return bytes.substr(0, bytes.find('\0'));
}

class FileMapByPath : public ::testing::Test {
 protected:
  void SetUp() override { set_file_map_opener(open_file_map_target); }
  void TearDown() override { set_file_map_opener(nullptr); }

  // The status of setting `name`, with the warning it printed.
  int set(const std::string& path, std::string name, std::string* shown = nullptr) {
    ::testing::internal::CaptureStderr();
    const int status = NLSfilemap(path, name);
    const std::string text = ::testing::internal::GetCapturedStderr();
    if (shown) *shown = text;
    return status;
  }

  testing::TempDir dir_;
};

TEST_F(FileMapByPath, AHashedFileRecordsItsMapInItsHeader) {
  const std::string path = dir_ / "DATA";
  ASSERT_EQ(do_mkdb(path, NewFile{}), 0);
  EXPECT_EQ(set(path, "NONE(ignored)"), 0);
  EXPECT_EQ(header_map_name(path), "NONE");
  std::string shown;
  EXPECT_EQ(set(path, "NONE", &shown), -1);  // a file that has a map keeps it until DEFAULT
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(set(path, "DEFAULT"), 0);
  EXPECT_EQ(header_map_name(path), "");
  EXPECT_EQ(set(path, "NONE"), 0);
}

TEST_F(FileMapByPath, ADirectoryFileRecordsItsMapInItsDirectory) {
  const std::string path = dir_ / "DIRFILE";
  NewFile shape;
  shape.type = 19;
  ASSERT_EQ(do_mkdb(path, shape), 0);
  EXPECT_EQ(set(path, "NONE"), 0);
  std::stringstream recorded;
  recorded << std::ifstream(path + "/.zenlsmap").rdbuf();
  EXPECT_EQ(recorded.str(), "NONE\n0");
  EXPECT_EQ(set(path, "NONE"), -1);
  EXPECT_EQ(set(path, "DEFAULT"), 0);
  EXPECT_FALSE(std::filesystem::exists(path + "/.zenlsmap"));
}

TEST_F(FileMapByPath, AFileThatCannotBeOpenedGetsNoMap) {
  EXPECT_EQ(set(dir_ / "missing", "NONE"), -1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace kestrune
