#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "base/msg.h"
#include "nls/files.h"
#include "nls/map.h"
#include "nls/maps/map_stream.h"
#include "nls/nls_fixture.h"
#include "nls/segment/segment.h"
#include "nls/session/map_walk.h"
#include "os/fault.h"
#include "os/files/directory.h"
#include "platform/utility.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using ::kestrune::testing::AttachedSegment;
using ::kestrune::testing::TempDir;

/// A small table pair mapping A to B and back.
struct SmallPair {
  MapBuffer in, out;
  SmallPair() {
    EXPECT_EQ(NLSaddmap(in, "41", "42", 0, EntryType::plain), 0);
    EXPECT_EQ(NLSaddmap(out, "42", "41", 1, EntryType::plain), 0);
    EXPECT_EQ(NLSaddmap(out, "", "3F", 1, EntryType::plain), 0);
  }
};

std::vector<MapFileInfo> files_of(const std::string& dir) {
  std::size_t size;
  std::vector<MapFileInfo> files;
  EXPECT_EQ(nls_shm_init(dir, size, files), 0);
  return files;
}

std::string read(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(nls_files::read_all(path, bytes).ok());
  return bytes;
}

TEST(NlsSegment, AnEmptyMapsDirectoryHoldsTheTwoBuiltinRecords) {
  TempDir dir;
  AttachedSegment segment(files_of(dir.path()));
  EXPECT_EQ(nls_segment().record_count(), 2);
  EXPECT_EQ(nls_segment().record(0)->map_name(), "UNICODE");
  EXPECT_EQ(nls_segment().record(1)->map_name(), "UTF8");
  MapPair pair;
  ASSERT_EQ(NLSfindmap("UTF8", pair), 0);
  EXPECT_EQ(nls_segment().offset_of(pair.input) > 0, true);  // found in the segment, not built
}

TEST(NlsSegment, AMissingMapsDirectoryIsReportedByNumber) {
  TempDir dir;
  std::size_t size;
  std::vector<MapFileInfo> files;
  set_event_log(dir / "events");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nls_shm_init(dir / "absent", size, files), msg::nls_directory_missing.number);
  ASSERT_TRUE(nls_files::write_all(dir / "plain", "x").ok());
  EXPECT_EQ(nls_shm_init(dir / "plain", size, files), msg::nls_directory_not_directory.number);
  const std::string said = ::testing::internal::GetCapturedStderr();
  set_event_log("");
  EXPECT_NE(said.find(dir / "absent"), std::string::npos);
  std::string events;
  ASSERT_TRUE(nls_files::read_all(dir / "events", events).ok());
  EXPECT_NE(events.find("NLSshm error: " + std::string(msg::nls_maps_unreadable.text).substr(0, 20)),
            std::string::npos)
      << events;
  EXPECT_NE(events.find("NLSshm error: " + std::string(msg::nls_maps_not_directory.text).substr(0, 20)),
            std::string::npos)
      << events;
}

TEST(NlsSegment, SavedMapsLoadAndAreListedInNameOrder) {
  TempDir dir;
  SmallPair pair;
  ASSERT_EQ(NLSsavemap(pair.in.map(), pair.out.map(), dir / "KOI8", ""), 0);  // the name from the path
  ASSERT_EQ(NLSsavemap(pair.in.map(), pair.out.map(), dir / "a-file", "ALPHA"), 0);
  AttachedSegment segment(files_of(dir.path()));
  EXPECT_EQ(nls_segment().record_count(), 4);
  MapPair found;
  ASSERT_EQ(NLSfindmap("KOI8", found), 0);
  EXPECT_EQ(found.checksum, map_checksum(pair.in.map(), pair.out.map()));
  int status;
  EXPECT_EQ(NLSSTRmap("AA", found.input, &status, 0), "BB");
  std::string list;
  ASSERT_EQ(NLSlistmaps(list), 0);
  EXPECT_EQ(list.substr(0, 6), "ALPHA\xFD");
  const std::size_t koi8 = list.find("KOI8"), unicode = list.find("UNICODE"), utf8 = list.find("UTF8");
  EXPECT_TRUE(koi8 < unicode && unicode < utf8);
  EXPECT_EQ(std::count(list.begin(), list.end(), '\xFE'), 3);
}

