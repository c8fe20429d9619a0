#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/records/dynamic_array.h"
#include "base/str.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "nls/session/session.h"
#include "os/fault.h"
#include "platform/segments/process_segment.h"
#include "record/files/sequential.h"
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
  std::ofstream(path, std::ios::binary) << bytes;
}

class Sequential : public ::testing::Test {
 protected:
  int open(const std::string& path) {
    status_ = 99;
    return SEQpath(desc_, path, seq_best_access, false, status_, {});
  }
  std::vector<std::pair<std::string, int>> read_all() {
    std::vector<std::pair<std::string, int>> lines;
    for (int i = 0; i < 10; ++i) {
      int status = 0;
      std::string line = SEQread(desc_, status);
      lines.emplace_back(line, status);
      if (status != 0) break;
    }
    return lines;
  }

  testing::TempDir dir_;
  SEQDESC desc_;
  int status_ = 0;
};

TEST_F(Sequential, MissingFileIsMadeByTheFirstWrite) {
  const std::string path = dir_ / "sub/new.txt";
  fs::create_directory(dir_ / "sub");
  EXPECT_EQ(open(path), -1);
  EXPECT_EQ(status_, seq_status::opened);
  EXPECT_EQ(desc_.state, SeqState::to_create);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(SEQwrite(desc_, "one"), 0);
  EXPECT_EQ(SEQwrite(desc_, "two"), 0);
  // Each line is on disk as soon as it is written.
  EXPECT_EQ(slurp(path), "one\r\ntwo\r\n");
  EXPECT_EQ(SEQfinfo(desc_, 14), "2");
  EXPECT_EQ(SEQwritef(desc_, "three"), 0);
  EXPECT_EQ(SEQfinfo(desc_, 14), "2");
  SEQclose(desc_);
  EXPECT_EQ(desc_.state, SeqState::closed);

  EXPECT_EQ(open(dir_ / "nowhere/x"), -1);
  EXPECT_EQ(status_, seq_status::missing);
  EXPECT_EQ(desc_.state, SeqState::closed);
  spill(dir_ / "plain", "x");
  EXPECT_EQ(open(dir_ / "plain/x"), -1);
  EXPECT_EQ(status_, seq_status::not_directory);
}

TEST_F(Sequential, EndOfFilePastFourGigabytesAndRemoteNames) {
  const std::string path = dir_ / "big";
  spill(path, "x");
  ASSERT_EQ(open(path), 0);
  const std::int64_t big = (std::int64_t{4} << 30) + 7;  // 7 in the low 32 bits
  ASSERT_EQ(SEQseek(desc_, big, 0), 0);
  EXPECT_EQ(SEQweof(desc_), 0);
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path)), big);
  SEQclose(desc_);

  // With NETFILES 0 a remote name is refused.
  const int saved = _NETflag;
  _NETflag = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(open("host!/u/data/x"), -1);
  const std::string shown = ::testing::internal::GetCapturedStderr();
  _NETflag = saved;
  EXPECT_EQ(status_, seq_status::other);
  EXPECT_EQ(desc_.state, SeqState::closed);
  EXPECT_NE(shown.find("another host"), std::string::npos) << shown;
}

TEST_F(Sequential, ReadsLinesWithEitherLineEnd) {
  const std::string path = dir_ / "lines";
  spill(path, "a\r\nb\n\nc\rd\ne");
  ASSERT_EQ(open(path), 0);
  const std::vector<std::pair<std::string, int>> expected{{"a", 0},    {"b", 0}, {"", 0},
                                                          {"c\rd", 0}, {"e", 0}, {"", 1}};
  EXPECT_EQ(read_all(), expected);
  EXPECT_EQ(SEQfinfo(desc_, 14), "6");
  EXPECT_EQ(SEQfinfo(desc_, 3), "5");
  EXPECT_EQ(SEQfinfo(desc_, 2), path);
}

TEST_F(Sequential, BlocksBytesSeeksAndTruncation) {
  const std::string path = dir_ / "data";
  spill(path, "0123456789\n;tail");
  ASSERT_EQ(open(path), 0);
  int status = 0;
  EXPECT_EQ(SEQrblk(desc_, 4, status), "0123");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(SEQrblk(desc_, -1, status), "");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(SEQread_bytes(desc_, status, true, 3, {}), "343536");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(SEQread_bytes(desc_, status, false, -1, ";\n"), "789\n");
  EXPECT_EQ(status, 3);

  EXPECT_EQ(SEQseek(desc_, 0, 3), -1);
  EXPECT_EQ(desc_.state, SeqState::reading);
  ASSERT_EQ(SEQseek(desc_, -5, 2), 0);
  EXPECT_EQ(desc_.state, SeqState::open);
  EXPECT_EQ(SEQrblk(desc_, 100, status), ";tail");
  EXPECT_EQ(SEQrblk(desc_, 100, status), "");
  EXPECT_EQ(status, 1);

  ASSERT_EQ(SEQseek(desc_, 2, 0), 0);
  EXPECT_EQ(SEQwblk(desc_, "AB"), 0);
  EXPECT_EQ(SEQweof(desc_), 0);
  EXPECT_EQ(slurp(path), "01AB");
  ASSERT_EQ(SEQseek(desc_, 1, 0), 0);
  EXPECT_EQ(SEQread(desc_, status), "1AB");

  const std::string array = SEQstatus(desc_, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dyn_extract(array, 1, 0, 0), "4");
  EXPECT_EQ(dyn_extract(array, 2, 0, 0), "1");
  EXPECT_EQ(dyn_extract(array, 4, 0, 0), "0");
  EXPECT_EQ(dyn_extract(array, 6, 0, 0), "4");
  EXPECT_EQ(dyn_extract(array, 20, 0, 0), path);
  EXPECT_EQ(SEQistty(desc_, 0), -1);
}

