#pragma once
// Character-set maps. A map is a trie of 16-bit cells that turns byte sequences of one side into
// byte sequences of the other; maps come in pairs, the input map (external to internal text) and
// the output map (internal to external). The bytes of a map are the same in the NLS segment, in
// map files and in memory, so `nls_map` is read in place wherever it lies.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

static_assert(std::endian::native == std::endian::little, "maps and map files are little-endian");

/// How a map's cells relate to its external side.
enum class MapKind : std::int32_t {
  table = 0,
  utf8 = 1,
  two_byte_big = 2,
  two_byte_little = 4,
};

namespace map_flag {
inline constexpr std::int32_t kind_bits = 0x7;
inline constexpr std::int32_t has_shifts = 0x80;
inline constexpr std::int32_t multi_byte_output = 0x100;
inline constexpr std::int32_t wide_characters = 0x200;
}  // namespace map_flag

namespace cell {
inline constexpr std::uint16_t none = 0xFFFF;       // no mapping
inline constexpr std::uint16_t next_page = 0xFF00;  // a root cell: look in the next page
inline constexpr std::uint32_t page_size = 0xFF00;  // cells in one page
}  // namespace cell

/// One of a map's two shift entries: the bytes that switch to another map.
struct ShiftEntry {
  unsigned char sequence[4];  // NUL-padded; emitted up to its first NUL
  std::int32_t name_length;
  char name[32];
  std::int32_t target;  // offset of the target map in the NLS segment; 0 while unresolved
};
static_assert(sizeof(ShiftEntry) == 44);

/// The header of a map; its `cells` 16-bit cells follow it directly.
struct nls_map {
  std::int32_t cells;
  std::int32_t flags;
  std::int32_t algorithmic;  // 0 none, 1 the four-byte ranges of GB 18030
  std::int32_t replacement;  // (display width << 4) | length
  unsigned char replacement_bytes[8];
  ShiftEntry shift[2];

  const std::uint16_t* cell_data() const { return reinterpret_cast<const std::uint16_t*>(this + 1); }
  std::uint16_t at(std::uint32_t index) const { return cell_data()[index]; }
  MapKind kind() const { return static_cast<MapKind>(flags & map_flag::kind_bits); }
  bool has_shifts() const { return (flags & map_flag::has_shifts) != 0; }
  int replacement_width() const { return (replacement >> 4) & 0xF; }
  STR replacement_text() const {
    return STR(reinterpret_cast<const char*>(replacement_bytes), std::min<std::size_t>(replacement & 0xF, 8));
  }
  /// An output map produces external text; its replacement has a display width.
  bool is_output() const { return replacement_width() != 0; }
  /// The bytes the map occupies: header and cells.
  std::size_t byte_size() const { return sizeof(nls_map) + 2 * static_cast<std::size_t>(cells); }
};
static_assert(sizeof(nls_map) == 112);

/// A map under construction or owned by its holder: the header and cells in one block.
class MapBuffer {
 public:
  MapBuffer() = default;
  /// A copy of the map's bytes.
  explicit MapBuffer(const nls_map& map);

  bool empty() const { return words_.empty(); }
  /// The map's size in bytes, 0 before the first entry.
  std::size_t size() const { return empty() ? 0 : map().byte_size(); }
  const nls_map& map() const { return *reinterpret_cast<const nls_map*>(words_.data()); }
  nls_map& map() { return *reinterpret_cast<nls_map*>(words_.data()); }
  std::uint16_t* cells() { return reinterpret_cast<std::uint16_t*>(&map() + 1); }
  /// Makes room for `count` cells in all; new cells hold `fill`.
  void resize_cells(std::uint32_t count, std::uint16_t fill);

 private:
  std::vector<std::uint32_t> words_;
};

/// What a map entry is.
enum class EntryType {
  plain = 0,
  compose = 1,  // a prefix after which four hexadecimal digits give a code point
  shift = 5,    // a shift sequence; the output is the target map's name
};

/// Adds one entry to the map in `handle`, starting a new map when it is empty. `input` and, except
/// for a shift, `output` are hexadecimal texts of an even number of digits, at most 16; an empty
/// input sets the replacement. Returns 0, or -1 after printing why on the standard error stream.
int NLSaddmap(MapBuffer& handle, STR input, STR output, int width, EntryType type);
/// Sets a new map's flags (its kind and the shift and width bits) and algorithmic kind.
void set_map_kind(MapBuffer& handle, std::int32_t flags, std::int32_t algorithmic);

/// A map pair as found by name. The maps lie in the NLS segment or in the process's cache of the
/// built-in pairs, and stay valid for the life of the process.
struct MapPair {
  const nls_map* input = nullptr;
  const nls_map* output = nullptr;
  int checksum = 0;
};

/// Looks a map pair up by name: `NONE` gives two null maps; then the NLS segment's records, then
/// the built-in pairs `UNICODE`, `CODEUNI` and `UTF8`. Returns 0, or -1 when the name is unknown
/// or its record is unusable.
int NLSfindmap(STR name, MapPair& pair);

/// The built-in pair of that name, built once per process; null for any other name.
const MapPair* builtin_map(STR name);

/// True for a map that cannot change while the process lives: one of the NLS segment or a built-in.
bool map_is_fixed(const nls_map* map);

/// Resolves a shift entry's target offset; null while unresolved or without a segment.
const nls_map* shift_target(const ShiftEntry& entry);

}  // namespace kestrune
