// Tape units: blocks, file marks, moves, labels and the volume change of disk units.

#include "device/tape/tape.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/time/dates.h"
#include "conv/codes/conversion.h"
#include "device/input.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/files/status.h"
#include "os/tape/tape.h"
#include "platform/segments/system_segment.h"

namespace kestrune {

int tape_errno = 0;
int MTbufsiz = 8192;
std::string NLSdefdevmap;
std::unique_ptr<device_entry> DEVhead;
std::array<TapeUnit, 9> MTfile;

std::unique_ptr<device_entry> device_unlink(device_entry& entry) {
  for (std::unique_ptr<device_entry>* link = &DEVhead; *link; link = &(*link)->next)
    if (link->get() == &entry) {
      std::unique_ptr<device_entry> taken = std::move(*link);
      *link = std::move(taken->next);
      return taken;
    }
  return nullptr;
}

namespace {

constexpr std::size_t disk_header = 12;
constexpr char data_header[disk_header + 1] = "    \xF6\xF6\xF6\xF6\xF6\xF6\xF6\xF6";
constexpr char mark_header[disk_header + 1] = "EOF\xFF\xF6\xF6\xF6\xF6\xF6\xF6\xF6\xF6";

// Bytes as an EBCDIC tape holds them, indexed by the byte to write.
constexpr std::array<std::uint8_t, 256> to_ebcdic = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x25, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x3A, 0x3C, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x1C, 0x1D, 0x1E, 0x1F,
    0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x80, 0xE0, 0x90, 0x5F, 0x6D,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x6A, 0xD0, 0xA1, 0x07,
    0x04, 0x06, 0x08, 0x09, 0x0A, 0x13, 0x14, 0x15, 0x17, 0x1A, 0x1B, 0x20, 0x21, 0x22, 0x23, 0x24,
    0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x30, 0x31, 0x33, 0x34, 0x35, 0x36, 0x38, 0x39, 0x3B, 0x3E, 0x41,
    0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4F, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56,
    0x57, 0x58, 0x59, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x70, 0x71, 0x72, 0x73, 0x74,
    0x75, 0x76, 0x77, 0x78, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0xA0, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8,
    0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xDA, 0xDB, 0xDC,
    0xDD, 0xDE, 0xDF, 0xE1, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

constexpr std::array<std::uint8_t, 256> from_ebcdic = [] {
  std::array<std::uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[to_ebcdic[i]] = static_cast<std::uint8_t>(i);
  return table;
}();

namespace conversion {
constexpr int ebcdic = 1, flip = 2;
}

void convert_out(std::string& bytes, int mode) {
  if (!(mode & (conversion::ebcdic | conversion::flip))) return;
  for (char& ch : bytes) {
    auto b = static_cast<std::uint8_t>(ch);
    if (mode & conversion::ebcdic) b = to_ebcdic[b];
    if (mode & conversion::flip) b ^= 0x80;
    ch = static_cast<char>(b);
  }
}

void convert_in(std::string& bytes, int mode) {
  if (!(mode & (conversion::ebcdic | conversion::flip))) return;
  for (char& ch : bytes) {
    auto b = static_cast<std::uint8_t>(ch);
    if (mode & conversion::flip) b ^= 0x80;
    if (mode & conversion::ebcdic) b = from_ebcdic[b];
    ch = static_cast<char>(b);
  }
}

void count_mark(TapeUnit& unit) {
  unit.previous_records = unit.records;
  unit.records = 0;
  ++unit.files;
}

void clear_position(TapeUnit& unit) { unit.records = unit.files = unit.previous_records = 0; }

int fail(int status) {
  tape_errno = status;
  return -1;
}

// Writes one file mark on a drive's tape; no mark is pending afterwards.
int write_drive_mark(TapeUnit& unit) {
  unit.mark_pending = false;
  const os::Result r = unit.tape->write_file_marks(1);
  if (!r.ok()) {
    warning(msg::tape_mark_not_written, r.error);
    return fail(r.error);
  }
  count_mark(unit);
  return 0;
}

// Writes the file mark that ends what was written, before the tape is read, rewound or
// unloaded: reading on without one would find no end, and a rewind would leave it unclosed.
int close_written(TapeUnit& unit) { return unit.mark_pending ? write_drive_mark(unit) : 0; }

// The medium of a drive that reports its door open, or that went off line, was changed.
bool medium_changed(TapeUnit& unit) {
  os::TapeStatus status;
  if (!unit.tape->status(status).ok()) return false;
  return status.door_open || !status.online;
}

std::string block_of(STR data, std::size_t size) {
  std::string block(data);
  if (block.size() < size) block.resize(size, '\0');
  return block;
}

// Disk units.

bool open_disk(TapeUnit& unit, const std::string& path) {
  os::Result r = os::open_file(path, {.access = os::Access::read_write});
  unit.writable = r.ok();
  if (!r.ok()) r = os::open_file(path, {.access = os::Access::read});
  if (!r.ok()) {
    warning(msg::device_busy, path, os::error_text(r.error));
    return false;
  }
  unit.fd = static_cast<int>(r.value);
  os::Status status;
  if (os::status_of(unit.fd, status).ok() && (status.mode & os::type_mask) == os::type_block) {
    unit.disk_is_file = false;
    const os::Result sector = os::block_sector_size(unit.fd);
    if (!sector.ok()) {
      warning(msg::tape_disk_geometry, sector.error);
      MTclose(unit);
      return false;
    }
    if (sector.value > 0 && (unit.block_size + static_cast<std::int64_t>(disk_header)) % sector.value != 0) {
      warning(msg::tape_disk_sector_size, static_cast<std::int32_t>(sector.value));
      MTclose(unit);
      return false;
    }
  } else {
    unit.disk_is_file = true;
  }
  return true;
}

bool end_of_volume_error(int error) { return error == ENOSPC || error == EFBIG || error == ENXIO; }

std::int64_t disk_block(const TapeUnit& unit) {
  return unit.block_size + static_cast<std::int64_t>(disk_header);
}

// The end of a volume of a disk unit: the operator mounts the next one. With labels its label
// is read (`reading`) or written before the work goes on. Quitting ends the command.
void change_volume(TapeUnit& unit, int n, bool reading) {
  ++unit.reel;
  const std::string path = unit.device ? unit.device->path : std::string();
  MTclose(unit);
  warning(msg::tape_volume_ended);
  const bool labelled = unit.label_type != 0 && unit.label_type != 4;
  for (;;) {
    printmsg(msg::tape_volume_prompt);
    std::string answer(input(':', 80, 0));
    const char c =
        answer.empty() ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(answer[0])));
    if (c == 'Q') fatal_error(unwind_code::normal_end);
    if (c != 'C' && c != 'O') {
      warning(msg::tape_volume_answer_bad);
      continue;
    }
    if (!open_disk(unit, path)) {
      warning(msg::tape_volume_not_opened);
      continue;
    }
    unit.offset = 0;
    unit.access = reading ? tape_access::read : tape_access::write;
    if (!labelled) return;
    if (!reading) {
      unit.label_written = false;
      if (MTwrite_label(n, unit.text1, unit.text2, unit.label_type) == 0) return;
      warning(msg::tape_volume_label_not_written);
    } else {
      TapeLabelRead label;
      const int found = MTread_label(n, label);
      if (found < 0) {
        warning(msg::tape_volume_label_unreadable);
      } else if (found == 1) {
        if (c == 'O') return;
        warning(msg::tape_volume_no_label);
      } else if (label.reel != unit.reel) {
        if (c == 'O') {
          unit.reel = label.reel;
          return;
        }
        warning(msg::tape_volume_wrong_reel);
      } else {
        return;
      }
    }
    MTclose(unit);
  }
}

