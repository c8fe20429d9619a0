#pragma once
// The NLS segment: every map and locale of the installation, loaded once by the first process and
// read in place by every other. It holds offsets only, so it may be mapped anywhere. Its bytes are
// fixed: other processes read them.
//
//   0     state: 2 while loading, 4 when ready
//   4     number of map records
//   8     256 offsets of the map records
//   1032  offset of the locale area, 0 when there is none
//   1036  the map records, each on a 4-byte boundary: UNICODE, UTF8, then the map files
//         after the maps: the locale area
//
// A segment made without a map file that could not be read at all names those files in a list at
// its end: their paths, each ended by a zero byte, the list's length in bytes (int32), and the
// eight bytes "NLSUNRD" and a zero. A segment that lacks no map has no list.
//
// A map record is exactly the content of a map file: a 56-byte header, the input map, the output map.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/str.h"
#include "nls/map.h"

namespace kestrune {

namespace nls_layout {
inline constexpr std::size_t state = 0;
inline constexpr std::size_t count = 4;
inline constexpr std::size_t offsets = 8;
inline constexpr std::size_t max_records = 256;
inline constexpr std::size_t locale_area = 1032;
inline constexpr std::size_t first_record = 1036;
inline constexpr std::int32_t loading = 2;
inline constexpr std::int32_t ready = 4;
}  // namespace nls_layout

inline constexpr std::int32_t map_file_version = 4;

/// The header of a map record and of a map file.
struct MapRecordHeader {
  unsigned char probe[4];  // 01 02 03 04 in the writer's byte order
  std::int32_t version;
  std::int32_t name_length;
  char name[32];
  std::int32_t input_size;   // bytes of the input map, a multiple of 4; the output map follows
  std::int32_t output_size;  // the same for the output map
  std::int32_t checksum;     // the sum of the bytes of both maps

  STR map_name() const;
  const nls_map& input() const { return *reinterpret_cast<const nls_map*>(this + 1); }
  const nls_map& output() const {
    return *reinterpret_cast<const nls_map*>(reinterpret_cast<const char*>(this + 1) + input_size);
  }
};
static_assert(sizeof(MapRecordHeader) == 56);

/// A read-only view of an NLS segment's bytes.
class NlsSegmentView {
 public:
  NlsSegmentView() = default;
  explicit NlsSegmentView(std::span<const std::byte> bytes) : bytes_(bytes) {}

  bool empty() const { return bytes_.empty(); }
  const std::byte* base() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  std::int32_t word(std::size_t offset) const;
  std::int32_t state() const { return word(nls_layout::state); }
  int record_count() const;
  const MapRecordHeader* record(int k) const;
  std::int32_t locale_area() const { return word(nls_layout::locale_area); }
  /// True when every map record lies inside the segment and every map inside its record.
  bool records_valid() const;
  /// The offset of `map` in the segment, or 0 when it lies outside.
  std::int32_t offset_of(const nls_map* map) const;
  /// The paths of the map files that the segment lacks because they could not be read.
  std::vector<std::string> unread_maps() const;

 private:
  std::span<const std::byte> bytes_;
};

/// The segment this process reads its maps and locales from; empty when none is attached.
const NlsSegmentView& nls_segment();
/// Makes `view` the process's segment (an empty view detaches it).
void set_nls_segment(NlsSegmentView view);
/// Moves at every `set_nls_segment`: a map of the segment is the same map, byte for byte, only
/// while this count stands, since a segment attached later may lie at the same address.
std::uint64_t nls_segment_generation();

/// A map file found when sizing the segment.
struct MapFileInfo {
  std::string path;
  std::string name;  // the name in its header
  std::int64_t size = 0;
};

/// Looks at every map file in `maps_directory`: returns 0 and the files with the bytes their records
/// need, or the number of the message that says why the directory cannot be used (it is printed).
int nls_shm_init(const std::string& maps_directory, std::size_t& size, std::vector<MapFileInfo>& files);

/// What laying the maps out gives: the offset where the locale area may begin, and the map files
/// that could not be read at all. A damaged file stays damaged; a read that failed may not fail
/// again, so the segment names such files (`add_unread_list`), and a process that finds one of
/// them readable makes the segment anew.
struct MapLoad {
  std::size_t end = 0;
  std::vector<std::string> unread;
};

/// Ends a segment image with the list of the map files it lacks; nothing when there are none.
void add_unread_list(std::vector<std::byte>& image, const std::vector<std::string>& paths);

/// Lays the maps out in a new segment image: the built-in records, then every usable map file.
/// Files that are unreadable, damaged, of the other byte order or of an unknown version are
/// skipped with a message.
MapLoad nls_load_map(std::vector<std::byte>& image, const std::vector<MapFileInfo>& files,
                     bool report_progress);

/// Writes a map file holding the pair. An empty `name` takes the path's last component.
/// Returns 0, or -1 after printing the error.
int NLSsavemap(const nls_map& input, const nls_map& output, const std::string& path, STR name);

/// Describes the input map (`which` 0) or the output map of the pair `name` as a dynamic array.
int NLSdumpmap(STR name, int which, std::string& out);
/// Lists the maps of the segment in name order; -1 when no segment is attached.
int NLSlistmaps(std::string& out);

/// The checksum of a map pair as the map file records it.
std::int32_t map_checksum(const nls_map& input, const nls_map& output);

}  // namespace kestrune
