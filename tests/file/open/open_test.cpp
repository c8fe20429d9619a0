#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "file/file_latches.h"
#include "file/groups/block.h"
#include "file/header_io.h"
#include "file/open/dynamic_table.h"
#include "file/open/index_map.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "platform/session/managed_file.h"
#include "support/file_maker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FileShape;

void patch(const std::string& path, std::int64_t at, const void* bytes, std::size_t n) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at);
  f.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(n));
}

void patch32(const std::string& path, std::int64_t at, std::int32_t value) { patch(path, at, &value, 4); }

int open_status_of(const std::string& path) {
  FDESC file;
  int status = 0;
  const int opened = DBopen(file, path, status, 0);
  if (opened) DBclose(file);
  return opened ? 0 : status;
}

TEST(Open, RefusesDamagedHeadersWithTheirStatus) {
  // Long layout positions: modulus at 12, separation at 16, type at 4; control block at 32.
  const struct {
    const char* what;
    int type;
    std::function<void(const std::string&)> damage;
    int status;
  } cases[] = {
      {"short header", 18, [](const std::string& p) { ::truncate(p.c_str(), 700); },
       open_status::header_unreadable},
      {"zero modulus", 18, [](const std::string& p) { patch32(p, 12, 0); }, open_status::bad_header},
      {"zero separation", 18, [](const std::string& p) { patch32(p, 16, 0); }, open_status::bad_header},
      // A group size past what a 32-bit size holds must not be multiplied out.
      {"huge separation", 18, [](const std::string& p) { patch32(p, 16, 805306372); },
       open_status::bad_header},
      {"separation past the largest made", 18, [](const std::string& p) { patch32(p, 16, 0x8000); },
       open_status::bad_header},
      {"unknown type", 18, [](const std::string& p) { patch32(p, 4, 22); }, open_status::bad_header},
      {"newer revision", 18,
       [](const std::string& p) { patch32(p, 0, static_cast<std::int32_t>(0xACEF010D)); },
       open_status::bad_header},
      {"other byte order", 18,
       [](const std::string& p) { patch32(p, 0, static_cast<std::int32_t>(0x010CACEF)); },
       open_status::bad_header},
      {"not a header", 18, [](const std::string& p) { patch32(p, 0, 0x12345678); }, open_status::bad_header},
      {"size off the groups", 18, [](const std::string& p) { ::truncate(p.c_str(), 1024 + 512 + 100); },
       open_status::geometry},
      {"dynamic header outside its directory", 18, [](const std::string& p) { patch32(p, 4, 30); },
       open_status::not_dynamic},
      {"unknown hash type", 30, [](const std::string& p) { patch32(p + "/DATA.30", 32 + 40, 77); },
       open_status::bad_header},
      {"zero base modulus", 30, [](const std::string& p) { patch32(p + "/DATA.30", 32 + 12, 0); },
       open_status::bad_header},
      {"damaged index map", 18,
       [](const std::string& p) {
         // A map cut short inside its first record.
         ::mkdir((p + "I").c_str(), 0777);
         std::ofstream(p + "I/INDEX.MAP") << "INDEX0" << std::string(4, '\0') << "\x05"
                                          << "xy";
         patch(p, 576, ("./" + p.substr(p.rfind('/') + 1) + "I").c_str(), 4);
       },
       open_status::indexes_unusable},
      {"restricted", 18, [](const std::string& p) { patch32(p, 284, 1); }, open_status::restricted},
  };
  for (const auto& c : cases) {
    const testing::TempDir dir;
    FileShape shape;
    shape.type = c.type;
    shape.modulus = 2;
    const std::string path = dir / "F";
    ASSERT_TRUE(testing::make_file(path, shape));
    ASSERT_EQ(open_status_of(path), 0) << c.what;
    c.damage(path);
    EXPECT_EQ(open_status_of(path), c.status) << c.what;
  }
}

