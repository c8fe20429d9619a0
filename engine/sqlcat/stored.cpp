// The catalog area's stored form: its block chain in the table's file and its scrambling.

#include "sqlcat/stored.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "file/descriptor.h"
#include "file/file_latches.h"
#include "file/groups/block.h"
#include "file/groups/space.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/item.h"
#include "file/suspend.h"
#include "os/file.h"
#include "sqlcat/revisions.h"

namespace kestrune {

std::int32_t Convertsica = 1;
std::uint32_t sica_last_revision = 0;

namespace {

// Item flags of the blocks of an area: 2 and 4 on every block, 5 on a last block with a pad.
constexpr int area_flag_a = 2, area_flag_b = 4, pad_flag = 5;

bool in_over(const FDESC& file) { return file.type == DBTYPE::DYNAMIC; }

// The areas of the current layout decoded last, by their stored bytes. A table opened again and
// again (a trigger's program that opens its log table at every row) unscrambles and checks its
// area once while the area stays as it is; a change of the area changes the stored bytes, so a
// kept entry never stands for an area that has changed.
class DecodedAreas {
 public:
  struct Entry {
    std::string stored;
    SICA area;
    std::uint32_t revision = 0;
  };
  const Entry* find(const std::string& stored) const {
    for (const Entry& e : entries_)
      if (!e.stored.empty() && e.stored == stored) return &e;
    return nullptr;
  }
  void keep(std::string stored, const SICA& area, std::uint32_t revision) {
    if (stored.empty()) return;
    entries_[next_] = {std::move(stored), area, revision};
    next_ = (next_ + 1) % entries_.size();
  }

