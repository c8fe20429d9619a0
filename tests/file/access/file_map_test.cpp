#include "file/access/file_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "file/header.h"
#include "file/header_io.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "nls/map.h"
#include "nls/maps/dirmap.h"
#include "nls/nls_fixture.h"
#include "os/fault.h"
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

// The map of the file's header as a later open reads it: its name and checksum.
std::pair<std::string, std::int64_t> header_map(const std::string& path) {
  FDESC file;
  int status = 0;
  if (DBopen(file, path, status, 0) != 1) return {"(not opened)", -1};
  const std::int64_t checksum = read_header_field(file, file.handle, header_field::nls_map_on).value_or(-1);
  DBclose(file);
  return {header_map_name(path), checksum};
}

// A table map TBL of the printable ASCII characters, saved and loaded into a segment.
struct TableMap {
  testing::TempDir dir;
  std::optional<testing::AttachedSegment> segment;
  MapPair pair;
  TableMap() {
    MapBuffer in, out;
    for (int b = 0x20; b < 0x7F; ++b) {
      const std::string hex = testing::tohex(std::string(1, static_cast<char>(b)));
      EXPECT_EQ(NLSaddmap(in, hex, hex, 0, EntryType::plain), 0);
      EXPECT_EQ(NLSaddmap(out, hex, hex, 1, EntryType::plain), 0);
    }
    EXPECT_EQ(NLSaddmap(in, "", "3F", 0, EntryType::plain), 0);
    EXPECT_EQ(NLSaddmap(out, "", "3F", 1, EntryType::plain), 0);
    const std::string path = dir / "TBL";
    EXPECT_EQ(NLSsavemap(in.map(), out.map(), path, "TBL"), 0);
    segment.emplace(std::vector<MapFileInfo>{{path, "TBL", 0}});
    EXPECT_EQ(NLSfindmap("TBL", pair), 0);
  }
};

// Whichever file call fails, a map set or removed is in the header whole or not at all: its
// name never stands without its checksum, nor the checksum without its name.
TEST_F(FileMapByPath, AFailedFileCallLeavesTheHeadersMapAsItWasOrWhole) {
  const TableMap tbl;
  ASSERT_NE(tbl.pair.checksum, 0);
  const std::string path = dir_ / "DATA";
  ASSERT_EQ(do_mkdb(path, NewFile{}), 0);
  const std::pair<std::string, std::int64_t> none{"", 0}, set_to{"TBL", tbl.pair.checksum};
  for (const bool setting : {true, false}) {
    for (int nth = 1; nth <= 80; ++nth) {
      ASSERT_EQ(set(path, setting ? "DEFAULT" : "TBL"), 0);
      os::arm_fault(nth, os::FaultAction::fail, EIO);
      const int status = set(path, setting ? "TBL" : "DEFAULT");
      os::disarm_fault();
      if (status == 0) {
        EXPECT_EQ(header_map(path), setting ? set_to : none) << nth;
      } else {
        const std::pair<std::string, std::int64_t> now = header_map(path);
        EXPECT_TRUE(now == none || now == set_to) << nth << ": " << now.first << " " << now.second;
      }
      (void)set(path, "DEFAULT");
    }
  }
}

TEST_F(FileMapByPath, AFileThatCannotBeOpenedGetsNoMap) {
  EXPECT_EQ(set(dir_ / "missing", "NONE"), -1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace kestrune