std::string disk_read(TapeUnit& unit, int n, int mode, int& status) {
  if (unit.block_size <= 0) {
    fail(tape_status::no_block_size);
    return {};
  }
  for (;;) {
    std::string block(static_cast<std::size_t>(disk_block(unit)), '\0');
    const os::Result r = os::read_at(unit.fd, block, unit.offset);
    const bool whole = r.ok() && r.value == disk_block(unit);
    if (!whole && unit.disk_is_file && r.ok() && r.value == 0) {
      fail(tape_status::no_more_data);
      return {};
    }
    if (!whole && !unit.disk_is_file && (r.ok() || r.error == ENXIO)) {
      change_volume(unit, n, true);
      continue;
    }
    const bool mark = whole && std::memcmp(block.data(), mark_header, disk_header) == 0;
    if (!whole || (!mark && std::memcmp(block.data(), data_header, disk_header) != 0)) {
      const int error = r.ok() ? EIO : r.error;
      warning(msg::tape_file_read_error, unit.offset, error);
      fail(error);
      return {};
    }
    unit.offset += disk_block(unit);
    if (mark) {
      unit.reel = 1;
      count_mark(unit);
      fail(tape_status::file_mark);
      return {};
    }
    ++unit.records;
    status = 0;
    block.erase(0, disk_header);
    convert_in(block, mode);
    return block;
  }
}

