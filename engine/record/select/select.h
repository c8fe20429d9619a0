#pragma once
// Select lists: ordered lists of record ids that a select builds and READNEXT hands out one at a
// time. Ids are held in memory, separated by field marks, up to `SELBUF_MAX` bytes; beyond that a
// list moves into a spill file in the temporary directory ("select..."), where each id ends with a
// newline. A list can be incremental: it is refilled group by group from an open file while it is
// being read.
//
// The spill file: the key-layout header, if the list has one, then the ids, each followed by a
// newline. A reader also takes carriage return plus newline as one separator. An id may be
// followed, before its newline, by a value mark and a number, a subvalue mark and a second number
// (which may be -1), then a value mark and a third number (see `readnext`).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

struct FDESC;
struct MFILE;
class ScanState;

/// Where a list is in its life.
enum class ListState : std::int32_t { idle = 0, building = 1, active = 2, reading = 3 };

/// Kinds of `SELmake`.
namespace list_kind {
inline constexpr int memory = 0;             // in memory, spilling past `SELBUF_MAX`
inline constexpr int spilled = 1;            // a spill file from the start
inline constexpr int memory_read_write = 2;  // as memory, the spill file opened for reading too
inline constexpr int spilled_read_write = 3;
}  // namespace list_kind

/// A select list. `SELinit` clears it; it owns its memory buffer, spill file and header. The
/// destructor releases what the list holds, as `SELclose` does.
struct SELLIST {
  ListState state = ListState::idle;
  std::int32_t round = 0;  // incremental select: the `DBselgrplim` of the next refill
  std::int32_t part = 0;   // incremental select of a distributed file: the part being selected
  std::string spill_path;
  std::unique_ptr<MFILE> spill;  // the open spill file
  std::int64_t spill_read = 0;   // where the next id is read in the spill file
  std::int64_t spill_end = 0;    // the bytes written to it, `spill_pending` included
  std::string spill_pending;     // bytes written but not yet passed to the file
  std::string read_buffer;       // bytes of the spill file read ahead of `spill_read`
  std::size_t read_buffer_position = 0;
  std::shared_ptr<FDESC> incremental;  // the file of an incremental select
  std::optional<std::string> memory;   // the memory buffer, when the list has one
  std::size_t read_position = 0;       // the next byte to read in it
  bool spill_read_write = false;       // open the spill file for reading and writing
  bool keep_spill_file = false;        // closing leaves the spill file (cleared by `SELactivate`)
  bool keep_open = false;              // `readnext` leaves the list open at its end
  std::string header;                  // key-layout header of the query layer; written first
  std::array<std::int32_t, 3> aux{};   // kept for the list's users
  std::string aux_buffer;
  std::unique_ptr<ScanState> scan_state;  // an incremental select's scan between refills
  std::int32_t id_count = 0;              // ids in the list, as its select counted them

  SELLIST();
  ~SELLIST();
  SELLIST(const SELLIST&) = delete;
  SELLIST& operator=(const SELLIST&) = delete;

  /// Bytes held in the memory buffer.
  std::int32_t count() const { return memory ? static_cast<std::int32_t>(memory->size()) : 0; }
  bool has_spill_file() const { return spill != nullptr; }
};

/// The numbered lists 0 to 10 of the process.
inline constexpr int select_list_count = 11;
extern std::array<SELLIST, select_list_count> Select;
/// The round of an incremental select, -1 when none runs.
extern int DBselgrplim;
/// The position value that READNEXT left (the SYSTEM function reports it): -1 before an id.
extern int readnext_position;

/// The memory limit of a list: `SELBUF_MAX`, at least 1024 bytes (the configured default while
/// `SELBUF_MAX` is not set).
std::int64_t selbuf_limit();

/// Clears the descriptor (state idle) without releasing what it held.
int SELinit(SELLIST& list);
/// Makes a new list being built, of `list_kind`. An idle list keeps its header. Returns 0, or -1
/// after warning 10002 when the spill file cannot be created (the list is closed).
[[nodiscard]] int SELmake(SELLIST& list, int kind);
/// Adds one id; newlines inside it become field marks while the list has neither header nor
/// spill file. Fatal 20548 when a spill file is needed and cannot be made, 39415 when it cannot
/// be written. Returns 0.
int SELappend(SELLIST& list, STR id);
/// Appends every id of `source` to `dest`, which adds the id counts; `source` is read from its
/// read position and not closed. Stays in memory while the two sum to less than the limit.
int SELconcat(SELLIST& dest, SELLIST& source);
/// As `SELconcat` for the transaction layer: the memory path takes sums up to the limit, a
/// `dest` without memory gets a buffer, and `source` is not changed.
int SELconcat_alloc(SELLIST& dest, SELLIST& source);
/// Moves the list from `source` into `dest`; `source` ends idle and cleared.
void SELcpy(SELLIST& dest, SELLIST& source);
/// Finishes building and makes the list readable from its start; with a path, the list reads the
/// ids of that file instead. Returns 0, or -1 after warning 10008 when the file cannot be opened
/// for reading (the list is closed).
[[nodiscard]] int SELactivate(SELLIST& list, const std::optional<std::string>& path = std::nullopt);
/// Releases everything the list holds and clears it. A spill file is removed unless
/// `keep_spill_file` is set.
void SELclose(SELLIST& list);

/// The numbers that may follow an id (see the spill-file format above).
struct IdNumbers {
  std::int32_t first = 0;
  std::int32_t second = 0;
  std::int32_t third = 0;
};

/// The next id into `id`: status 0 when one was delivered, 1 at the end of the list (which then
/// closes unless `keep_open`). An incremental list is refilled from its file as it runs out.
[[nodiscard]] int readnext(SELLIST& list, std::string& id, IdNumbers& numbers);
[[nodiscard]] int readnext(SELLIST& list, std::string& id);

/// Writes every remaining id of the list, one a line, to the open descriptor `out`, adding the
/// number written to `count`; drains an incremental list. Returns 0, or -1 when the spill file
/// cannot be opened again.
[[nodiscard]] int sel_save(SELLIST& list, int out, std::int64_t& count);
/// Reads the ids of the open descriptor `in`, one a line, into a list being built, adding their
/// number to `count`. Returns 0.
int sel_write_ids(SELLIST& list, int in, std::int64_t& count);
/// Moves a memory list into a new spill file (whose path its callers hand to other programs).
/// Returns 0, or -1 after warning 10002 (the list stays in memory).
[[nodiscard]] int sel_from_buffer(SELLIST& list);
/// A new spill-file path, created exclusively with mode 0600 and left empty. Nothing when no name
/// can be had.
std::optional<std::string> sel_tempname();

/// The lists that are open, newest first.
const std::vector<SELLIST*>& sel_open_lists();
/// Closes every open list, at the end of the process.
void sel_close_all();

}  // namespace kestrune
