// Sequential files on devices: blocks, the tape mark between writing and reading, and the end
// marker of disk units.

#include "device/tape/seq_device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "device/tape/tape.h"
#include "os/file.h"
#include "os/files/status.h"
#include "os/tape/tape.h"
#include "os/terminal.h"

namespace kestrune {
namespace {

constexpr char end_marker[] = "EOF\xFF\xF6\xF6\xF6\xF6\xF6\xF6\xF6\xF6";
constexpr std::size_t end_marker_size = 12;

std::size_t block_limit(std::int32_t block_size) {
  const auto most = static_cast<std::size_t>(MTbufsiz);
  return block_size > 0 ? std::min(most, static_cast<std::size_t>(block_size)) : most;
}

// A tape or cartridge. Blocks written and then read are closed by one tape mark first.
class TapeDevice final : public SequentialDevice {
  // The open tape and whether what was last written still wants its mark. Both belong to the
  // drive, which has one position whoever holds it, and not to one holder.
  struct Drive {
    std::unique_ptr<os::Tape> tape;
    bool writing = false;
  };

 public:
  TapeDevice(std::unique_ptr<os::Tape> tape, std::int32_t block_size)
      : drive_(std::make_shared<Drive>(Drive{std::move(tape), false})), block_size_(block_size) {}

  std::string read(std::int64_t size, int& status) override {
    status = -1;
    if (!close_written()) return {};
    std::string block(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), '\0');
    os::TapeEntry entry = os::TapeEntry::block;
    const os::Result r = drive_->tape->read_block(block, entry);
    if (!r.ok() || entry != os::TapeEntry::block) return {};
    block.resize(static_cast<std::size_t>(r.value));
    status = 0;
    return block;
  }
  int write(STR data) override {
    if (data.size() > block_limit(block_size_)) return -1;
    drive_->writing = true;
    return drive_->tape->write_block(data).ok() ? 0 : -1;
  }
  int seek(int whence) override {
    if (whence != 0 && whence != 2) return -1;
    // A rewind after writing would leave what was written without its mark.
    if (!close_written()) return -1;
    return (whence == 0 ? drive_->tape->rewind() : drive_->tape->to_end_of_data()).ok() ? 0 : -1;
  }
  int end_file() override { return drive_->tape->write_file_marks(1).ok() ? 0 : -1; }
  // The copy shares the drive, which stays open until its last holder closes it.
  std::unique_ptr<SequentialDevice> duplicate() const override {
    return std::unique_ptr<SequentialDevice>(new TapeDevice(drive_, block_size_));
  }

 private:
  TapeDevice(std::shared_ptr<Drive> drive, std::int32_t block_size)
      : drive_(std::move(drive)), block_size_(block_size) {}

  bool close_written() {
    if (!drive_->writing) return true;
    if (!drive_->tape->write_file_marks(1).ok()) return false;
    drive_->writing = false;
    return true;
  }

  std::shared_ptr<Drive> drive_;
  std::int32_t block_size_;
};

bool device_gone(int error) {
  return error == EBADF || error == ENXIO || error == ENODEV || error == ENOMEDIUM;
}

// A disk unit: raw blocks from the start of the file or device.
class DiskDevice final : public SequentialDevice {
 public:
  DiskDevice(int fd, std::int32_t block_size, std::int64_t offset = 0)
      : fd_(fd), block_size_(block_size), offset_(offset) {}
  ~DiskDevice() override { (void)os::close_file(fd_); }

  std::string read(std::int64_t size, int& status) override {
    status = -1;
    std::string block(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), '\0');
    const os::Result r = os::read_at(fd_, block, offset_);
    if (!r.ok() || r.value == 0) return {};
    block.resize(static_cast<std::size_t>(r.value));
    if (block.size() >= 4 && std::memcmp(block.data(), end_marker, 4) == 0) return {};
    offset_ += r.value;
    status = 0;
    return block;
  }
  // The whole block goes down or the write fails: a partial write goes on with the rest. A
  // failure that may pass (not a device that is gone or holds no medium) is tried once more.
  int write(STR data) override {
    if (data.size() > block_limit(block_size_)) return -1;
    std::string block(data);
    if (block_size_ > 0) block.resize(static_cast<std::size_t>(block_size_), '\0');
    os::Result r = os::write_at(fd_, block, offset_);
    if (!r.ok() && !device_gone(r.error)) r = os::write_at(fd_, block, offset_);
    if (!r.ok()) return -1;
    offset_ += static_cast<std::int64_t>(block.size());
    return 0;
  }
  int seek(int whence) override {
    if (whence != 0) return -1;
    offset_ = 0;
    return 0;
  }
  // The marker stays where the next write replaces it.
  int end_file() override {
    return os::write_at(fd_, STR(end_marker, end_marker_size), offset_).ok() ? 0 : -1;
  }
  std::unique_ptr<SequentialDevice> duplicate() const override {
    const os::Result copy = os::duplicate(fd_);
    if (!copy.ok()) return nullptr;
    return std::make_unique<DiskDevice>(static_cast<int>(copy.value), block_size_, offset_);
  }