TEST_F(Sequential, SeekAndTheEndOfTheFileInStatus) {
  const std::string path = dir_ / "data";
  spill(path, "a\nlast");
  ASSERT_EQ(open(path), 0);
  int status = 0;
  const auto at_end = [&] { return dyn_extract(SEQstatus(desc_, status), 2, 0, 0); };
  EXPECT_EQ(SEQread(desc_, status), "a");
  EXPECT_EQ(at_end(), "0");
  EXPECT_EQ(SEQread(desc_, status), "last");
  EXPECT_EQ(at_end(), "1");
  // A SEEK leaves the end behind, whatever the last read met.
  ASSERT_EQ(SEQseek(desc_, 0, 0), 0);
  EXPECT_EQ(at_end(), "0");
  // A read that finds nothing more clears the end with the error state.
  EXPECT_EQ(SEQrblk(desc_, 100, status), "a\nlast");
  EXPECT_EQ(at_end(), "1");
  EXPECT_EQ(SEQread(desc_, status), "");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(at_end(), "0");
}

TEST_F(Sequential, OpeningAgainGivesUpTheFileHeld) {
  spill(dir_ / "held", "x\n");
  const int was_on = NLSon;
  NLSon = 1;
  ASSERT_EQ(open(dir_ / "held"), 0);
  ASSERT_EQ(desc_.handle.state, MFILE::State::open);
  // An open that fails before reaching the file still closes the one held.
  ASSERT_EQ(NLSsetseqmap("DEFAULT"), 1);
  const std::string default_map = NLSdefseqmap;
  NLSdefseqmap = "NOSUCHMAP";
  EXPECT_EQ(open(dir_ / "other"), -1);
  NLSdefseqmap = default_map;
  EXPECT_EQ(status_, seq_status::map_missing);
  EXPECT_EQ(desc_.state, SeqState::closed);
  EXPECT_FALSE(desc_.locked);
  EXPECT_NE(desc_.handle.state, MFILE::State::open);
  // A failed open keeps no map name behind it.
  EXPECT_EQ(open(dir_ / "no/such/dir/file"), -1);
  EXPECT_EQ(desc_.state, SeqState::closed);
  EXPECT_EQ(desc_.map_name, "");
  NLSon = was_on;
}

TEST_F(Sequential, TruncatesBeyondTwoGigabytes) {
  const std::string path = dir_ / "big";
  spill(path, "x");
  ASSERT_EQ(open(path), 0);
  const std::int64_t far = (std::int64_t{3} << 30) + 5;
  ASSERT_EQ(SEQseek(desc_, far, 0), 0);
  ASSERT_EQ(SEQweof(desc_), 0);
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path)), far);
  ASSERT_EQ(SEQseek(desc_, 1, 0), 0);
  ASSERT_EQ(SEQweof(desc_), 0);
  EXPECT_EQ(fs::file_size(path), 1u);
}

TEST_F(Sequential, ByteOrderMarkChoosesTheUnicodeForm) {
  const int was_on = NLSon;
  NLSon = 1;
  ASSERT_EQ(NLSsetseqmap("UNICODE"), 1);
  const struct {
    std::string bytes;
    std::vector<std::pair<std::string, int>> lines;
  } cases[] = {
      {std::string("\xFF\xFE"
                   "A\0\r\0\n\0B\0",
                   10),
       {{"A", 0}, {"B", 0}, {"", 1}}},
      {std::string("\xFE\xFF\0A\0\n", 6), {{"A", 0}, {"", 1}}},
      {std::string("\0A\0\n\0B", 6), {{"A", 0}, {"B", 0}, {"", 1}}},
  };
  for (const auto& c : cases) {
    spill(dir_ / "u16", c.bytes);
    ASSERT_EQ(open(dir_ / "u16"), 0);
    EXPECT_EQ(read_all(), c.lines);
    SEQclose(desc_);
  }
  spill(dir_ / "u16", std::string("\xFF\xFE"
                                  "X\0Y\0",
                                  6));
  ASSERT_EQ(open(dir_ / "u16"), 0);
  int status = 0;
  EXPECT_EQ(SEQrblk(desc_, 100, status), "XY");
  SEQclose(desc_);
  ASSERT_EQ(NLSsetseqmap("DEFAULT"), 1);
  NLSon = was_on;
}