TEST(Open, FillsTheDescriptorFromTheHeader) {
  const testing::TempDir dir;
  FileShape shape;
  shape.type = 30;
  shape.modulus = 3;
  shape.separation = 4;
  shape.layout = HeaderLayout::wide64;
  ASSERT_TRUE(testing::make_file(dir / "D", shape));
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, dir / "D///", status, 0), 1);
  EXPECT_EQ(status, 30);
  EXPECT_EQ(file.path(), dir / "D/DATA.30");
  EXPECT_EQ(file.group_size, 2048);
  EXPECT_EQ(file.first_group, 2048);
  EXPECT_EQ(file.item_hdr, 24);
  EXPECT_EQ(file.max_key, 255);
  EXPECT_TRUE(file.writable());
  ASSERT_NE(file.t30, nullptr);
  EXPECT_EQ(get_control_value({file.t30, 56}, file.layout, ControlValue::current_modulus), 3);
  DBclose(file);
  EXPECT_FALSE(file.in_use);

  ASSERT_EQ(::chmod((dir / "D/DATA.30").c_str(), 0444), 0);
  if (::geteuid() != 0) {
    ASSERT_EQ(DBopen(file, dir / "D", status, 0), 1);
    EXPECT_FALSE(file.writable());
    DBclose(file);
  }
}

// A caller reads and writes pages of its own size (a B-tree's are 8192 bytes); a damaged header
// that gives a larger group has neither read past the page nor written from beyond it.
TEST(Open, AGroupLargerThanTheCallersPageIsNeitherReadNorWritten) {
  const testing::TempDir dir;
  FileShape shape;
  shape.type = 18;
  shape.modulus = 3;
  shape.separation = 4;
  ASSERT_TRUE(testing::make_file(dir / "F", shape));
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, dir / "F", status, 0), 1);
  ASSERT_EQ(file.group_size, 2048);
  std::vector<std::byte> page(1024, std::byte{0x5A});
  EXPECT_EQ(DBrblok(file, file.first_group, false, page), -1);
  EXPECT_TRUE(std::all_of(page.begin(), page.end(), [](std::byte b) { return b == std::byte{0x5A}; }));
  EXPECT_EQ(DBwblok(file, file.first_group, false, page), BlockWrite::failed);
  std::vector<std::byte> group(2048);
  ASSERT_EQ(DBrblok(file, file.first_group, false, group), 0);
  EXPECT_NE(group[0], std::byte{0x5A});
  DBclose(file);
}

// A write at an address that begins no block, and a truncation of a file of the wide layout
// (whose offsets the truncation cannot take), are refused and leave the file as it was.
TEST(Blocks, AMisalignedWriteAndTheTruncationOfAWideFileChangeNothing) {
  const testing::TempDir dir;
  FileShape shape;
  shape.modulus = 2;
  shape.separation = 2;
  shape.layout = HeaderLayout::wide64;
  ASSERT_TRUE(testing::make_file(dir / "F", shape));
  const std::string before = [&] {
    std::ifstream in(dir / "F", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, dir / "F", status, 0), 1);
  const std::vector<std::byte> block(static_cast<std::size_t>(file.group_size), std::byte{0x5A});
  last_message = 0;
  EXPECT_EQ(DBwblok(file, file.first_group + file.group_size / 2, false, block), BlockWrite::not_written);
  EXPECT_EQ(last_message, msg::block_misaligned.number);
  int error = 0;
  EXPECT_EQ(zeftrunc(file, file.first_group, &error), -1);
  EXPECT_EQ(error, truncate_refused_error);
  DBclose(file);
  std::ifstream in(dir / "F", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

TEST(Open, DirectoriesAreDirectoryFiles) {
  const testing::TempDir dir;
  ::mkdir((dir / "plain").c_str(), 0755);
  ::mkdir((dir / "marked").c_str(), 0755);
  std::ofstream(dir / "marked/.Type1").put('\n');
  std::ofstream(dir / "marked/.Type30").put('\n');
  EXPECT_EQ(open_status_of(dir / "missing"), open_status::no_path);
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, dir / "plain", status, 0), 1);
  EXPECT_EQ(status, 19);
  DBclose(file);
  ASSERT_EQ(DBopen(file, dir / "marked", status, 0), 1);
  EXPECT_EQ(status, 1);  // ".Type1" wins over ".Type30"
  DBclose(file);
}