 private:
  int fd_;
  std::int32_t block_size_;
  std::int64_t offset_;
};

class SerialDevice final : public SequentialDevice {
 public:
  explicit SerialDevice(int fd) : fd_(fd) {}
  ~SerialDevice() override { (void)os::close_file(fd_); }

  std::string read(std::int64_t size, int& status) override {
    std::string block(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), '\0');
    const os::Result r = os::read_here(fd_, block);
    status = r.ok() ? 0 : -1;
    block.resize(r.ok() ? static_cast<std::size_t>(r.value) : 0);
    return block;
  }
  int write(STR data) override { return os::write_all(fd_, data).ok() ? 0 : -1; }
  int seek(int whence) override { return whence == 0 || whence == 2 ? 0 : -1; }
  int end_file() override { return -1; }
  std::unique_ptr<SequentialDevice> duplicate() const override {
    const os::Result copy = os::duplicate(fd_);
    if (!copy.ok()) return nullptr;
    return std::make_unique<SerialDevice>(static_cast<int>(copy.value));
  }
  std::optional<std::int64_t> input_waiting() const override {
    const os::Result queued = os::queued_input(fd_);
    if (!queued.ok()) return std::nullopt;
    return queued.value;
  }

 private:
  int fd_;
};

std::unique_ptr<SequentialDevice> open_tape_device(const std::string& path, std::int32_t block_size) {
  os::Result r;
  std::unique_ptr<os::Tape> tape = os::open_tape(path, os::Access::read_write, r);
  if (!r.ok()) return nullptr;
  os::TapeStatus status;
  os::Result asked = tape->status(status);
  for (int tries = 0; !asked.ok() && tries < 10; ++tries) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    asked = tape->status(status);
  }
  if (!asked.ok() || !tape->set_block_size(block_size).ok()) return nullptr;
  return std::make_unique<TapeDevice>(std::move(tape), block_size);
}

std::unique_ptr<SequentialDevice> open_disk_device(const std::string& path, std::int32_t block_size) {
  const os::Result r = os::open_file(path, {.access = os::Access::read_write});
  if (!r.ok()) return nullptr;
  const int fd = static_cast<int>(r.value);
  os::Status facts;
  bool usable = os::status_of(fd, facts).ok();
  if (usable && (facts.mode & os::type_mask) == os::type_block) {
    const os::Result sector = os::block_sector_size(fd);
    usable = sector.ok() && sector.value > 0 && block_size % sector.value == 0;
  }
  if (!usable) {
    (void)os::close_file(fd);
    return nullptr;
  }
  return std::make_unique<DiskDevice>(fd, block_size);
}

std::unique_ptr<SequentialDevice> open_serial_device(const std::string& path) {
  const os::Result r = os::open_file(path, {.access = os::Access::read_write});
  if (!r.ok()) return nullptr;
  const int fd = static_cast<int>(r.value);
  os::TerminalSettings line;
  if (!os::get_terminal(fd, line).ok()) {
    (void)os::close_file(fd);
    return nullptr;
  }
  line.line_mode = false;
  line.echo = false;
  line.signals = false;
  line.map_cr_to_newline = false;
  line.output_flow = line.input_flow = line.hardware_flow = false;
  line.minimum = 1;
  line.time_tenths = 0;
  line.speed = 9600;
  line.char_size = 8;
  line.parity = 0;
  line.stop_bits = 1;
  if (!os::set_terminal(fd, line).ok()) {
    (void)os::close_file(fd);
    return nullptr;
  }
  return std::make_unique<SerialDevice>(fd);
}

}  // namespace

std::unique_ptr<SequentialDevice> dev_open(STR kind, const std::string& path, std::int32_t block_size) {
  if (kind == "F") return open_disk_device(path, block_size);
  if (kind == "S") return open_serial_device(path);
  if (kind == "T" || kind == "C" || kind == "DT" || kind == "DC") return open_tape_device(path, block_size);
  return nullptr;
}

}  // namespace kestrune
