// Tapes through the Linux tape driver. Every request goes through a `TapeDriverCalls`, so a test
// can see the ioctls each operation makes.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <unistd.h>

#include <cerrno>

#include "os/fault.h"
#include "os/tape/tape.h"

namespace kestrune::os {
namespace {

Result from_call(std::int64_t value) {
  if (value < 0) return Result{-1, errno};
  return Result{value, 0};
}

class SystemTapeCalls final : public TapeDriverCalls {
 public:
  Result open(const std::string& path, Access access) override {
    if (const int e = fault_point()) return Result{-1, e};
    const int flags = access == Access::read ? O_RDONLY : O_RDWR;
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return from_call(fd);
  }
  Result close(int fd) override { return from_call(::close(fd)); }
  Result read(int fd, std::span<char> buffer) override {
    if (const int e = fault_point()) return Result{-1, e};
    ssize_t n;
    do n = ::read(fd, buffer.data(), buffer.size());
    while (n < 0 && errno == EINTR);
    return from_call(n);
  }
  Result write(int fd, std::span<const char> data) override {
    if (const int e = fault_point()) return Result{-1, e};
    ssize_t n;
    do n = ::write(fd, data.data(), data.size());
    while (n < 0 && errno == EINTR);
    return from_call(n);
  }
  Result operation(int fd, int op, int count) override {
    struct mtop request {};
    request.mt_op = static_cast<short>(op);
    request.mt_count = count;
    return from_call(::ioctl(fd, MTIOCTOP, &request));
  }
  Result get_status(int fd, DriverStatus& status) override {
    struct mtget answer {};
    const Result r = from_call(::ioctl(fd, MTIOCGET, &answer));
    if (!r.ok()) return r;
    status = {answer.mt_type,  answer.mt_resid,  answer.mt_dsreg, answer.mt_gstat,
              answer.mt_erreg, answer.mt_fileno, answer.mt_blkno};
    return r;
  }
};

class DriverTape final : public Tape {
 public:
  DriverTape(TapeDriverCalls& calls, int fd) : calls_(calls), fd_(fd) {}
  ~DriverTape() override { (void)calls_.close(fd_); }

  Result read_block(std::span<char> buffer, TapeEntry& entry) override {
    entry = TapeEntry::block;
    const Result r = calls_.read(fd_, buffer);
    if (!r.ok() || r.value > 0) {
      after_mark_ = false;
      return r;
    }
    // The driver reads a file mark as 0 bytes; a second one in a row, or the drive's own end of
    // data, is the end of what was written.
    DriverStatus s;
    const bool at_end = calls_.get_status(fd_, s).ok() && GMT_EOD(s.general_status);
    entry = at_end || after_mark_ ? TapeEntry::end_of_data : TapeEntry::file_mark;
    after_mark_ = true;
    return r;
  }
  Result write_block(std::span<const char> data) override {
    after_mark_ = false;
    return calls_.write(fd_, data);
  }
  Result write_file_marks(int count) override { return op(MTWEOF, count); }
  Result space_records(int count) override {
    if (count == 0) return {};
    return count > 0 ? op(MTFSR, count) : op(MTBSR, -count);
  }
  Result space_files(int count) override {
    if (count == 0) return {};
    return count > 0 ? op(MTFSF, count) : op(MTBSF, -count);
  }
  Result rewind() override { return op(MTREW, 1); }
  Result unload() override { return op(MTOFFL, 1); }
  Result load() override { return op(MTLOAD, 1); }
  Result to_end_of_data() override { return op(MTEOM, 1); }
  Result set_block_size(std::int64_t size) override { return op(MTSETBLK, static_cast<int>(size)); }
  Result status(TapeStatus& status) override {
    DriverStatus s;
    const Result r = calls_.get_status(fd_, s);
    if (!r.ok()) return r;
    status.block_size = (s.drive_status & MT_ST_BLKSIZE_MASK) >> MT_ST_BLKSIZE_SHIFT;
    status.file_number = s.file_number;
    status.block_number = s.block_number;
    status.online = GMT_ONLINE(s.general_status);
    status.door_open = GMT_DR_OPEN(s.general_status);
    status.beginning = GMT_BOT(s.general_status);
    status.end_of_data = GMT_EOD(s.general_status);
    status.end_of_medium = GMT_EOT(s.general_status);
    status.write_protected = GMT_WR_PROT(s.general_status);
    return r;
  }

 private:
  Result op(int code, int count) {
    after_mark_ = false;
    return calls_.operation(fd_, code, count);
  }

  TapeDriverCalls& calls_;
  int fd_;
  bool after_mark_ = false;
};

}  // namespace

TapeDriverCalls& system_tape_calls() {
  static SystemTapeCalls calls;
  return calls;
}

std::unique_ptr<Tape> open_tape_driver(const std::string& path, Access access, TapeDriverCalls& calls,
                                       Result& result) {
  result = calls.open(path, access);
  if (!result.ok()) return nullptr;
  const int fd = static_cast<int>(result.value);
  result = {};
  return std::make_unique<DriverTape>(calls, fd);
}

}  // namespace kestrune::os