TEST(Open, OpensOfOneDynamicFileShareItsControlBlock) {
  const testing::TempDir dir;
  FileShape shape;
  shape.type = 30;
  ASSERT_TRUE(testing::make_file(dir / "D", shape));
  const T30Counts before = t30base_counts();
  FDESC one, two;
  int status = 0;
  ASSERT_EQ(DBopen(one, dir / "D", status, 0), 1);
  ASSERT_EQ(DBopen(two, dir / "D", status, 0), 1);
  EXPECT_EQ(one.t30, two.t30);
  EXPECT_EQ(t30base_counts().entries, before.entries + 1);
  EXPECT_EQ(t30base_counts().references, before.references + 2);
  DBclose(one);
  DBclose(two);
  EXPECT_EQ(t30base_counts().entries, before.entries);
  EXPECT_EQ(t30base_counts().references, before.references);
}

// Latches that grant everything and run `on_header_release` when a header READ latch is given
// back: what another process does at that moment.
class HeaderReleaseHook : public FileLatches {
 public:
  std::function<void()> on_header_release;
  LOCKSTATUS rsemp(FDESC&, std::int64_t, STR, int, bool) override { return lock_status::granted; }
  LOCKSTATUS rsemv(FDESC&, std::int64_t group, STR, int request) override {
    if (group == 0 && request == latch_request::read && on_header_release)
      std::exchange(on_header_release, nullptr)();
    return lock_status::granted;
  }
  LOCKSTATUS wsemp(FDESC&, std::int64_t, STR, bool, std::int32_t& watch) override {
    watch = 0;
    return lock_status::granted;
  }
  void wsemv(FDESC&, std::int64_t) override {}
  LOCKSTATUS wsemu(FDESC&, std::int64_t, STR) override { return lock_status::granted; }
};

// Another process splits the file, writes its control block into the header and closes the
// file just as this open has read the header. The open must join the live control block, not
// make a new one from the header it read before the split.
TEST(Open, AnOpenMeetingTheLastCloseElsewhereKeepsItsSplits) {
  const testing::TempDir dir;
  FileShape shape;
  shape.type = 30;
  ASSERT_TRUE(testing::make_file(dir / "D", shape));
  FDESC other, file;
  int status = 0;
  ASSERT_EQ(DBopen(other, dir / "D", status, 0), 1);
  HeaderReleaseHook latches;
  latches.on_header_release = [&] {
    ASSERT_EQ(set_t30info(other, static_cast<int>(ControlValue::current_modulus), 2), 1);
    ASSERT_EQ(set_t30info(other, static_cast<int>(ControlValue::base_modulus), 2), 1);
    DBupdinfo30(other);
    DBclose(other);
  };
  set_file_latches(&latches);
  const int opened = DBopen(file, dir / "D", status, 0);
  set_file_latches(nullptr);
  ASSERT_EQ(opened, 1);
  EXPECT_FALSE(latches.on_header_release);
  EXPECT_EQ(get_t30info(file, static_cast<int>(ControlValue::current_modulus)), 2);
  EXPECT_EQ(get_t30info(file, static_cast<int>(ControlValue::base_modulus)), 2);
  DBclose(file);
  ASSERT_EQ(DBopen(file, dir / "D", status, 0), 1);
  EXPECT_EQ(get_t30info(file, static_cast<int>(ControlValue::base_modulus)), 2);
  DBclose(file);
}

