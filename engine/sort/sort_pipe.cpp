#include "sort/sort_pipe.h"

#include <cstring>

#include "os/file.h"
#include "os/process/process.h"
#include "os/terminal.h"

namespace kestrune {

namespace {

constexpr std::size_t data_end = sort_pipe_block - 4;

void put_u32(char* to, std::uint32_t value) { std::memcpy(to, &value, sizeof value); }

std::uint32_t get_u32(const char* from) {
  std::uint32_t value = 0;
  std::memcpy(&value, from, sizeof value);
  return value;
}

}  // namespace

bool SortPipeWriter::send() {
  if (error_ != 0) return false;
  put_u32(block_.data(), static_cast<std::uint32_t>(fill_));
  put_u32(block_.data() + fill_, static_cast<std::uint32_t>(fill_));
  const os::Result written = os::write_stream(fd_, std::span<const char>(block_.data(), block_.size()));
  fill_ = 4;
  if (!written.ok()) {
    error_ = written.error;
    return false;
  }
  return true;
}

bool SortPipeWriter::put(STR bytes) {
  if (fill_ + 8 > sort_pipe_block && !send()) return false;
  put_u32(block_.data() + fill_, static_cast<std::uint32_t>(bytes.size()));
  fill_ += 4;
  while (!bytes.empty()) {
    if (fill_ == data_end && !send()) return false;
    const std::size_t piece = std::min(bytes.size(), data_end - fill_);
    std::memcpy(block_.data() + fill_, bytes.data(), piece);
    fill_ += piece;
    bytes.remove_prefix(piece);
  }
  return error_ == 0;
}

bool SortPipeWriter::flush() {
  if (fill_ == 4) return error_ == 0;
  return send();
}

SortPipeReader::Status SortPipeReader::read_block() {
  std::array<char, sort_pipe_block> block{};
  std::size_t got = 0;
  while (got < block.size()) {
    const os::Result read = os::read_some(fd_, std::span<char>(block.data() + got, block.size() - got));
    if (!read.ok()) return Status::damaged;
    if (read.value == 0) return got == 0 ? Status::end : Status::damaged;
    got += static_cast<std::size_t>(read.value);
  }
  const std::uint32_t count = get_u32(block.data());
  if (count < 4 || count > data_end || get_u32(block.data() + count) != count) return Status::damaged;
  pending_.erase(0, at_);
  at_ = 0;
  pending_.append(block.data() + 4, count - 4);
  return Status::item;
}

SortPipeReader::Status SortPipeReader::take(std::size_t count, std::string& out) {
  while (pending_.size() - at_ < count) {
    const Status status = read_block();
    if (status != Status::item) return status;
  }
  out.assign(pending_, at_, count);
  at_ += count;
  return Status::item;
}

SortPipeReader::Status SortPipeReader::next(std::string& item) {
  std::string length;
  const Status status = take(4, length);
  if (status != Status::item) return status;
  const Status body = take(get_u32(length.data()), item);
  return body == Status::end ? Status::damaged : body;
}

}  // namespace kestrune