TEST(NlsSegment, SkipsDamagedForeignAndOutdatedFilesWithAMessageNamingThem) {
  TempDir dir;
  SmallPair pair;
  ASSERT_EQ(NLSsavemap(pair.in.map(), pair.out.map(), dir / "GOOD", ""), 0);
  const std::string good = read(dir / "GOOD");
  std::string swapped = good, outdated = good, oversized = good, tiny_cells = good;
  std::memcpy(swapped.data(), "\x04\x03\x02\x01", 4);
  outdated[4] = 9;
  const std::int32_t huge = 0x7FFFFFF0;
  std::memcpy(oversized.data() + 44, &huge, 4);
  const std::int32_t many = 1 << 20;
  std::memcpy(tiny_cells.data() + 56, &many, 4);  // more cells than the map holds
  const struct {
    const char* name;
    std::string bytes;
    const char* said;
  } cases[] = {{"SWAPPED", swapped, "byte-order invalid"}, {"OUTDATED", outdated, "version 9, out of date"},
               {"OVERSIZED", oversized, "damaged"},        {"CELLS", tiny_cells, "damaged"},
               {"SHORT", good.substr(0, 30), "damaged"},   {"EMPTY", "", "damaged"}};
  for (const auto& c : cases) ASSERT_TRUE(nls_files::write_all(dir / c.name, c.bytes).ok());
  ::testing::internal::CaptureStdout();
  AttachedSegment segment(files_of(dir.path()));
  const std::string said = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(nls_segment().record_count(), 3);
  for (const auto& c : cases) {
    EXPECT_NE(said.find("NLS Character Set Map " + (dir / c.name) + ", " + c.said), std::string::npos)
        << said;
  }
}

TEST(NlsSegment, ASaveThatFailsLeavesTheMapThatWasThere) {
  TempDir dir;
  SmallPair old_pair;
  ASSERT_EQ(NLSsavemap(old_pair.in.map(), old_pair.out.map(), dir / "KOI8", ""), 0);
  const std::string old_bytes = read(dir / "KOI8");
  MapBuffer in, out;
  for (int b = 0x41; b < 0x5B; ++b) {
    const std::string hex = fmt::format("{:02X}", b);
    ASSERT_EQ(NLSaddmap(in, hex, hex, 0, EntryType::plain), 0);
    ASSERT_EQ(NLSaddmap(out, hex, hex, 1, EntryType::plain), 0);
  }
  bool saved = false;
  for (std::int64_t n = 1; !saved; ++n) {
    ASSERT_LT(n, 50);
    os::reset_file_calls();
    os::arm_fault(n, os::FaultAction::fail, ENOSPC);
    ::testing::internal::CaptureStderr();
    saved = NLSsavemap(in.map(), out.map(), dir / "KOI8", "") == 0;
    const std::string said = ::testing::internal::GetCapturedStderr();
    os::disarm_fault();
    std::vector<std::string> names;
    ASSERT_TRUE(os::list_directory(dir.path(), names).ok());
    EXPECT_EQ(names, std::vector<std::string>{"KOI8"}) << "call " << n;
    if (!saved) {
      EXPECT_TRUE(read(dir / "KOI8") == old_bytes) << "call " << n;
      EXPECT_NE(said.find("map file(errno = " + std::to_string(ENOSPC) + ")"), std::string::npos) << said;
    }
  }
  AttachedSegment segment(files_of(dir.path()));
  MapPair found;
  ASSERT_EQ(NLSfindmap("KOI8", found), 0);
  EXPECT_EQ(found.checksum, map_checksum(in.map(), out.map()));
}