TEST(Open, AnOpenCountAboveOneKeepsTheFileOpen) {
  const testing::TempDir dir;
  ASSERT_TRUE(testing::make_file(dir / "F", {}));
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, dir / "F", status, 0), 1);
  file.open_count = 2;
  DBclose(file);
  EXPECT_TRUE(file.in_use);
  EXPECT_EQ(file.open_count, 1);
  DBclose(file);
  EXPECT_FALSE(file.in_use);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST(Open, AFileTheSweepClosedIsOpenedAgainOnItsNextUse) {
  const testing::TempDir dir;
  FileShape shape;
  shape.type = 30;
  ASSERT_TRUE(testing::make_file(dir / "D", shape));
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, dir / "D", status, open_flag::closable), 1);
  ASSERT_EQ(DBwrite(file, "K", "record", 0, status), WriteResult::written);
  for (int i = 0; i < 8 && (file.handle.is_open() || file.over_handle->is_open()); ++i) MFsweep();
  ASSERT_FALSE(file.handle.is_open());
  EXPECT_EQ(DBread(file, "K", status), "record");
  EXPECT_EQ(status, 0);
  DBclose(file);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST(HeaderFields, EditorsChangeOneFieldInPlace) {
  const testing::TempDir dir;
  FileShape shape;
  shape.type = 30;
  ASSERT_TRUE(testing::make_file(dir / "D", shape));
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, dir / "D", status, 0), 1);
  EXPECT_EQ(DB_TLflags_change(file, 1, true), 0);
  EXPECT_EQ(read_header_field(file, file.handle, header_field::open_restrictions), 1);
  EXPECT_EQ(DB_TLflags_change(file, 1, false), 0);
  EXPECT_EQ(read_header_field(file, file.handle, header_field::open_restrictions), 0);
  EXPECT_EQ(DBmake_secure(file, 1), 0);
  EXPECT_EQ(read_header_field(file, file.handle, header_field::read_only), 1);
  EXPECT_EQ(DBclear_secure(file), 0);
  EXPECT_EQ(DBget_fil_chkp(file, status), 0);
  EXPECT_EQ(status, 0);

  EXPECT_EQ(get_t30info(file, 4), 1);
  EXPECT_EQ(get_t30info(file, 11), std::nullopt);
  EXPECT_EQ(set_t30info(file, 10, -512), 1);
  EXPECT_EQ(get_t30info(file, 7), -512);
  EXPECT_EQ(set_t30info(file, 10, 512), 1);
  EXPECT_EQ(set_t30info(file, 11, 0), -1);
  DBclose(file);

  ASSERT_TRUE(testing::make_file(dir / "H", {}));
  ASSERT_EQ(DBopen(file, dir / "H", status, 0), 1);
  EXPECT_EQ(get_t30info(file, 4), 0);
  EXPECT_EQ(set_t30info(file, 4, 9), 0);
  DBclose(file);

  // A file gone since the sweep closed its descriptor: each editor reports it, and nothing is
  // written to the file now at that path.
  ASSERT_EQ(DBopen(file, dir / "H", status, open_flag::closable), 1);
  for (int i = 0; i < 8 && file.handle.is_open(); ++i) MFsweep();
  ASSERT_FALSE(file.handle.is_open());
  ASSERT_EQ(::rename((dir / "H").c_str(), (dir / "H.old").c_str()), 0);
  last_message = 0;
  EXPECT_EQ(DB_TLflags_change(file, 1, true), -1);
  EXPECT_EQ(last_message, msg::file_reopen_failed.number);
  last_message = 0;
  EXPECT_EQ(DBget_fil_chkp(file, status), 0);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(last_message, msg::file_reopen_failed.number);
  EXPECT_EQ(DBmake_secure(file, 1), 1);
  DBclose(file);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// A close that cannot write what it keeps in the header, because the file is gone since the