int disk_write_block(TapeUnit& unit, int n, const std::string& block) {
  for (;;) {
    const os::Result r = os::write_at(unit.fd, block, unit.offset);
    if (r.ok()) {
      unit.offset += static_cast<std::int64_t>(block.size());
      return 0;
    }
    if (!end_of_volume_error(r.error)) {
      warning(msg::tape_write_error, r.error);
      return fail(r.error);
    }
    change_volume(unit, n, false);
  }
}

int disk_write(TapeUnit& unit, int n, int mode, STR data) {
  if (unit.block_size <= 0) return fail(tape_status::no_block_size);
  const bool labelled = unit.label_type != 0 && unit.label_type != 4;
  if (!unit.label_written && labelled) {
    unit.reel = 1;
    if (MTwrite_label(n, unit.text1, unit.text2, unit.label_type) != 0) {
      warning(msg::tape_label_not_written);
      return -1;
    }
  }
  const auto size = static_cast<std::size_t>(unit.block_size);
  std::string block;
  if (data.size() >= disk_header && std::memcmp(data.data(), mark_header, disk_header) == 0) {
    block = block_of(data.substr(0, disk_header + size), disk_header + size);
  } else {
    if (data.size() > std::min(size, static_cast<std::size_t>(MTbufsiz))) return fail(EMSGSIZE);
    std::string payload(data);
    convert_out(payload, mode);
    block = data_header + block_of(payload, size);
  }
  if (disk_write_block(unit, n, block) != 0) return -1;
  if (block.compare(0, disk_header, mark_header) != 0) ++unit.records;
  return 0;
}

std::string two_digits(int n, bool hex) {
  char text[8];
  std::snprintf(text, sizeof text, hex ? "%02X" : "%02d", n & 0xFF);
  return text;
}

std::string fixed(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

}  // namespace

TapeUnit* tape_unit_of(int n) {
  if (n < 0 || n % 10 == 9) {
    tape_errno = tape_status::bad_unit;
    return nullptr;
  }
  return &MTfile[static_cast<std::size_t>(n % 10)];
}

bool MTopen(TapeUnit& unit, const std::string& path) {
  MTclose(unit);
  clear_position(unit);
  unit.mark_pending = false;
  unit.access = tape_access::read;
  if (unit.type == 'F') return open_disk(unit, path);
  os::Result r;
  std::unique_ptr<os::Tape> tape = os::open_tape(path, os::Access::read_write, r);
  unit.writable = r.ok();
  if (!r.ok() && (r.error == EACCES || r.error == EROFS || r.error == EPERM))
    tape = os::open_tape(path, os::Access::read, r);
  if (!r.ok()) {
    warning(msg::device_busy, path, os::error_text(r.error));
    return false;
  }
  return MTsetup(unit, std::move(tape));
}

bool MTsetup(TapeUnit& unit, std::unique_ptr<os::Tape> tape) {
  unit.tape = std::move(tape);
  clear_position(unit);
  unit.mark_pending = false;
  unit.access = tape_access::read;
  // A drive that is still loading its medium answers within ten seconds.
  os::TapeStatus status;
  os::Result asked = unit.tape->status(status);
  for (int tries = 0; !asked.ok() && tries < 10; ++tries) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    asked = unit.tape->status(status);
  }
  if (!asked.ok()) {
    warning(msg::tape_drive_info_failed, asked.error);
    MTclose(unit);
    return false;
  }
  if (const os::Result set = unit.tape->set_block_size(unit.block_size); !set.ok()) {
    warning(msg::tape_block_size_refused, set.error);
    MTclose(unit);
    return false;
  }
  return true;
}

void MTclose(TapeUnit& unit) {
  unit.tape.reset();
  if (unit.fd >= 0) (void)os::close_file(unit.fd);
  unit.fd = -1;
  unit.access = 0;
}