 private:
  std::array<Entry, 8> entries_;
  std::size_t next_ = 0;
};

DecodedAreas& decoded_areas() {
  static DecodedAreas areas;
  return areas;
}

// Field 16's place must exist in every layout that can hold an SQL table.
void require_field16(const FDESC& file) {
  if (!field_position(file.layout, header_field::sql_area))
    fatal(msg::header_field_missing, header_field::sql_area);
}

// The blocks' handle (OVER.30 of a dynamic file, else the file) is ready for use.
bool handles_ready(FDESC& file) {
  if (!usable(file.handle)) return false;
  return !in_over(file) || usable(block_handle(file, true));
}

// The position pairs of passes 1 to 4; each pass exchanges disjoint pairs, so it is its own
// inverse.
template <class Swap>
void exchange_passes(std::size_t n, Swap swap, bool forward) {
  const std::size_t half = n / 2, quarter = half / 2, eighth = n / 8;
  constexpr std::array<std::pair<int, int>, 4> eighth_pairs{{{0, 5}, {1, 7}, {2, 4}, {3, 6}}};
  auto halves = [&] {
    for (std::size_t i = 0; i < half; ++i) swap(i, i + half);
  };
  auto quarters = [&] {
    for (std::size_t base : {std::size_t{0}, half})
      for (std::size_t i = 0; i < quarter; ++i) swap(base + i, base + i + quarter);
  };
  auto eighths = [&] {
    for (const auto& [a, b] : eighth_pairs)
      for (std::size_t i = 0; i < eighth; ++i) swap(a * eighth + i, b * eighth + i);
  };
  auto neighbours = [&] {
    for (std::size_t i = 0; i + 1 < n; i += 2) swap(i, i + 1);
  };
  if (forward) {
    halves(), quarters(), eighths(), neighbours();
  } else {
    neighbours(), eighths(), quarters(), halves();
  }
}

std::optional<std::int64_t> read_first_offset(FDESC& file) {
  return read_header_field(file, file.handle, header_field::sql_area);
}

}  // namespace

void sica_scramble(std::string& bytes) {
  if (bytes.size() < 2) return;
  const std::size_t n = bytes.size() - 1;
  exchange_passes(
      n, [&](std::size_t a, std::size_t b) { std::swap(bytes[a], bytes[b]); }, true);
  unsigned char running = static_cast<unsigned char>(bytes[0]);
  for (std::size_t i = 1; i < n; ++i) {
    const auto plain = static_cast<unsigned char>(bytes[i]);
    bytes[i] = static_cast<char>(plain ^ running);
    running = static_cast<unsigned char>(running * 31 + plain + 7);
  }
}

void sica_unscramble(std::string& bytes) {
  if (bytes.size() < 2) return;
  const std::size_t n = bytes.size() - 1;
  unsigned char running = static_cast<unsigned char>(bytes[0]);
  for (std::size_t i = 1; i < n; ++i) {
    const auto plain = static_cast<unsigned char>(static_cast<unsigned char>(bytes[i]) ^ running);
    bytes[i] = static_cast<char>(plain);
    running = static_cast<unsigned char>(running * 31 + plain + 7);
  }
  exchange_passes(
      n, [&](std::size_t a, std::size_t b) { std::swap(bytes[a], bytes[b]); }, false);
}

namespace {

// Reads the chain that field 16 names; the caller holds the header latch.
SicaReadStatus read_chain(FDESC& file, std::string& bytes) {
  const std::optional<std::int64_t> first = read_first_offset(file);
  if (!first) return SicaReadStatus::unreadable;
  if (*first == 0) return SicaReadStatus::absent;
  const ItemLayout items(file.layout);
  const std::size_t room = static_cast<std::size_t>(file.group_size) - items.header_size();
  std::vector<std::byte> block(static_cast<std::size_t>(file.group_size));
  std::int64_t address = *first, previous = 0;
  // A chain longer than the file has blocks is a loop: the blocks it had when opened, or more
  // when it has grown since.
  os::FileInfo info;
  std::int64_t size = file.over_size + file.file_size;
  if (!file.remote && os::file_info(block_handle(file, in_over(file)).fd(), info).ok())
    size = std::max(size, info.size + (in_over(file) ? file.file_size : file.over_size));
  const std::int64_t limit = file.group_size > 0 ? size / file.group_size + 1 : 0;
  for (std::int64_t walked = 0; address != 0; ++walked) {
    if (walked > limit || DBrblok(file, address, in_over(file), block) != 0)
      return SicaReadStatus::unreadable;
    const ItemHeader header = items.read(block, 0);
    std::int64_t count = header.size_xor_back ^ previous;
    if (!header.flag(area_flag_a) || !header.flag(area_flag_b) || count < 0 ||
        static_cast<std::size_t>(count) > room)
      return SicaReadStatus::unreadable;
    if (header.flag(pad_flag) && count > 0) {
      const auto pad = static_cast<std::int64_t>(block[items.header_size() + count - 1]);
      if (pad < 1 || pad > 3 || pad > count) return SicaReadStatus::unreadable;
      count -= pad;
    }
    bytes.append(reinterpret_cast<const char*>(block.data() + items.header_size()),
                 static_cast<std::size_t>(count));
    previous = address;
    address = header.forward;
  }
  return SicaReadStatus::found;
}

}  // namespace

SicaReadStatus DBreadSICA(FDESC& file, std::string& bytes) {
  bytes.clear();
  if (is_directory_type(file.type)) return SicaReadStatus::absent;
  if (!handles_ready(file)) return SicaReadStatus::absent;
  require_field16(file);
  CriticalSection critical;
  SicaReadStatus status = SicaReadStatus::absent;
  if (group_request(file, 0, {}, latch_request::read, true) == lock_status::granted) {
    status = read_chain(file, bytes);
    (void)DBrsemv(file, 0, {}, latch_request::read);
  }
  if (status != SicaReadStatus::found) bytes.clear();
  // Signals held back while the latch was held are delivered on every way out.
  critical.leave();
  return status;
}

std::optional<SICA> DBdecodeSICA(std::string bytes) {
  DecodedAreas& decoded = decoded_areas();
  if (Convertsica)
    if (const DecodedAreas::Entry* kept = decoded.find(bytes)) {
      sica_last_revision = kept->revision;
      sica_upgraded_from_revision0 = false;
      return kept->area;
    }
  std::string stored = Convertsica ? bytes : std::string();
  sica_unscramble(bytes);
  if (bytes.size() >= 4)
    sica_last_revision = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) |
                         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 8 |
                         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 16 |
                         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3])) << 24;
  SICA area(std::move(bytes));
  if (!Convertsica) return area;
  const bool current_layout = sica_checksum_offset(area.bytes()) == sica_word::checksum;
  // An area of an older revision is brought to the current layout; every revision's own
  // checksum is checked on the way. A right checksum over sections that disagree with the header
  // is refused too: the edits would splice into the wrong place, or report an entry added that
  // never reached its section.
  std::optional<SICA> current = mkv1(std::move(area));
  if (!current || !current->valid_layout()) return std::nullopt;
  if (current_layout) decoded.keep(std::move(stored), *current, sica_last_revision);
  return current;
}