// sweep closed its descriptor, says so, and still gives up the file's place in the shared table.
TEST(Open, ACloseThatCannotSaveItsHeaderFieldsNamesTheFile) {
  for (const int type : {30, 18}) {
    const testing::TempDir dir;
    FileShape shape;
    shape.type = type;
    ASSERT_TRUE(testing::make_file(dir / "F", shape));
    const std::string data = type == 30 ? dir / "F/DATA.30" : dir / "F";
    if (type == 18) {
      const std::int32_t on = 1;  // statistics counter 14, the switch
      std::fstream(data, std::ios::in | std::ios::out | std::ios::binary)
          .seekp(128 + 4 * 14)
          .write(reinterpret_cast<const char*>(&on), 4);
    }
    const T30Counts before = t30base_counts();
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, dir / "F", status, open_flag::closable), 1);
    ASSERT_EQ(DBwrite(file, "K", "record", 0, status), WriteResult::written);
    for (int i = 0; i < 8 && file.handle.is_open(); ++i) MFsweep();
    ASSERT_FALSE(file.handle.is_open());
    ASSERT_EQ(::rename(data.c_str(), (dir / "gone").c_str()), 0);
    last_message = 0;
    ::testing::internal::CaptureStderr();
    DBclose(file);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot be opened again"), std::string::npos) << said;
    if (type == 30) {
      // The dynamic file's control block: the file named again, and the text of the failed save.
      EXPECT_NE(said.find("control block of the dynamic file " + data), std::string::npos) << said;
      EXPECT_NE(said.find("DBupdinfo30 call to MFcheck failed!\nDynamic File info not dumped to file!\n"),
                std::string::npos)
          << said;
      EXPECT_EQ(last_message, msg::text_as_given.number);
    } else {
      EXPECT_EQ(last_message, msg::file_reopen_failed.number) << type;
    }
    EXPECT_FALSE(file.in_use);
    EXPECT_EQ(t30base_counts().entries, before.entries) << type;
  }
}

TEST(Open, OpenFilesAreListedAndTheirStatisticsKeptInTheHeader) {
  const testing::TempDir dir;
  ASSERT_TRUE(testing::make_file(dir / "F", {}));
  const std::int32_t on = 1;
  std::fstream(dir / "F", std::ios::in | std::ios::out | std::ios::binary)
      .seekp(128 + 4 * 14)
      .write(reinterpret_cast<const char*>(&on), 4);
  FDESC file;
  int status = 0;
  for (int open = 0; open < 2; ++open) {
    ASSERT_EQ(DBopen(file, dir / "F", status, 0), 1);
    ASSERT_NE(file.stats, nullptr);
    EXPECT_EQ(open_descriptors().front(), &file);
    for (int k = 0; k < 3; ++k) DBread(file, "K", status);
    DBclose(file);
    EXPECT_TRUE(std::find(open_descriptors().begin(), open_descriptors().end(), &file) ==
                open_descriptors().end());
  }
  std::ifstream in(dir / "F", std::ios::binary);
  std::int32_t counters[18];
  in.seekg(128).read(reinterpret_cast<char*>(counters), sizeof counters);
  EXPECT_EQ(counters[0], 6);   // reads
  EXPECT_EQ(counters[17], 2);  // opens
  EXPECT_EQ(counters[14], 1);  // the switch itself
}

bool listed(const FDESC* file) {
  return std::find(open_descriptors().begin(), open_descriptors().end(), file) != open_descriptors().end();
}