int MTunit_open(int n, int& mode, int access) {
  tape_errno = 0;
  TapeUnit* unit = tape_unit_of(n);
  if (!unit) return -1;
  if (!unit->device) return fail(tape_status::unassigned);
  mode = (n / 100) % 10;
  if (unit->type == 'S' || (unit->type != 'F' && !unit->tape) || (unit->type == 'F' && unit->fd < 0))
    return fail(tape_status::wrong_type);
  const bool writing = access & tape_access::write;
  // Blocks written and not yet closed get their mark before the tape is read.
  if (!writing && unit->type != 'F' && close_written(*unit) != 0) return -1;
  if (unit->access & access) return 0;
  if (unit->type == 'F') {
    if (writing) unit->label_written = false;
  } else if (writing) {
    if (unit->is_tape() && unit->mode != 'A') {
      if (unit->mode == 'E' && unit->records != 0) return fail(tape_status::not_at_file_start);
      if (unit->mode != 'E' && (unit->files != 0 || unit->records != 0))
        return fail(tape_status::not_at_beginning);
    }
  }
  if (writing && !unit->writable) return fail(EACCES);
  unit->access = writing ? tape_access::write | tape_access::read : tape_access::read;
  return 0;
}

int MTunit_ready(int n) {
  int mode = 0;
  return MTunit_open(n, mode, tape_access::either);
}

std::string MTread(int n, int& status) {
  status = -1;
  int mode = 0;
  if (MTunit_open(n, mode, tape_access::read) != 0) return {};
  TapeUnit& unit = MTfile[static_cast<std::size_t>(n % 10)];
  if (unit.type == 'F') return disk_read(unit, n, mode, status);
  std::string block(static_cast<std::size_t>(unit.read_size()), '\0');
  os::TapeEntry entry = os::TapeEntry::block;
  const os::Result r = unit.tape->read_block(block, entry);
  if (!r.ok()) {
    if (r.error == ENOMEM) {
      // The drive has passed the block it could not hand over: it counts, or a move back by
      // records would land one block short.
      ++unit.records;
      warning(msg::tape_block_too_long, unit.read_size());
    } else if (medium_changed(unit)) {
      fail(tape_status::medium_changed);
      return {};
    } else {
      warning(msg::tape_read_error, unit.files, unit.records, r.error);
    }
    fail(r.error);
    return {};
  }
  if (entry == os::TapeEntry::file_mark) {
    count_mark(unit);
    fail(tape_status::file_mark);
    return {};
  }
  if (entry == os::TapeEntry::end_of_data) {
    fail(tape_status::no_more_data);
    return {};
  }
  block.resize(static_cast<std::size_t>(r.value));
  ++unit.records;
  status = 0;
  convert_in(block, mode);
  if (mode == 2 && !block.empty() && block.size() % 2 == 0 && static_cast<std::uint8_t>(block.back()) == 0x80)
    block.pop_back();
  return block;
}

int MTwrite(int n, STR data) {
  int mode = 0;
  if (MTunit_open(n, mode, tape_access::write) != 0) return -1;
  TapeUnit& unit = MTfile[static_cast<std::size_t>(n % 10)];
  if (unit.type == 'F') return disk_write(unit, n, mode, data);
  const std::size_t limit =
      std::min<std::size_t>(static_cast<std::size_t>(MTbufsiz), static_cast<std::size_t>(unit.read_size()));
  // A block that does not fit is refused whole: writing part of it would lose the rest unseen.
  if (data.size() > limit) return fail(EMSGSIZE);
  std::string block(data);
  convert_out(block, mode);
  block.resize(std::max<std::size_t>({block.size(), static_cast<std::size_t>(unit.block_size), 16}), '\0');
  const os::Result r = unit.tape->write_block(block);
  if (!r.ok()) {
    // A full medium has no room for a closing mark either.
    if (r.error == ENOSPC) unit.mark_pending = false;
    if (r.error == ENOSPC)
      warning(msg::tape_end_of_medium);
    else
      warning(msg::tape_write_error, r.error);
    return fail(r.error);
  }
  ++unit.records;
  unit.mark_pending = true;
  return 0;
}