std::optional<std::string> DBencodeSICA(const SICA& area) {
  const STR b = area.bytes();
  if (b.size() < 4) return std::nullopt;
  const std::uint32_t magic = area.magic();
  const bool older = magic >= 0xACEF0001 && magic <= 0xACEF0003 && sica_checksum_offset(b) == 44;
  if (older && Convertsica) return std::nullopt;
  const int sum_at = sica_checksum_offset(b);
  const std::int32_t length = area.word(sica_length_offset(b));
  if (length < 1 || length > area.size()) return std::nullopt;
  const std::optional<std::int32_t> sum = DBcsumSICA(b, length);
  if (!sum || *sum != area.word(sum_at)) return std::nullopt;
  // An area of this layout is stored only when it would decode again.
  if (sum_at == sica_word::checksum && Convertsica && !area.valid_layout()) return std::nullopt;
  std::string bytes(b);
  sica_scramble(bytes);
  return bytes;
}

namespace {

// The write itself, for a caller that has waited for suspended updates already.
int write_area(FDESC& file, const std::optional<std::string>& bytes) {
  if (!handles_ready(file)) return 1;
  if (!bytes) return write_header_field(file, file.handle, header_field::sql_area, 0) ? 0 : 1;

  const ItemLayout items(file.layout);
  const std::size_t room = static_cast<std::size_t>(file.group_size) - items.header_size();
  const std::size_t stored = (bytes->size() + 3) & ~std::size_t{3};
  const std::size_t pad = stored - bytes->size();
  const int blocks = static_cast<int>((stored + room - 1) / room);
  const std::vector<std::int64_t> chain = take_overflow_buffers(file, blocks, {}, 0);
  Post_DBgetover(file);
  if (chain.empty()) return 1;

  std::vector<std::byte> block(static_cast<std::size_t>(file.group_size));
  std::size_t done = 0;
  std::int64_t previous = 0;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    std::fill(block.begin(), block.end(), std::byte{0});
    const std::size_t count = std::min(room, stored - done);
    const std::size_t data = std::min(count, bytes->size() - std::min(done, bytes->size()));
    std::memcpy(block.data() + items.header_size(), bytes->data() + done, data);
    std::uint32_t flags = *with_flag(*with_flag(0, area_flag_a, 1), area_flag_b, 1);
    const bool last = i + 1 == chain.size();
    if (last && pad > 0) {
      block[items.header_size() + count - 1] = static_cast<std::byte>(pad);
      flags = *with_flag(flags, pad_flag, 1);
    }
    items.write(block, 0,
                ItemHeader{last ? 0 : chain[i + 1], static_cast<std::int64_t>(count) ^ previous, flags});
    if (DBwblok(file, chain[i], in_over(file), block) != BlockWrite::written) return 1;
    done += count;
    previous = chain[i];
  }
  // The chain is whole before field 16 names it.
  return write_header_field(file, file.handle, header_field::sql_area, chain.front()) ? 0 : 1;
}

}  // namespace

WriteResult DBwriteSICA(FDESC& file, const std::optional<std::string>& bytes) {
  require_field16(file);
  if (bytes && bytes->empty()) return WriteResult::refused;
  wait_while_updates_suspended();
  return write_area(file, bytes) == 0 ? WriteResult::written : WriteResult::failed;
}

int DBfreeSICA(FDESC& file) {
  if (!handles_ready(file)) return -1;
  if (!field_position(file.layout, header_field::sql_area)) return -1;
  const std::optional<std::int64_t> first = read_first_offset(file);
  if (!first) return -1;
  if (*first == 0) return 0;
  (void)DBrelover(file, *first, {});
  Post_DBrelover(file);
  return 1;
}

int DBupdateSICA(FDESC& file, const std::string& bytes, bool free_old) {
  require_field16(file);
  if (bytes.empty()) return -1;
  // A suspension is waited out before the latch, which would keep readers of the area out.
  wait_while_updates_suspended();
  CriticalSection critical;
  const int result = [&] {
    const HeaderLatch latch(file, {});
    if (!latch.held()) {
      warning(msg::header_latch_failed, file.path());
      return -1;
    }
    // The space allocator must not take the header latch this process now holds.
    struct HeaderMark {
      bool was = T30zero_is_locked;
      HeaderMark() { T30zero_is_locked = true; }
      ~HeaderMark() { T30zero_is_locked = was; }
    } mark;
    const std::optional<std::int64_t> old = read_first_offset(file);
    if (free_old && (!old || *old == 0)) {
      warning(msg::sica_old_area_kept, file.path());
      return -1;
    }
    if (write_area(file, bytes) != 0) return -1;
    // The old chain goes back only once the new one is in place, so that a failed write leaves
    // the table its schema.
    if (free_old) {
      (void)DBrelover(file, *old, {});
      Post_DBrelover(file);
    }
    return 0;
  }();
  // The latch is given back first; then the signals held back meanwhile are delivered.
  critical.leave();
  return result;
}

}  // namespace kestrune