// A dynamic file keeping statistics, so that a close that is skipped leaves the file listed, its
// control block referenced and its counters unwritten, and one that runs twice counts twice.
class OwnedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    FileShape shape;
    shape.type = 30;
    ASSERT_TRUE(testing::make_file(dir_ / "D", shape));
    patch32(dir_ / "D/DATA.30", 128 + 4 * 14, 1);
    before_ = t30base_counts();
  }
  OwnedFile open() {
    int status = 0;
    OwnedFile file = OwnedFile::open(dir_ / "D", status, 0);
    EXPECT_TRUE(file.is_open()) << status;
    return file;
  }
  /// The reads and opens that the file's header has counted.
  std::pair<std::int32_t, std::int32_t> counted() const {
    std::ifstream in(dir_ / "D/DATA.30", std::ios::binary);
    std::int32_t counters[18];
    in.seekg(128).read(reinterpret_cast<char*>(counters), sizeof counters);
    return {counters[0], counters[17]};
  }
  void expect_closed(const FDESC* seen, std::int32_t opens) const {
    EXPECT_FALSE(listed(seen));
    EXPECT_EQ(t30base_counts().entries, before_.entries);
    EXPECT_EQ(t30base_counts().references, before_.references);
    EXPECT_EQ(counted().second, opens);
  }

  const testing::TempDir dir_;
  T30Counts before_{};
};

TEST_F(OwnedFiles, AFatalUnwindBetweenTheOpenAndTheCloseClosesTheFile) {
  const FDESC* seen = nullptr;
  const std::optional<int> unwound = run_in_layer(LayerKind::verb, [&] {
    const OwnedFile file = open();
    seen = file.get();
    EXPECT_TRUE(listed(seen));
    EXPECT_EQ(t30base_counts().references, before_.references + 1);
    int status = 0;
    for (int k = 0; k < 2; ++k) (void)DBread(*file, "K", status);
    fatal(msg::lock_failed);
  });
  EXPECT_EQ(unwound, msg::lock_failed.number);
  expect_closed(seen, 1);
  EXPECT_EQ(counted().first, 2);
}

TEST_F(OwnedFiles, AMovedFileIsClosedOnceByItsLastOwner) {
  OwnedFile first = open();
  const FDESC* seen = first.get();
  {
    const OwnedFile second = std::move(first);
    EXPECT_FALSE(first.is_open());
    EXPECT_EQ(second.get(), seen) << "the descriptor keeps its address";
    EXPECT_TRUE(listed(seen));
  }
  expect_closed(seen, 1);
  first = OwnedFile();  // the owner moved from holds nothing to close
  expect_closed(seen, 1);
}

TEST_F(OwnedFiles, AnOwnerGivenAnotherFileClosesTheOneItHad) {
  OwnedFile file = open();
  const FDESC* old = file.get();
  file = open();
  EXPECT_FALSE(listed(old));
  EXPECT_TRUE(listed(file.get()));
  EXPECT_EQ(counted().second, 1);
  file.close();
  EXPECT_FALSE(file.is_open());
  expect_closed(old, 2);
}

TEST_F(OwnedFiles, AReleasedFileStaysOpenForItsTaker) {
  std::unique_ptr<FDESC> taken;
  {
    OwnedFile file = open();
    taken = file.release();
  }
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->in_use);
  EXPECT_TRUE(listed(taken.get()));
  const FDESC* seen = taken.get();
  // A holder that raised the count gives the descriptor up whole all the same.
  ++taken->open_count;
  DBclose_owned(std::move(taken));
  expect_closed(seen, 1);
}

TEST(Open, AnOwnerOfAFileThatDidNotOpenHoldsNothing) {
  const testing::TempDir dir;
  int status = 0;
  const OwnedFile file = OwnedFile::open(dir / "none", status, 0);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(file.get(), nullptr);
  EXPECT_EQ(status, open_status::no_path);
}

TEST(Open, AnIndexDirectoryBesideTheFileIsFoundWhateverThePath) {
  const struct {
    const char* field;
    const char* path;
    const char* directory;
  } cases[] = {
      {"./I_PAR", "/a/DEMO/PAR/DATA.30", "/a/DEMO/PAR/I_PAR"},
      {"./I_PAR", "PAR/DATA.30", "PAR/I_PAR"},
      {"./I_CUST", "CUST", "./I_CUST"},
      {"/x/I_CUST/", "CUST", "/x/I_CUST"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_index_directory(c.field, c.path), c.directory) << c.path;
}

}  // namespace
}  // namespace kestrune
