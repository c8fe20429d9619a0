// The tape image: a regular file that behaves as a tape (docs/tape-image.md). Each entry is
// framed by its length word on both sides, so the position can step both ways and a damaged
// frame is seen before anything of it is used.
//
// A write leaves the end-of-data word where the entry starts until the entry's bytes are down,
// and only then puts its length word in front: a process killed in the middle leaves an image
// that ends at its last whole entry.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "os/files/status.h"
#include "os/tape/tape.h"

namespace kestrune::os {
namespace {

constexpr char magic[8] = {'K', 'E', 'S', 'T', 'A', 'P', 'E', '1'};
constexpr std::int64_t header_size = 16;
constexpr std::uint32_t end_word = 0xFFFFFFFF;
constexpr std::uint32_t longest_block = 16u << 20;

void put_word(char* to, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) to[i] = static_cast<char>(word >> (24 - 8 * i));
}

std::uint32_t get_word(const char* from) {
  std::uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word = word << 8 | static_cast<unsigned char>(from[i]);
  return word;
}

std::array<char, header_size> header_bytes(std::uint64_t capacity) {
  std::array<char, header_size> header{};
  std::memcpy(header.data(), magic, sizeof magic);
  put_word(header.data() + 8, static_cast<std::uint32_t>(capacity >> 32));
  put_word(header.data() + 12, static_cast<std::uint32_t>(capacity));
  return header;
}

Result failed(int error) { return Result{-1, error}; }

class ImageTape final : public Tape {
 public:
  ImageTape(int fd, Access access, std::int64_t size, std::uint64_t capacity)
      : fd_(fd), access_(access), size_(size), capacity_(capacity) {}
  ~ImageTape() override {
    if (fd_ >= 0) (void)close_file(fd_);
  }

  Result read_block(std::span<char> buffer, TapeEntry& entry) override {
    entry = TapeEntry::end_of_data;
    if (at_end()) return {};
    scratch_.resize(buffer.size() + 8);
    const Result got = read_at(fd_, scratch_, position_);
    if (!got.ok()) return got;
    if (got.value < 4) return failed(EIO);
    const std::uint32_t word = get_word(scratch_.data());
    if (word == end_word) return {};
    Frame frame;
    if (const Result r = frame_at(position_, word, frame); !r.ok()) return r;
    if (frame.length > buffer.size()) {
      pass(frame);
      return failed(ENOMEM);
    }
    // Only what this read brought counts: an image cut short since it was opened holds less.
    if (got.value < 8 + static_cast<std::int64_t>(frame.length) ||
        get_word(scratch_.data() + 4 + frame.length) != word)
      return failed(EIO);
    std::copy_n(scratch_.data() + 4, frame.length, buffer.data());
    entry = frame.length ? TapeEntry::block : TapeEntry::file_mark;
    pass(frame);
    return Result{static_cast<std::int64_t>(frame.length), 0};
  }

  Result write_block(std::span<const char> data) override {
    if (data.empty() || data.size() > longest_block) return failed(EINVAL);
    scratch_.resize(data.size() + 8);
    std::copy(data.begin(), data.end(), scratch_.begin());
    put_word(scratch_.data() + data.size(), static_cast<std::uint32_t>(data.size()));
    put_word(scratch_.data() + data.size() + 4, end_word);
    const Result r = put_entries(static_cast<std::uint32_t>(data.size()));
    if (r.ok()) ++block_number_;
    return r.ok() ? Result{static_cast<std::int64_t>(data.size()), 0} : r;
  }

  Result write_file_marks(int count) override {
    if (count <= 0) return failed(EINVAL);
    // Each mark is a zero word on both sides; the first word of the first goes in last.
    scratch_.assign(static_cast<std::size_t>(count) * 8, 0);
    put_word(scratch_.data() + scratch_.size() - 4, end_word);
    const Result r = put_entries(0);
    if (r.ok()) {
      file_number_ += count;
      block_number_ = 0;
    }
    return r;
  }

