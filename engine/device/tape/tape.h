#pragma once
// Tape units 0 to 8 and the devices assigned to the process. ASSIGN (engine/command) binds a
// unit to a device of the account's &DEVICE& file; the tape verbs, the language's tape
// statements and T.DUMP and T.LOAD then work on the unit through the calls below. A unit of type
// T, C or D reaches its medium through os/tape/tape.h (the Linux tape driver, or a tape image for a
// regular file); a unit of type F is a disk file or block device written in blocks of a 12-byte
// header and the unit's block size of data (docs/file-formats.md, "Tape blocks on a disk").
//
// The calls leave their status in `tape_errno` (the codes of `tape_status`, or an OS error
// number) and return 0 or -1 as their contracts say. Each unit keeps its own position counters.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/str.h"
#include "nls/map.h"
#include "os/file.h"
#include "os/tape/tape.h"

namespace kestrune {

/// The statuses that the tape calls leave in `tape_errno`, beside OS error numbers.
namespace tape_status {
inline constexpr int no_block_size = 15;  // a type-F unit without a block size
inline constexpr int position = 22;       // a move past the start of a file
inline constexpr int unassigned = 800;
inline constexpr int file_mark = 801;
inline constexpr int bad_unit = 802;
inline constexpr int wrong_type = 803;
inline constexpr int not_at_beginning = 806;
inline constexpr int not_at_file_start = 808;
inline constexpr int no_more_data = 809;
inline constexpr int medium_changed = 810;
}  // namespace tape_status

extern int tape_errno;
/// The largest block written, and the read size of a unit whose block size is 0.
extern int MTbufsiz;
/// The map of tape devices whose record and ASSIGN name none; the NLS set-up of the process fills
/// it.
extern std::string NLSdefdevmap;

/// One device assigned to the process, in the chain headed by `DEVhead` (newest first).
struct device_entry {
  std::string name;        // the &DEVICE& record id under which it was found
  std::string lock_files;  // field 5, one path per value
  std::string path;        // field 2
  int unit = 0;            // tape unit or print channel
  bool tape = false;
  std::string map_name;
  /// The lock files that this assignment took, released with it and no others.
  bool locks_taken = false;
  /// An assigned print channel's output file.
  int fd = -1;
  std::unique_ptr<device_entry> next;
};
extern std::unique_ptr<device_entry> DEVhead;

/// Unlinks `entry` from the chain and hands it to the caller.
std::unique_ptr<device_entry> device_unlink(device_entry& entry);

/// Access bits of a unit.
namespace tape_access {
inline constexpr int read = 1, write = 2, either = 3;
}

struct TapeUnit {
  device_entry* device = nullptr;  // null when the unit is not assigned
  std::unique_ptr<os::Tape> tape;  // types T, C and D
  int fd = -1;                     // type F
  bool disk_is_file = true;        // type F on a regular file (not a block device)
  std::int64_t offset = 0;         // type F: the byte position
  int access = 0;                  // what the device is open for now: tape_access bits
  bool writable = false;           // the device could be opened for writing
  bool mark_pending = false;       // blocks were written that no file mark has closed yet
  std::int32_t block_size = 0;     // 0: MTbufsiz
  char type = 'T';                 // T, C, D, F or S
  char subtype = ' ';              // of a type-D unit: T or C
  char mode = 'L';                 // A: write anywhere, E: at the start of a file, L: at the beginning
  int reel = 1;
  int label_type = 0;  // 0 or 4 none, 1 short, other long
  bool label_written = false;
  std::string text1, text2;  // the label's first and second texts
  std::string device_text;   // &DEVICE& field 6
  bool setting_14 = true, setting_15 = true;
  /// The device's character-set maps (both null without NLS or with the map NONE): the output map
  /// turns the texts of labels and dumped records into the tape's characters, the input map
  /// brings what is read back.
  MapPair map;
  // The position: blocks since the last file mark, marks passed since the rewind, and the
  // blocks of the file before.
  std::int64_t records = 0, files = 0, previous_records = 0;