// A map saved again keeps the permissions that its installation gave the one it replaces, so
// that the processes that could read it still can.
TEST(NlsSegment, ASavedMapKeepsThePermissionsOfTheOneItReplaces) {
  TempDir dir;
  SmallPair pair;
  const std::string path = dir / "KOI8";
  ASSERT_EQ(NLSsavemap(pair.in.map(), pair.out.map(), path, ""), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  ASSERT_EQ(NLSsavemap(pair.in.map(), pair.out.map(), path, ""), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  // A map that is a symbolic link, or another owner's, is saved where it stands.
  const std::string link = dir / "LINK";
  std::filesystem::create_symlink(path, link);
  ASSERT_EQ(NLSsavemap(pair.in.map(), pair.out.map(), link, ""), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  if (::chown(path.c_str(), 65534, 65534) == 0) {
    ASSERT_EQ(NLSsavemap(pair.in.map(), pair.out.map(), path, ""), 0);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
  }
  std::vector<std::string> names;
  ASSERT_TRUE(os::list_directory(dir.path(), names).ok());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"KOI8", "LINK"}));
}

TEST(NlsSegment, ConvertsAVersionTwoFileAndGivesAGb18030MapItsRanges) {
  TempDir dir;
  SmallPair pair;
  ASSERT_EQ(NLSsavemap(pair.in.map(), pair.out.map(), dir / "new", "GB18030"), 0);
  const std::string current = read(dir / "new");
  // A version 2 map has a 20-byte header: cells, flags, replacement descriptor and bytes.
  const auto shrink = [](STR map) {
    std::string old(map.substr(0, 8));
    old.append(map.substr(12, 12));
    old.append(map.substr(112));
    return old;
  };
  std::int32_t in_size, out_size;
  std::memcpy(&in_size, current.data() + 44, 4);
  std::memcpy(&out_size, current.data() + 48, 4);
  const std::string in2 = shrink(STR(current).substr(56, static_cast<std::size_t>(in_size)));
  const std::string out2 = shrink(STR(current).substr(56 + static_cast<std::size_t>(in_size)));
  std::string v2 = current.substr(0, 56);
  v2[4] = 2;
  const std::int32_t in2_size = static_cast<std::int32_t>(in2.size()),
                     out2_size = static_cast<std::int32_t>(out2.size());
  std::memcpy(v2.data() + 44, &in2_size, 4);
  std::memcpy(v2.data() + 48, &out2_size, 4);
  v2 += in2 + out2;
  (void)os::remove_file(dir / "new");
  ASSERT_TRUE(nls_files::write_all(dir / "old", v2).ok());
  const std::vector<MapFileInfo> files = files_of(dir.path());
  AttachedSegment segment(files);
  MapPair found;
  ASSERT_EQ(NLSfindmap("GB18030", found), 0);
  EXPECT_EQ(nls_segment().record(2)->input_size, in2_size + 92);
  EXPECT_EQ(found.input->algorithmic, 1);
  int status;
  EXPECT_EQ(NLSSTRmap("A\x81\x30\xD3\x30", found.input, &status, 0), "B\xD1\x92");  // U+0452
  EXPECT_EQ(NLSSTRmap("B\xD1\x92", found.output, &status, 0), "A\x81\x30\xD3\x30");
}