int MTwrite_filemark(int n) {
  int mode = 0;
  if (MTunit_open(n, mode, tape_access::write) != 0) return -1;
  TapeUnit& unit = MTfile[static_cast<std::size_t>(n % 10)];
  if (unit.type == 'F') {
    // Two marks end the data; the position stays between them, so the next write replaces the
    // second.
    if (MTwrite(n, STR(mark_header, disk_header)) != 0) return -1;
    const int second = MTwrite(n, STR(mark_header, disk_header));
    unit.label_written = false;
    if (second == 0) {
      unit.offset -= disk_block(unit);
      unit.reel = 1;
    }
    count_mark(unit);
    return second;
  }
  return write_drive_mark(unit);
}

int MTskip_file(int n) {
  const TapeUnit* unit = tape_unit_of(n);
  if (unit && unit->type == 'F' && unit->block_size <= 0) return fail(tape_status::no_block_size);
  for (;;) {
    int status = 0;
    (void)MTread(n, status);
    if (status != 0) return tape_errno == tape_status::file_mark ? 0 : -1;
  }
}

int MTskip_records(int n, int count) {
  for (int i = 0; i < count; ++i) {
    int status = 0;
    (void)MTread(n, status);
    if (status != 0) {
      if (tape_errno == tape_status::file_mark) tape_errno = EINVAL;
      return -1;
    }
  }
  return 0;
}

namespace {

// Rewinds or unloads a drive's tape by `move`, after what was written is closed; the unit reads
// from the start afterwards. 0, or 1 with `tape_errno` set.
int back_to_start(TapeUnit& unit, os::Result (os::Tape::*move)(), const Message& failed) {
  if (close_written(unit) != 0) return 1;
  const os::Result r = (unit.tape.get()->*move)();
  if (!r.ok()) {
    warning(failed, r.error);
    tape_errno = r.error;
    return 1;
  }
  unit.access = tape_access::read;
  clear_position(unit);
  return 0;
}

}  // namespace

int MTrewind(int n) {
  int mode = 0;
  if (MTunit_open(n, mode, tape_access::either) != 0) return -1;
  TapeUnit& unit = MTfile[static_cast<std::size_t>(n % 10)];
  if (unit.type == 'F') {
    unit.offset = 0;
    clear_position(unit);
    return 0;
  }
  return back_to_start(unit, &os::Tape::rewind, msg::tape_rewind_error);
}

int MTunload(int n) {
  int mode = 0;
  if (MTunit_open(n, mode, tape_access::either) != 0) return -1;
  TapeUnit& unit = MTfile[static_cast<std::size_t>(n % 10)];
  if (unit.type == 'F') return 0;
  return back_to_start(unit, &os::Tape::unload, msg::tape_unload_error);
}

namespace {

// Puts a tape at block `records` of file `files` from its beginning.
int position_tape(TapeUnit& unit, std::int64_t files, std::int64_t records) {
  unit.mark_pending = false;
  os::Result r = unit.tape->rewind();
  if (r.ok()) r = unit.tape->space_files(static_cast<int>(files));
  if (r.ok()) r = unit.tape->space_records(static_cast<int>(records));
  if (!r.ok()) return fail(r.error);
  unit.files = files;
  unit.records = records;
  return 0;
}

bool disk_mark_at(TapeUnit& unit, std::int64_t offset) {
  char header[disk_header];
  const os::Result r = os::read_at(unit.fd, std::span<char>(header, disk_header), offset);
  return r.ok() && r.value == static_cast<std::int64_t>(disk_header) &&
         std::memcmp(header, mark_header, disk_header) == 0;
}

}  // namespace

int MTbackspace(int n, int count) {
  int mode = 0;
  if (MTunit_open(n, mode, tape_access::either) != 0) return -1;
  TapeUnit& unit = MTfile[static_cast<std::size_t>(n % 10)];
  if (unit.type == 'F') {
    if (unit.block_size <= 0) return fail(tape_status::no_block_size);
    for (int i = 0; i < count; ++i) {
      if (unit.offset < disk_block(unit)) return fail(tape_status::position);
      const bool mark = disk_mark_at(unit, unit.offset - disk_block(unit));
      if (mark && i > 0) {
        unit.offset -= disk_block(unit);
        return fail(tape_status::position);
      }
      unit.offset -= disk_block(unit);
      if (unit.records > 0) --unit.records;
    }
    return 0;
  }
  if (unit.files == 0 && unit.records == 0) return fail(tape_status::position);
  std::int64_t files = unit.files;
  std::int64_t target = unit.records - count;
  const bool into_previous = target < 0;
  if (into_previous) {
    target = files > 0 ? unit.previous_records : 0;
    files = std::max<std::int64_t>(files - 1, 0);
  }
  if (position_tape(unit, files, target) != 0) return -1;
  if (into_previous) return fail(tape_status::position);
  return 0;
}

