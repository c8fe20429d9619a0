// Logs archived to tape: the archive devices of &DEVICE&, the writer and the reader.
//
// A device taken by `LG_opentape` is locked, as ASSIGN locks a device (its path and the lock files
// of field 5), and marked "LG_INUSE" under the record's update lock; every way out of the open
// that does not leave the device in use closes it, releases the lock it took and puts its status
// back, so that a failed open never leaves a device that nobody uses refused as busy. Only a lock
// that this process took is released.

#include "recovery/log_tape.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/messages/catalogue.h"
#include "base/messages/message.h"
#include "base/msg.h"
#include "base/str.h"
#include "base/text/strings.h"
#include "base/time/dates.h"
#include "lock/file_lock.h"
#include "log/control.h"
#include "log/trace.h"
#include "platform/segments/process_segment.h"
#include "recovery/home_file.h"

namespace kestrune {

std::string Archive_Devicelist;
int Tape_laststate = 0;

namespace {

constexpr std::size_t tape_block = 512;
constexpr std::size_t read_block_size = 8192;
constexpr std::int32_t default_block = 8192;
constexpr const char* in_use = "LG_INUSE";
constexpr const char* full = "LG_FULL";
constexpr std::size_t status_field = 18, type_field = 4, write_path_field = 2, read_path_field = 6,
                      lock_files_field = 5;

bool device_used = false;
LogTapeAnswer answer_source;
std::unique_ptr<LogTape>* header_tape = nullptr;

std::uint32_t get_u32(const char* at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

std::vector<std::string> device_list() {
  std::vector<std::string> out;
  if (Archive_Devicelist.empty()) return out;
  for (std::string& id : split_copies(Archive_Devicelist, mark::value))
    if (!id.empty()) out.push_back(std::move(id));
  return out;
}

void set_device_list(const std::vector<std::string>& ids) { Archive_Devicelist = join_at(ids, mark::value); }

void print_error_line(const Message& message, const MessageArg& arg) {
  write_standard_error(format_message(message.text, std::span<const MessageArg>(&arg, 1)) + "\n");
}

// Puts `status` into field 18 of `device`, under the record's update lock.
bool set_status(HomeFile& devices, const std::string& device, const char* status) {
  std::optional<std::vector<std::string>> record = devices.read_for_update(device);
  bool written = false;
  if (record) {
    field(*record, status_field) = status;
    written = devices.write(device, *record);
  }
  devices.release(device);
  if (!written) LG_error(msg::log_tape_status_unwritten, device);
  return written;
}

// A device's lock lies in the directory of its path, under the path's last name.
std::string lock_directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string lock_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void release_lock(LogTape& tape) {
  if (!tape.locked) return;
  DB1unlock(lock_directory(tape.lock_path), lock_name(tape.lock_path), tape.lock_files);
  tape.locked = false;
}

// Gives the device back: closed, its lock released, and free again (or full, when the writer
// filled it).
void give_back(HomeFile& devices, LogTape& tape, const char* status) {
  tape.tape.reset();
  release_lock(tape);
  (void)set_status(devices, tape.device, status);
}

// Tries one device of the list; true when it is open in `tape`.
bool try_device(HomeFile& devices, const std::string& device, std::int32_t number,
                std::unique_ptr<LogTape>& tape, int mode) {
  std::optional<std::vector<std::string>> record = devices.read_for_update(device);
  bool opened = false;
  if (!record) {
    LG_error(msg::log_tape_device_unread, device);
  } else if (field(*record, type_field).rfind('D', 0) != 0) {
    LG_error(msg::log_tape_not_disk_type, device);
  } else if (field(*record, status_field) == full || field(*record, status_field) == in_use) {
    LG_error(msg::log_tape_device_busy, device);
  } else {
    const bool writing = mode == log_tape_mode::write;
    const std::string path = field(*record, writing ? write_path_field : read_path_field);
    const std::string lock_files = field(*record, lock_files_field);
    OneLockOutcome outcome;
    std::unique_ptr<os::Tape> drive;
    if (DB1lock(lock_directory(path), lock_name(path), lock_files, false, outcome) != 0) {
      LG_error(msg::log_tape_device_busy, device);
    } else {
      drive = tape_open_for_log(path, static_cast<std::int32_t>(tape_block), !writing, device);
      if (!drive) DB1unlock(lock_directory(path), lock_name(path), lock_files);
    }
    if (drive) {
      if (!tape) tape = std::make_unique<LogTape>();
      tape->tape = std::move(drive);
      tape->lock_path = path;
      tape->lock_files = lock_files;
      tape->locked = true;
      tape->device = device;
      tape->writing = writing;
      tape->log.number = tape->log.expected = number;
      tape->log.on_tape = true;
      if (writing) {
        tape->log.current = log_header_size;
        tape->log.size = 1;
      }
      LG_error(msg::log_tape_device_opened, device);
      LG_error(msg::log_tape_path, path);
      field(*record, status_field) = in_use;
      if (!devices.write(device, *record)) LG_error(msg::log_tape_status_unwritten, device);
      device_used = true;
      opened = true;
    }
  }
  devices.release(device);
  return opened;
}

// A log written to tape is current in ZE_LOGS from the time it was opened.
bool enter_current_log(std::int32_t number) {
  HomeFile logs("ZE_LOGS");
  if (!logs.open()) {
    LG_error(msg::log_tape_file_unopened, logs.path());
    return false;
  }
  const std::string id = std::to_string(number);
  std::vector<std::string> record = logs.read_for_update(id).value_or(std::vector<std::string>{});
  if (record.empty()) field(record, 6) = "C";
  int day = 0, seconds = 0;
  todaytime(day, seconds);
  field(record, 1) = std::to_string(day);
  field(record, 2) = std::to_string(seconds);
  if (!logs.write(id, record)) LG_error(msg::log_status_unwritten, number);
  return true;
}

// The header at the start of a tape that is read with its check.
bool check_header(std::int32_t number, LogTape& tape) {
  std::string header(log_header_size, '\0');
  bool no_data = false;
  const std::int64_t got = tape_read_raw(*tape.tape, std::span<char>(header.data(), header.size()), no_data);
  if (got == static_cast<std::int64_t>(log_header_size) && lg_header_parse(header, number, tape.log))
    return true;
  LG_error(msg::log_tape_header_bad, tape.device);
  if (got == static_cast<std::int64_t>(log_header_size) && get_u32(header.data()) == log_magic) {
    LG_error(msg::log_tape_wrong_log, number);
    LG_error(msg::log_tape_found_log, static_cast<std::int32_t>(get_u32(header.data() + 20)));
  }
  return false;
}

// ---- the reader's blocks

void fill_block(std::unique_ptr<LogTape>& tape) {
  tape->fill = tape->next = 0;
  while (tape->fill < read_block_size) {
    bool no_data = false;
    const std::int64_t got =
        tape->tape ? tape_read_raw(*tape->tape, std::span<char>(tape->block.data() + tape->fill, tape_block),
                                   no_data)
                   : 0;
    if (got == static_cast<std::int64_t>(tape_block)) {
      tape->fill += tape_block;
      continue;
    }
    if (got > 0) tape->fill += static_cast<std::size_t>(got);
    if (LG_opentape(tape->log.number, tape, log_tape_mode::read) == 0) {
      tape->new_volume = true;
      continue;
    }
    tape->phase = 2;
    return;
  }
}

// Delivers `count` bytes of the log; fewer at the end of what can be read, -2 when the user quits.
std::int64_t read_bytes(std::unique_ptr<LogTape>& tape, char* out, std::size_t count) {
  if (tape->block.empty()) {
    tape->block.assign(read_block_size, '\0');
    tape->fill = tape->next = 0;
    tape->phase = 1;
  }
  std::size_t got = 0;
  while (got < count) {
    if (tape->next >= tape->fill) {
      if (tape->phase == 2) {
        if (lg_tape_prompt(tape) != 0) {
          tape->block.clear();
          return -2;
        }
        tape->phase = 1;
        tape->new_volume = true;
      }
      fill_block(tape);
      if (tape->fill == 0 && tape->phase != 2) break;
      continue;
    }
    const std::size_t n = std::min(count - got, tape->fill - tape->next);
    if (out) std::memcpy(out + got, tape->block.data() + tape->next, n);
    tape->next += n;
    got += n;
  }
  return static_cast<std::int64_t>(got);
}

}  // namespace

std::int32_t log_tape_block_size(std::int32_t given, std::int32_t configured) {
  if (given != 0) return given;
  return configured > 0 && configured % 512 == 0 ? configured : default_block;
}

std::unique_ptr<os::Tape> tape_open_for_log(const std::string& path, std::int32_t block_size, bool read_only,
                                            const std::string& device_name) {
  os::Result result;
  std::unique_ptr<os::Tape> tape =
      os::open_tape(path, read_only ? os::Access::read : os::Access::read_write, result);
  if (!tape) {
    LG_error(msg::log_tape_unopened, device_name, result.error);
    return nullptr;
  }
  const std::int32_t size = log_tape_block_size(block_size, shm_config().tape_log_block);
  os::TapeStatus status;
  os::Result asked = tape->status(status);
  // A drive that is loading a medium answers within ten seconds.
  for (int i = 0; i < 10 && !asked.ok(); ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    asked = tape->status(status);
  }
  if (!asked.ok()) {
    LG_error(msg::tape_drive_info_failed, asked.error);
    return nullptr;
  }
  if (const os::Result set = tape->set_block_size(size); !set.ok()) {
    LG_error(msg::tape_block_size_refused, set.error);
    return nullptr;
  }
  if (const os::Result loaded = tape->load(); !loaded.ok()) LG_error(msg::tape_load_failed, loaded.error);
  return tape;
}

std::int64_t tape_write_raw(os::Tape& tape, std::string_view data) {
  const os::Result written = tape.write_block(std::span<const char>(data.data(), data.size()));
  if (written.ok()) return static_cast<std::int64_t>(data.size());
  if (written.error == ENOSPC)
    LG_error(msg::tape_end_of_medium);
  else
    LG_error(msg::tape_write_error, written.error);
  return 0;
}

std::int64_t tape_read_raw(os::Tape& tape, std::span<char> buffer, bool& no_data) {
  no_data = false;
  os::TapeEntry entry = os::TapeEntry::block;
  const os::Result read = tape.read_block(buffer, entry);
  if (!read.ok()) {
    LG_error(msg::tape_read_error, 0, 0, read.error);
    no_data = true;
    return 0;
  }
  if (entry == os::TapeEntry::end_of_data) no_data = true;
  return entry == os::TapeEntry::block ? read.value : 0;
}

int LG_opentape(std::int32_t number, std::unique_ptr<LogTape>& tape, int mode) {
  HomeFile devices("&DEVICE&");
  if (!devices.open()) {
    LG_error(msg::log_tape_file_unopened, devices.path());
    return -1;
  }
  if (!device_used) LG_error(msg::log_tape_devices, Archive_Devicelist);
  const bool writing = mode == log_tape_mode::write;
  if (tape && tape->tape) give_back(devices, *tape, writing ? full : "");
  std::vector<std::string> list = device_list();
  const std::size_t count = list.size();
  bool opened = false;
  for (std::size_t tried = 0; !opened && tried < count; ++tried) {
    const std::string device = list.front();
    list.erase(list.begin());
    if (writing) list.push_back(device);
    set_device_list(list);
    opened = try_device(devices, device, number, tape, mode);
  }
  if (!opened) {
    LG_error(msg::log_tape_devices_exhausted);
    return 8;
  }
  if (writing && !enter_current_log(number)) {
    give_back(devices, *tape, "");
    return -1;
  }
  if (mode == log_tape_mode::read_checked && !check_header(number, *tape)) {
    give_back(devices, *tape, "");
    tape.reset();
    return -1;
  }
  return 0;
}

int LG_writetape(std::unique_ptr<LogTape>& tape, std::string_view data) {
  if (!tape) return -1;
  std::size_t position = 0;
  if (Tape_laststate == 8) {
    position = std::min(tape->resume, data.size());
    tape->resume = 0;
    Tape_laststate = 0;
  }
  while (position < data.size()) {
    const std::string_view block = data.substr(position, tape_block);
    if (tape->tape && tape_write_raw(*tape->tape, block) == static_cast<std::int64_t>(block.size())) {
      position += block.size();
      continue;
    }
    LG_error(msg::log_tape_write_short, tape->device);
    const int opened = LG_opentape(tape->log.number, tape, log_tape_mode::write);
    if (opened != 0) {
      tape->resume = position;
      Tape_laststate = opened;
      return opened;
    }
    tape->resume = 0;
  }
  return 0;
}

namespace {

/// Reads a record's `length` bytes into `bytes`, growing it as they arrive: a damaged length
/// word ends with what the tape holds, not with an allocation of its size. The count read, or
/// -2 from the block reader.
std::int64_t read_body(std::unique_ptr<LogTape>& tape, std::string& bytes, std::uint32_t length) {
  constexpr std::uint32_t piece = 1u << 20;
  std::uint32_t done = 0;
  while (done < length) {
    const std::uint32_t want = std::min(piece, length - done);
    bytes.resize(std::size_t{done} + want);
    const std::int64_t got = read_bytes(tape, bytes.data() + done, want);
    if (got == -2) return -2;
    done += static_cast<std::uint32_t>(got);
    if (got != static_cast<std::int64_t>(want)) break;
  }
  bytes.resize(done);
  return done;
}

}  // namespace

int LG_readtape(std::unique_ptr<LogTape>& tape, std::string& out, std::uint8_t mask) {
  out.clear();
  for (;;) {
    if (!tape) return -2;
    char header[log_record_header];
    const std::int64_t got = read_bytes(tape, header, sizeof header);
    if (got != static_cast<std::int64_t>(sizeof header)) return -2;
    const std::uint32_t previous = get_u32(header + 4);
    if (tape->new_volume && previous == 0) {
      tape->log.previous = 0;
      tape->new_volume = false;
    }
    if (static_cast<std::int32_t>(get_u32(header)) != tape->log.expected || previous != tape->log.previous)
      return -2;
    const std::uint32_t length = get_u32(header + 8);
    const auto record_class = static_cast<std::uint8_t>(header[12]);
    std::string bytes;
    const std::int64_t body = read_body(tape, bytes, length);
    if (body == -2) return -2;
    if (body != static_cast<std::int64_t>(length)) {
      LG_error(msg::log_read_failed, tape->log.number);
      LG_error(msg::log_system_error, 38);
      return -2;
    }
    tape->log.previous = tape->log.current;
    tape->log.current += length + log_record_header;
    // A record of a class the caller does not take is passed over; its bytes are read past.
    if ((record_class & mask) == 0) continue;
    out = std::move(bytes);
    return 0;
  }
}

int lg_tape_finished(std::unique_ptr<LogTape>& tape) {
  if (!tape || !tape->tape) return 0;
  HomeFile devices("&DEVICE&");
  if (!devices.open()) {
    LG_error(msg::log_tape_file_unopened, devices.path());
    tape->tape.reset();
    release_lock(*tape);
    return -1;
  }
  const bool writing = tape->writing;
  if (writing) (void)tape->tape->write_file_marks(1);
  give_back(devices, *tape, writing ? full : "");
  return 0;
}

int LG_devices_init() {
  HomeFile devices("&DEVICE&");
  if (!devices.open()) {
    LG_error(msg::log_tape_file_unopened, devices.path());
    return -1;
  }
  for (const std::string& device : device_list()) {
    std::optional<std::vector<std::string>> record = devices.read_for_update(device);
    if (!record) {
      LG_error(msg::log_tape_reset_unread, device);
      LG_error(msg::log_tape_reset_failed, devices.path());
      return -1;
    }
    field(*record, status_field).clear();
    const bool written = devices.write(device, *record);
    devices.release(device);
    if (!written) {
      LG_error(msg::log_tape_reset_unwritten, device);
      LG_error(msg::log_tape_reset_failed, devices.path());
      return -1;
    }
  }
  return 0;
}

int lg_tape_prompt(std::unique_ptr<LogTape>& tape) {
  print_error_line(msg::log_tape_volume_ended, MessageArg(tape ? tape->device : std::string()));
  const std::int32_t number = tape ? tape->log.number : 0;
  for (;;) {
    write_standard_error(std::string(msg::log_tape_next_prompt.text));
    const std::optional<std::string> answer = answer_source ? answer_source() : std::nullopt;
    if (!answer || (!answer->empty() && ((*answer)[0] == 'q' || (*answer)[0] == 'Q'))) return -2;
    std::string list = answer->substr(0, 1024);
    for (char& c : list)
      if (c == ' ' || c == ',') c = mark::value;
    Archive_Devicelist = list;
    if (LG_opentape(number, tape, log_tape_mode::read) == 0) return 0;
    write_standard_error(std::string(msg::log_tape_next_failed.text) + "\n");
    Archive_Devicelist.clear();
  }
}

void set_log_tape_answer(LogTapeAnswer answer) { answer_source = std::move(answer); }

void set_log_header_tape(std::unique_ptr<LogTape>* tape) { header_tape = tape; }

int log_tape_header(const LGFILE&, std::string_view header) {
  return header_tape ? LG_writetape(*header_tape, header) : -1;
}

}  // namespace kestrune