TEST(NlsSegment, ResolvesShiftEntriesBetweenMaps) {
  TempDir dir;
  // LATIN shifts to GREEK with 0E; GREEK back with 0F.
  MapBuffer latin_in, latin_out, greek_in, greek_out;
  ASSERT_EQ(NLSaddmap(latin_in, "41", "41", 0, EntryType::plain), 0);
  ASSERT_EQ(NLSaddmap(latin_in, "0E", "GREEK", 0, EntryType::shift), 0);
  ASSERT_EQ(NLSaddmap(latin_out, "41", "41", 1, EntryType::plain), 0);
  ASSERT_EQ(NLSaddmap(latin_out, "", "3F", 1, EntryType::plain), 0);
  ASSERT_EQ(NLSaddmap(greek_in, "41", "CEB1", 0, EntryType::plain), 0);
  ASSERT_EQ(NLSaddmap(greek_in, "0F", "LATIN", 0, EntryType::shift), 0);
  ASSERT_EQ(NLSaddmap(greek_out, "CEB1", "41", 1, EntryType::plain), 0);
  ASSERT_EQ(NLSaddmap(greek_out, "", "3F", 1, EntryType::plain), 0);
  ASSERT_EQ(NLSsavemap(latin_in.map(), latin_out.map(), dir / "LATIN", ""), 0);
  ASSERT_EQ(NLSsavemap(greek_in.map(), greek_out.map(), dir / "GREEK", ""), 0);
  AttachedSegment segment(files_of(dir.path()));
  MapPair latin;
  ASSERT_EQ(NLSfindmap("LATIN", latin), 0);
  int status;
  EXPECT_EQ(NLSSTRmap("A\x0E"
                      "A\x0F"
                      "A",
                      latin.input, &status, 0),
            "A\xCE\xB1"
            "A");
  EXPECT_EQ(status, map_ok);
  // Out, the Greek letter shifts to GREEK and the text ends back in LATIN.
  EXPECT_EQ(NLSSTRmap("A\xCE\xB1", latin.output, &status, 0),
            "A\x0E"
            "A\x0F");
  EXPECT_EQ(status, map_ok);  // A stream reports the map it shifted from and stays in the new one.
  struct Bytes final : ByteStream {
    STR bytes =
        "A\x0E"
        "AA";
    std::size_t at = 0;
    int get() override { return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : -1; }
  } stream;
  EXPECT_EQ(NLSgetc_mapped(stream, latin.input).text, "A");
  const MappedCharacter shifted = NLSgetc_mapped(stream, latin.input);
  EXPECT_EQ(shifted.text, "\xCE\xB1");
  EXPECT_NE(shifted.previous, nullptr);
  EXPECT_EQ(NLSgetc_mapped(stream, latin.input).text, "\xCE\xB1");
  const nls_map* current = nullptr;
  (void)NLSstream_state(2, &stream, nullptr, current);
}

// A single-byte map of the segment: its bytes that map to themselves are remembered for the map,
// the others walked, and a segment attached later is read as its own maps take the bytes, even
// where one of them lies where the old map lay.
TEST(NlsSegment, AStreamReadsEachByteAsTheAttachedSegmentsMapTakesIt) {
  struct Bytes final : ByteStream {
    explicit Bytes(STR b) : bytes(b) {}
    STR bytes;
    std::size_t at = 0;
    int get() override { return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : -1; }
  };
  const auto characters = [](STR text, const nls_map* map) {
    Bytes stream(text);
    std::vector<std::string> out;
    for (MappedCharacter c = NLSgetc_mapped(stream, map); c.status != -1; c = NLSgetc_mapped(stream, map))
      out.emplace_back(std::string(c.text) + (c.status == -2 ? "!" : ""));
    return out;
  };
  const auto save = [](const TempDir& dir, STR a_to) {
    MapBuffer in, out;
    EXPECT_EQ(NLSaddmap(in, "41", a_to, 0, EntryType::plain), 0);
    EXPECT_EQ(NLSaddmap(in, "42", "58", 0, EntryType::plain), 0);
    EXPECT_EQ(NLSaddmap(in, "E9", "C3A9", 0, EntryType::plain), 0);
    EXPECT_EQ(NLSaddmap(in, "", "3F", 0, EntryType::plain), 0);
    EXPECT_EQ(NLSaddmap(out, "41", "41", 1, EntryType::plain), 0);
    EXPECT_EQ(NLSaddmap(out, "", "3F", 1, EntryType::plain), 0);
    EXPECT_EQ(NLSsavemap(in.map(), out.map(), dir / "SINGLE", ""), 0);
  };
  // Each segment is laid where the one before it lay, as a segment mapped again may be.
  std::vector<std::byte> place;
  const auto attach_at_place = [&](STR a_to) {
    TempDir dir;
    save(dir, a_to);
    const AttachedSegment made(files_of(dir.path()));
    place = made.image();
  };
  attach_at_place("41");
  set_nls_segment(NlsSegmentView(std::span<const std::byte>(place.data(), place.size())));
  MapPair first;
  ASSERT_EQ(NLSfindmap("SINGLE", first), 0);
  for (int pass = 0; pass < 2; ++pass)
    EXPECT_EQ(characters("AB\xE9"
                         "A\x7F"
                         "A",
                         first.input),
              (std::vector<std::string>{"A", "X", "\xC3\xA9", "A", "?!", "A"}))
        << pass;
  const std::byte* before = place.data();
  attach_at_place("5A");
  ASSERT_EQ(place.data(), before);
  set_nls_segment(NlsSegmentView(std::span<const std::byte>(place.data(), place.size())));
  MapPair second;
  ASSERT_EQ(NLSfindmap("SINGLE", second), 0);
  EXPECT_EQ(second.input, first.input);
  EXPECT_EQ(characters("AB", second.input), (std::vector<std::string>{"Z", "X"}));
  set_nls_segment(NlsSegmentView());
}