  Result space_records(int count) override {
    for (; count > 0; --count) {
      Frame frame;
      if (const Result r = next_frame(frame); !r.ok()) return r;
      pass(frame);
      if (frame.length == 0) return failed(EIO);
    }
    for (; count < 0; ++count) {
      Frame frame;
      if (const Result r = previous_frame(frame); !r.ok()) return r;
      back_over(frame);
      if (frame.length == 0) return failed(EIO);
    }
    return {};
  }

  Result space_files(int count) override {
    while (count > 0) {
      Frame frame;
      if (const Result r = next_frame(frame); !r.ok()) return r;
      pass(frame);
      if (frame.length == 0) --count;
    }
    while (count < 0) {
      Frame frame;
      if (const Result r = previous_frame(frame); !r.ok()) return r;
      back_over(frame);
      if (frame.length == 0) ++count;
    }
    return {};
  }

  Result rewind() override {
    position_ = header_size;
    file_number_ = block_number_ = 0;
    return {};
  }
  Result unload() override { return rewind(); }
  Result load() override { return {}; }

  Result to_end_of_data() override {
    for (;;) {
      if (at_end()) return {};
      Frame frame;
      if (const Result r = next_frame(frame); !r.ok()) return r;
      pass(frame);
    }
  }

  Result set_block_size(std::int64_t size) override {
    if (size < 0 || size > longest_block) return failed(EINVAL);
    block_size_ = size;
    return {};
  }

  Result status(TapeStatus& status) override {
    status = {};
    status.block_size = block_size_;
    status.file_number = file_number_;
    status.block_number = block_number_;
    status.online = true;
    status.beginning = position_ == header_size;
    status.end_of_data = at_end();
    status.end_of_medium = capacity_ != 0 && static_cast<std::uint64_t>(size_) >= capacity_;
    status.write_protected = access_ == Access::read;
    return {};
  }

 private:
  struct Frame {
    std::int64_t start = 0;
    std::uint32_t length = 0;  // 0: a file mark
  };

  /// Whether the position holds the end-of-data word or lies at the end of the file.
  bool at_end() {
    if (position_ + 4 > size_) return true;
    char word[4];
    const Result r = read_at(fd_, word, position_);
    return r.ok() && r.value == 4 && get_word(word) == end_word;
  }

  Result frame_at(std::int64_t start, std::uint32_t word, Frame& frame) {
    if (word > longest_block || start + 8 + static_cast<std::int64_t>(word) > size_) return failed(EIO);
    frame = {start, word};
    return {};
  }

  /// The length word at `offset`; a word that the image no longer holds whole is EIO.
  Result word_at(std::int64_t offset, std::uint32_t& word) {
    char bytes[4];
    const Result r = read_at(fd_, bytes, offset);
    if (!r.ok()) return r;
    if (r.value != 4) return failed(EIO);
    word = get_word(bytes);
    return {};
  }

  /// The entry at the position, its two words checked; the end of data is EIO.
  Result next_frame(Frame& frame) {
    if (at_end()) return failed(EIO);
    std::uint32_t word = 0;
    if (const Result r = word_at(position_, word); !r.ok()) return r;
    if (const Result r = frame_at(position_, word, frame); !r.ok()) return r;
    return check_trailer(frame);
  }

  /// The entry that ends at the position; the beginning is EIO.
  Result previous_frame(Frame& frame) {
    if (position_ <= header_size) return failed(EIO);
    std::uint32_t length = 0;
    if (const Result r = word_at(position_ - 4, length); !r.ok()) return r;
    const std::int64_t start = position_ - 8 - static_cast<std::int64_t>(length);
    if (length > longest_block || start < header_size) return failed(EIO);
    frame = {start, length};
    std::uint32_t lead = 0;
    if (const Result r = word_at(start, lead); !r.ok()) return r;
    return lead == length ? Result{} : failed(EIO);
  }

  Result check_trailer(const Frame& frame) {
    std::uint32_t word = 0;
    if (const Result r = word_at(frame.start + 4 + frame.length, word); !r.ok()) return r;
    return word == frame.length ? Result{} : failed(EIO);
  }

  void pass(const Frame& frame) {
    position_ = frame.start + 8 + frame.length;
    if (frame.length) {
      ++block_number_;
    } else {
      ++file_number_;
      block_number_ = 0;
    }
  }