int MTbackspace_file(int n) {
  int mode = 0;
  if (MTunit_open(n, mode, tape_access::either) != 0) return -1;
  TapeUnit& unit = MTfile[static_cast<std::size_t>(n % 10)];
  if (unit.type == 'F') {
    if (unit.block_size <= 0) return fail(tape_status::no_block_size);
    // Back to the end of the file before: in front of its mark, as on a tape. The mark just
    // passed, when the move starts behind one, is stepped over.
    bool first = true;
    while (unit.offset >= disk_block(unit)) {
      const bool mark = disk_mark_at(unit, unit.offset - disk_block(unit));
      unit.offset -= disk_block(unit);
      if (mark && !first) return 0;
      first = false;
    }
    return 0;
  }
  if (unit.files == 0) return fail(tape_status::position);
  const std::int64_t previous = unit.previous_records;
  if (position_tape(unit, unit.files - 1, 0) != 0) return -1;
  // The end of the file before: its last block, in front of its mark.
  const os::Result r = unit.tape->space_records(static_cast<int>(previous));
  if (!r.ok()) return fail(r.error);
  unit.records = previous;
  return 0;
}

bool tape_mapped(const TapeUnit& unit) {
  return NLSon != 0 && (unit.map.output != nullptr || unit.map.input != nullptr);
}

std::string tape_map_text(const TapeUnit& unit, STR text, bool to_tape, bool& unmapped) {
  unmapped = false;
  const nls_map* map = to_tape ? unit.map.output : unit.map.input;
  if (NLSon == 0 || !map) return std::string(text);
  std::string out;
  unmapped = NLSSTRmap(text, map, map_mode::keep_marks, out) != map_ok;
  return out;
}

namespace {

// The bytes of the character that begins with `lead`, by its UTF-8 lead byte.
std::size_t character_length(unsigned char lead) {
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  return 1;
}

// A label text in at most `room` bytes of the tape's characters: with a map, one character at a
// time, never cut through, and one warning for all the characters that the map cannot take.
std::string label_text(const TapeUnit& unit, STR text, std::size_t room, bool& warned) {
  if (NLSon == 0 || !unit.map.output) return std::string(text.substr(0, room));
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length =
        std::min(character_length(static_cast<unsigned char>(text[at])), text.size() - at);
    bool unmapped = false;
    const std::string mapped = tape_map_text(unit, text.substr(at, length), true, unmapped);
    if (out.size() + mapped.size() > room) break;
    if (unmapped && !warned) {
      warning(msg::tape_text_unmappable);
      warned = true;
    }
    out += mapped;
    at += length;
  }
  return out;
}

}  // namespace

std::string tape_label(const TapeUnit& unit, STR text1, STR text2, int label_type) {
  const std::string time = fixed(oconv(std::to_string(now()), "MTS").text, 8);
  const std::string date = fixed(oconv(std::to_string(today()), "D").text, 11);
  std::string label =
      "\xFF"
      "L";
  bool warned = false;
  if (label_type == 1) {
    label += label_text(unit, text2, 44, warned);
    label += '\xFD';
    label += time + date + '\xFE' + two_digits(unit.reel, false) + '\xFE';
    char size[16];
    std::snprintf(size, sizeof size, "%05d", static_cast<int>(unit.block_size) % 100000);
    label += size;
    label += "\xFE\xFF";
    label.resize(78, ' ');
    return label;
  }
  char size[16];
  std::snprintf(size, sizeof size, " %04X ", static_cast<unsigned>(unit.block_size) & 0xFFFF);
  label += size;
  label += time + date + ' ';
  constexpr std::size_t text_room = 77 - 28;
  std::string texts = label_text(unit, text1, 47, warned);
  if (!texts.empty()) texts += ' ';
  texts += label_text(unit, text2, text_room - texts.size(), warned);
  label += texts;
  label.resize(77, ' ');
  label += '\xFE';
  label += two_digits(unit.reel, true);
  return label;
}