  bool is_tape() const { return type == 'T' || (type == 'D' && subtype == 'T'); }
  bool is_cartridge() const { return type == 'C' || (type == 'D' && subtype == 'C'); }
  std::int32_t read_size() const { return block_size > 0 ? block_size : MTbufsiz; }
};
extern std::array<TapeUnit, 9> MTfile;

/// The unit of a unit argument n: n mod 10. Null, with `tape_errno` 802, for a negative n or
/// unit 9.
TapeUnit* tape_unit_of(int n);

/// Opens the device at `path` for unit `unit`, whose type and block size are set: for reading,
/// and for writing too where the device allows (message 15201 when it cannot be opened). Type F
/// checks the block size against the device (message 15203). False after its message.
[[nodiscard]] bool MTopen(TapeUnit& unit, const std::string& path);
/// Sets a drive or image up for `unit`: its status is asked for (a drive that is loading has ten
/// seconds) and its block size set. False after its message, with nothing left open.
[[nodiscard]] bool MTsetup(TapeUnit& unit, std::unique_ptr<os::Tape> tape);
/// Closes the unit's device and forgets it.
void MTclose(TapeUnit& unit);

/// Checks the unit and makes it ready for `access`; stores the conversion mode (the hundreds
/// digit) in `mode`. 0 or -1.
[[nodiscard]] int MTunit_open(int n, int& mode, int access);
[[nodiscard]] int MTunit_ready(int n);
/// Reads one block; status 0, or -1 with `tape_errno` (801 a file mark, 809 no more data).
std::string MTread(int n, int& status);
/// Writes one block. A block longer than the unit's largest fails with EMSGSIZE, writing nothing.
[[nodiscard]] int MTwrite(int n, STR data);
[[nodiscard]] int MTwrite_filemark(int n);
[[nodiscard]] int MTskip_file(int n);
[[nodiscard]] int MTskip_records(int n, int count);
[[nodiscard]] int MTbackspace(int n, int count);
[[nodiscard]] int MTbackspace_file(int n);
[[nodiscard]] int MTrewind(int n);
[[nodiscard]] int MTunload(int n);

/// The label block of `unit` as it would be written now.
std::string tape_label(const TapeUnit& unit, STR text1, STR text2, int label_type);
[[nodiscard]] int MTwrite_label(int n, STR text1, STR text2, int label_type);

struct TapeLabelRead {
  std::string text, time, date;
  std::int32_t block_size = 0;
  int reel = 0;
};
/// 0 a label was read, 1 no label (the position is put back), -1 a read error.
[[nodiscard]] int MTread_label(int n, TapeLabelRead& label);
/// The reel, block size, texts and time of a label block (one that begins with 0xFF 'L').
void tape_label_parse(STR block, TapeLabelRead& label);
/// The bytes in which a cartridge's label is read and written.
inline constexpr std::int32_t cartridge_label_size = 512;
/// Whether the unit's labels lie in blocks of 512 bytes: a cartridge's always, a type-D
/// cartridge's when the configuration's tape-label switch is on.
bool labels_in_512(const TapeUnit& unit);
/// Takes a label's block size `size` on unit `n`, whose label block was just read at the unit's
/// own size: a disk file moves back over what that read took and over the label again at
/// `size`, to the first block after it; a cartridge, whose labels are read in 512 bytes, reads
/// and drops the rest of the label block. False when a move failed; the unit's block size is
/// `size` either way.
bool MTtake_label_block_size(int n, std::int32_t size);

/// Whether text on the unit is mapped: NLS is on and the unit has a map.
bool tape_mapped(const TapeUnit& unit);
/// `text` through the unit's output map (`to_tape`) or input map, delimiters kept; `unmapped`
/// is set when a character had no form on the other side and was replaced.
std::string tape_map_text(const TapeUnit& unit, STR text, bool to_tape, bool& unmapped);

/// Releases every unit (tests and the end of the process).
void tape_units_reset();

}  // namespace kestrune