  void back_over(const Frame& frame) {
    position_ = frame.start;
    if (frame.length) {
      block_number_ = std::max<std::int64_t>(0, block_number_ - 1);
    } else {
      --file_number_;
      block_number_ = -1;  // the length of the previous file is not known without stepping it
    }
  }

  /// Writes `scratch_` (an entry without its first word, then the end-of-data word) at the
  /// position, first word `first_word`, replacing whatever followed.
  Result put_entries(std::uint32_t first_word) {
    if (access_ == Access::read) return failed(EBADF);
    if (size_ < header_size) {
      const auto header = header_bytes(0);
      if (const Result r = write_at(fd_, header, 0); !r.ok()) return r;
      size_ = header_size;
      position_ = header_size;
    }
    const std::int64_t end = position_ + 4 + static_cast<std::int64_t>(scratch_.size());
    if (capacity_ != 0 && static_cast<std::uint64_t>(end) > capacity_) return failed(ENOSPC);
    char word[4];
    if (!at_end()) {
      put_word(word, end_word);
      if (const Result r = write_at(fd_, word, position_); !r.ok()) return r;
    }
    if (const Result r = write_at(fd_, scratch_, position_ + 4); !r.ok()) return r;
    put_word(word, first_word);
    if (const Result r = write_at(fd_, word, position_); !r.ok()) return r;
    if (end < size_) {
      if (const Result r = truncate_file(fd_, end); !r.ok()) return r;
    }
    size_ = end;
    position_ = end - 4;
    return {};
  }

  int fd_;
  Access access_;
  std::int64_t size_;
  std::uint64_t capacity_;
  std::int64_t position_ = header_size;
  std::int64_t file_number_ = 0;
  std::int64_t block_number_ = 0;
  std::int64_t block_size_ = 0;
  std::vector<char> scratch_;
};

}  // namespace

std::unique_ptr<Tape> open_tape_image(const std::string& path, Access access, Result& result) {
  const bool writes = access != Access::read;
  result =
      open_file(path, {.access = writes ? Access::read_write : Access::read, .create = writes, .mode = 0644});
  if (result.error == ENOENT && !writes) {
    result = {};
    return std::make_unique<ImageTape>(-1, access, 0, 0);
  }
  if (!result.ok()) return nullptr;
  const int fd = static_cast<int>(result.value);
  FileInfo info;
  result = file_info(fd, info);
  std::array<char, header_size> header{};
  if (result.ok() && info.size > 0) {
    result = read_at(fd, header, 0);
    if (result.ok() && (result.value < header_size || std::memcmp(header.data(), magic, sizeof magic) != 0))
      result = failed(EINVAL);
  }
  if (!result.ok()) {
    (void)close_file(fd);
    return nullptr;
  }
  const std::uint64_t capacity =
      static_cast<std::uint64_t>(get_word(header.data() + 8)) << 32 | get_word(header.data() + 12);
  result = {};
  return std::make_unique<ImageTape>(fd, access, info.size, capacity);
}

Result make_tape_image(const std::string& path, std::uint64_t capacity) {
  Result r = open_file(path, {.access = Access::write, .create = true, .truncate = true, .mode = 0644});
  if (!r.ok()) return r;
  const int fd = static_cast<int>(r.value);
  std::array<char, header_size + 4> bytes{};
  const auto header = header_bytes(capacity);
  std::copy(header.begin(), header.end(), bytes.begin());
  put_word(bytes.data() + header_size, end_word);
  r = write_at(fd, bytes, 0);
  (void)close_file(fd);
  return r.ok() ? Result{} : r;
}

std::unique_ptr<Tape> open_tape(const std::string& path, Access access, Result& result) {
  Status st;
  result = status_of(path, st);
  if (result.error == ENOENT) return open_tape_image(path, access, result);
  if (!result.ok()) return nullptr;
  if ((st.mode & type_mask) == type_character)
    return open_tape_driver(path, access, system_tape_calls(), result);
  if ((st.mode & type_mask) == type_regular) return open_tape_image(path, access, result);
  result = failed(ENODEV);
  return nullptr;
}

}  // namespace kestrune::os