bool labels_in_512(const TapeUnit& unit) {
  if (unit.type == 'C') return true;
  return unit.type == 'D' && unit.subtype == 'C' && DBshmseg && DBshmseg->config.tape_label != 0;
}

int MTwrite_label(int n, STR text1, STR text2, int label_type) {
  TapeUnit* unit = tape_unit_of(n);
  if (!unit) return -1;
  const std::string label = tape_label(*unit, text1, text2, label_type);
  unit->label_written = true;
  const std::int32_t block_size = unit->block_size;
  if (unit->type == 'D' && labels_in_512(*unit))
    unit->block_size = cartridge_label_size;
  else if (unit->type != 'F')
    unit->block_size = static_cast<std::int32_t>(label.size());
  const int result = MTwrite(n, label);
  unit->block_size = block_size;
  if (result == 0) {
    std::string shown = label;
    for (char& ch : shown)
      if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7E) ch = '.';
    printmsg(msg::tape_label_written, shown);
  }
  return result;
}

namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::int32_t number_in(STR text, int base) {
  std::int32_t value = 0;
  for (char ch : text) {
    const int digit = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                      : base == 16 && std::isxdigit(static_cast<unsigned char>(ch))
                          ? std::toupper(static_cast<unsigned char>(ch)) - 'A' + 10
                          : -1;
    if (digit < 0) break;
    value = value * base + digit;
  }
  return value;
}

}  // namespace

int MTread_label(int n, TapeLabelRead& label) {
  int status = 0;
  const std::string block = MTread(n, status);
  if (status != 0) {
    warning(msg::tape_label_read_failed);
    return -1;
  }
  TapeUnit& unit = MTfile[static_cast<std::size_t>(n % 10)];
  if (block.size() < 2 || block[0] != '\xFF' || block[1] != 'L') {
    if (unit.type == 'F') {
      unit.offset -= disk_block(unit);
      if (unit.records > 0) --unit.records;
    } else {
      (void)MTbackspace(n, 1);
    }
    return 1;
  }
  tape_label_parse(block, label);
  bool unmapped = false;
  if (tape_mapped(unit)) label.text = tape_map_text(unit, label.text, false, unmapped);
  return 0;
}

bool MTtake_label_block_size(int n, std::int32_t size) {
  TapeUnit* unit = tape_unit_of(n);
  if (!unit) return false;
  bool moved = true;
  if (unit->type == 'F') {
    moved = MTbackspace(n, 1) == 0;
    unit->block_size = size;
    moved = moved && MTskip_records(n, 1) == 0;
  } else if (labels_in_512(*unit)) {
    unit->block_size = cartridge_label_size;
    for (std::int32_t i = 0; moved && i < (size - cartridge_label_size) / cartridge_label_size; ++i) {
      int status = 0;
      (void)MTread(n, status);
      moved = status == 0;
    }
  }
  unit->block_size = size;
  return moved;
}

void tape_label_parse(STR block, TapeLabelRead& label) {
  if (block.size() >= 80 && block[77] == '\xFE') {
    label.block_size = number_in(block.substr(3, 4), 16);
    label.time = std::string(block.substr(8, 8));
    label.date = std::string(block.substr(16, 11));
    label.text = trimmed(std::string(block.substr(28, 77 - 28)));
    label.reel = number_in(block.substr(78, 2), 16);
    return;
  }
  const std::size_t end = std::min(block.find('\xFD', 2), block.size());
  label.text = std::string(block.substr(2, end - 2));
  STR rest = end < block.size() ? block.substr(end + 1) : STR();
  label.time = std::string(rest.substr(0, 8));
  label.date = std::string(rest.substr(std::min<std::size_t>(8, rest.size()), 11));
  rest = rest.substr(std::min<std::size_t>(20, rest.size()));
  label.reel = number_in(rest.substr(0, 2), 10);
  label.block_size = number_in(rest.substr(std::min<std::size_t>(3, rest.size()), 5), 10);
}

void tape_units_reset() {
  for (TapeUnit& unit : MTfile) {
    MTclose(unit);
    unit = TapeUnit{};
  }
  DEVhead.reset();
  MTbufsiz = 8192;
  tape_errno = 0;
}

}  // namespace kestrune
