#pragma once
// What a look at a record's locks answers: which locks protect it and whose they are, as the
// lock manager and a remote host's lock service both give it.

#include <cstdint>

namespace kestrune {

/// The bits of the answer of `DBrecordlocked`.
namespace lock_state {
inline constexpr std::uint32_t file_mode = 0xF8000000;  // the FLOCKMODE of the file's lock
inline constexpr std::uint32_t file_mine = 0x10000;
inline constexpr std::uint32_t shared_lock = 0x1000;
inline constexpr std::uint32_t update_lock = 0x2000;
inline constexpr std::uint32_t record_mine = 0x1;
}  // namespace lock_state

/// Whether `DBrecordlocked` could place the record: `placed`, or why not. Any other value is the
/// file layer's own status for an id that its pre-read check refuses.
enum class RecordPlacing : int {
  placed = 3,
  no_part_number = 21,  // a distributed file's algorithm gives no part number for the id
  no_such_part = 37,    // ... or the number of a part the file lacks
  map_failed = 65,      // the id does not map to the file's character set
};
/// The number of `placing`, as a remote host's answer carries it.
constexpr int placing_number(RecordPlacing placing) { return static_cast<int>(placing); }

/// What `DBrecordlocked` answers: the locks that protect a record, and whose they are.
struct [[nodiscard]] RecordLockState {
  std::uint32_t locks = 0;  // the bits of `lock_state`; 0 when the record could not be placed
  int user = 0;             // the holder's user number, negated for a lock held for a remote user
  RecordPlacing placing = RecordPlacing::placed;
};

}  // namespace kestrune