TEST_F(Sequential, ClosedDescriptorRefusesEverything) {
  int status = 0;
  EXPECT_EQ(SEQread(desc_, status), "");
  EXPECT_EQ(status, -1);
  EXPECT_EQ(SEQwrite(desc_, "x"), -1);
  EXPECT_EQ(SEQseek(desc_, 0, 0), -1);
  EXPECT_EQ(SEQflush(desc_), -1);
  EXPECT_EQ(SEQnobuf(desc_), -1);
  EXPECT_EQ(SEQweof(desc_), -1);
  EXPECT_EQ(SEQcreate(desc_), -1);
  EXPECT_EQ(SEQstatus(desc_, status), "");
  EXPECT_EQ(status, 1);
}

TEST_F(Sequential, FullDiskFailsTheWriteAndKeepsWhatWasThere) {
  const std::string path = dir_ / "log";
  spill(path, "first\r\n");
  ASSERT_EQ(open(path), 0);
  ASSERT_EQ(SEQseek(desc_, 0, 2), 0);
  os::arm_fault(1, os::FaultAction::fail, ENOSPC);
  EXPECT_EQ(SEQwrite(desc_, "second"), -2);
  os::disarm_fault();
  EXPECT_EQ(slurp(path), "first\r\n");
  EXPECT_EQ(SEQfinfo(desc_, 14), "0");
  EXPECT_EQ(SEQwrite(desc_, "third"), 0);
  EXPECT_EQ(slurp(path), "first\r\nthird\r\n");
}

TEST_F(Sequential, AnExistingFileThatCannotBeOpenedIsNeverEmptied) {
  const std::string path = dir_ / "keep";
  spill(path, "precious\r\n");
  for (std::int64_t nth = 1; nth < 8; ++nth) {
    os::arm_fault(nth, os::FaultAction::fail, EACCES);
    const int opened = open(path);
    os::disarm_fault();
    if (opened != 0) {
      EXPECT_EQ(desc_.state, SeqState::closed) << nth;
      EXPECT_EQ(status_, seq_status::other) << nth;
      EXPECT_EQ(SEQwrite(desc_, "x"), -1) << nth;
    }
    SEQclose(desc_);
    EXPECT_EQ(slurp(path), "precious\r\n") << nth;
  }
}

TEST_F(Sequential, RecordsOfADirectoryFileAndDevices) {
  // A VOC naming a directory file and a device file.
  const std::string voc_path = dir_ / "VOC";
  NewFile voc_spec;
  voc_spec.type = 2;
  ASSERT_EQ(do_mkdb(voc_path, voc_spec), 0);
  NewFile directory;
  directory.type = 19;
  ASSERT_EQ(do_mkdb(dir_ / "BP", directory), 0);
  ASSERT_EQ(do_mkdb(dir_ / "DEV", directory), 0);
  FDESC voc;
  int status = 0;
  ASSERT_EQ(DBopen(voc, voc_path, status, 0), 1);
  const char fm = mark::field;
  ASSERT_EQ(DBwrite(voc, "BP", std::string("F") + fm + dir_ / "BP", 0, status), WriteResult::written);
  ASSERT_EQ(DBwrite(voc, "&DEVICE&", std::string("F") + fm + dir_ / "DEV", 0, status), WriteResult::written);

  EXPECT_EQ(SEQze(desc_, voc, "BP", "a/b", seq_best_access, false, status, {}), -1);
  EXPECT_EQ(status, seq_status::opened);
  EXPECT_EQ(SEQwrite(desc_, "line"), 0);
  EXPECT_EQ(slurp(dir_ / "BP/a%Sb"), "line\r\n");
  EXPECT_EQ(SEQfinfo(desc_, 1), "BP");
  SEQclose(desc_);
  errno = 0;
  EXPECT_EQ(SEQze(desc_, voc, "NOFILE", "x", seq_best_access, false, status, {}), -1);
  EXPECT_EQ(status, seq_status::missing);
  EXPECT_EQ(errno, ENOENT);

  FDESC devices;
  ASSERT_EQ(DBopen(devices, dir_ / "DEV", status, 0), 1);
  ASSERT_EQ(DBwrite(devices, "TAPE", std::string("D") + fm + "/dev/null" + fm + "512" + fm + "t", 0, status),
            WriteResult::written);
  ASSERT_EQ(DBwrite(devices, "OUT", std::string("D") + fm + dir_ / "out.txt" + fm + fm + "X", 0, status),
            WriteResult::written);
  DBclose(devices);
  EXPECT_EQ(SEQopendev(desc_, voc, "TAPE", seq_best_access, false, status), -1);
  EXPECT_EQ(desc_.state, SeqState::closed);
  errno = 0;
  EXPECT_EQ(SEQopendev(desc_, voc, "NONE", seq_best_access, false, status), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(SEQopendev(desc_, voc, "OUT", seq_best_access, false, status), -1);
  EXPECT_EQ(desc_.state, SeqState::to_create);
  EXPECT_EQ(SEQcreate(desc_), 0);
  EXPECT_TRUE(fs::exists(dir_ / "out.txt"));
  SEQclose(desc_);
  DBclose(voc);
}

}  // namespace
}  // namespace kestrune