// A text mapped whole copies runs of ASCII through a map that passes them all; that is decided
// again for a map of a segment attached later where the old one lay.
TEST(NlsSegment, AWholeTextIsMappedAsTheAttachedSegmentsMapTakesIt) {
  const auto save = [](const TempDir& dir, bool a_to_z) {
    MapBuffer in, out;
    for (int b = 0; b < 0x80; ++b) {
      const std::string from = fmt::format("{:02X}", b);
      EXPECT_EQ(NLSaddmap(in, from, b == 0x41 && a_to_z ? "5A" : from, 0, EntryType::plain), 0);
    }
    EXPECT_EQ(NLSaddmap(out, "41", "41", 1, EntryType::plain), 0);
    EXPECT_EQ(NLSaddmap(out, "", "3F", 1, EntryType::plain), 0);
    EXPECT_EQ(NLSsavemap(in.map(), out.map(), dir / "ASCII", ""), 0);
  };
  std::vector<std::byte> place;
  const auto attach_at_place = [&](bool a_to_z) {
    {
      TempDir dir;
      save(dir, a_to_z);
      const AttachedSegment made(files_of(dir.path()));
      place = made.image();
    }
    set_nls_segment(NlsSegmentView(std::span<const std::byte>(place.data(), place.size())));
  };
  int status;
  attach_at_place(false);
  MapPair first;
  ASSERT_EQ(NLSfindmap("ASCII", first), 0);
  EXPECT_EQ(NLSSTRmap("ABA", first.input, &status, 0), "ABA");
  const std::byte* before = place.data();
  attach_at_place(true);
  ASSERT_EQ(place.data(), before);
  MapPair second;
  ASSERT_EQ(NLSfindmap("ASCII", second), 0);
  EXPECT_EQ(second.input, first.input);
  EXPECT_EQ(NLSSTRmap("ABA", second.input, &status, 0), "ZBZ");
  set_nls_segment(NlsSegmentView());
}

TEST(NlsSegment, DescribesATableMap) {
  SmallPair pair;
  TempDir dir;
  ASSERT_EQ(NLSsavemap(pair.in.map(), pair.out.map(), dir / "SMALL", ""), 0);
  AttachedSegment segment(files_of(dir.path()));
  std::string dump;
  ASSERT_EQ(NLSdumpmap("SMALL", 1, dump), 0);
  EXPECT_EQ(dump.substr(dump.find('\xFE')),
            "\xFE"
            "42\xFD"
            "41\xFD"
            "1\xFD"
            "0");
  EXPECT_EQ(NLSdumpmap("NOTHING", 0, dump), -1);
  ASSERT_EQ(NLSdumpmap("UTF8", 1, dump), 0);
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\xFE'), 65536);
}

}  // namespace
}  // namespace kestrune
