// The replication ring and its message slots in the system segment, and the records written into
// the ring.

#include "log/replication.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "os/shared/shared.h"
#include "platform/segments/semaphore.h"
#include "platform/segments/system_segment.h"
#include "platform/signals/signals.h"

namespace kestrune {

int ISZDRdaemon = 0;

namespace {

constexpr std::string_view area_name = "replication";
constexpr std::size_t ring_page = 4096;
// A ring smaller than two pages could not hold a whole record and the 0 after it.
constexpr std::int32_t least_ring_pages = 2;
// The first piece of a written record carries the key and a 4-byte data length after the header.
constexpr std::size_t first_piece_room = zdr_piece_data - 4;  // 4064
constexpr int naps_between_reader_checks = 200;
constexpr int queue_nap_ms = 50;
constexpr std::int32_t no_records_state = 2;

std::size_t words_bytes() { return (sizeof(ZDRRING) + 63) / 64 * 64; }

std::size_t ring_bytes(const ConfigRecord& config) {
  if (config.replication == 0) return 0;
  return static_cast<std::size_t>(std::max(config.ring_pages, least_ring_pages)) * ring_page;
}

std::size_t area_size(const ConfigRecord& config) { return words_bytes() + ring_bytes(config); }

// The positions start together at the ring's start, its first byte 0: an empty ring.
void lay_out(std::byte* area, std::size_t size, const ConfigRecord&, bool) {
  std::memset(area, 0, size);
  auto* ring = new (area) ZDRRING{};
  ring->size = size - words_bytes();
}

const bool registered = register_system_area({area_name, area_size, lay_out});

std::byte* ring_data(ZDRRING& ring) { return reinterpret_cast<std::byte*>(&ring) + words_bytes(); }

std::atomic_ref<std::uint8_t> ring_byte(ZDRRING& ring, std::uint64_t at) {
  return std::atomic_ref<std::uint8_t>(*reinterpret_cast<std::uint8_t*>(ring_data(ring) + at));
}

/// Copies `bytes` into the ring from `at`, wrapping at its end.
void copy_in(ZDRRING& ring, std::uint64_t at, std::span<const std::byte> bytes) {
  const std::size_t to_end = std::min<std::size_t>(bytes.size(), ring.size - at);
  std::memcpy(ring_data(ring) + at, bytes.data(), to_end);
  std::memcpy(ring_data(ring), bytes.data() + to_end, bytes.size() - to_end);
}

void copy_out(ZDRRING& ring, std::uint64_t at, std::span<std::byte> into) {
  const std::size_t to_end = std::min<std::size_t>(into.size(), ring.size - at);
  std::memcpy(into.data(), ring_data(ring) + at, to_end);
  std::memcpy(into.data() + to_end, ring_data(ring), into.size() - to_end);
}

bool ring_empty(ZDRRING& ring, std::uint64_t write, std::uint64_t read) {
  return write == read && ring_byte(ring, write).load(std::memory_order_acquire) == 0;
}

bool has_room(ZDRRING& ring, std::size_t length) {
  const std::uint64_t write = ring.write.load(std::memory_order_acquire);
  const std::uint64_t read = ring.read.load(std::memory_order_acquire);
  if (ring_empty(ring, write, read)) return true;
  return length < (ring.size - write + read) % ring.size;
}

bool reader_alive(const ZDRRING& ring) {
  const std::int32_t pid = ring.reader_pid.load();
  return pid > 0 && os::process_alive(pid);
}

void put_u16(std::byte* at, std::uint16_t v) {
  at[0] = std::byte(v & 0xFF);
  at[1] = std::byte(v >> 8);
}

void put_u32(std::byte* at, std::uint32_t v) {
  for (int n = 0; n < 4; ++n) at[n] = std::byte((v >> (8 * n)) & 0xFF);
}

std::uint32_t get_u32(const std::byte* at) {
  std::uint32_t v = 0;
  for (int n = 0; n < 4; ++n) v |= std::to_integer<std::uint32_t>(at[n]) << (8 * n);
  return v;
}

std::vector<std::byte>& record_buffer() {
  static std::vector<std::byte> buffer;
  return buffer;
}

/// What a record is about; the same for each of its pieces.
struct RecordSubject {
  ZdrOp operation;
  std::uint32_t file_id;
  std::uint32_t transaction;
};

/// Lays a piece out in the process's record buffer: its header, then `first`, then `rest`.
std::span<std::byte> build_piece(const RecordSubject& subject, std::int32_t piece, std::string_view first,
                                 std::span<const std::byte> rest = {}) {
  std::vector<std::byte>& buffer = record_buffer();
  const std::size_t total = zdr_header_size + first.size() + rest.size();
  if (buffer.size() < std::max(total, zdr_record_max)) buffer.resize(std::max(total, zdr_record_max));
  std::byte* at = buffer.data();
  std::memset(at, 0, zdr_header_size);
  put_u16(at + 2, static_cast<std::uint16_t>(subject.operation));
  put_u32(at + 4, subject.file_id);
  put_u32(at + 8, static_cast<std::uint32_t>(total));
  put_u32(at + 12, subject.transaction);
  put_u32(at + 16, static_cast<std::uint32_t>(piece));
  put_u32(at + 24, static_cast<std::uint32_t>(first.size()));
  // An empty part may have no bytes to point at: nothing is copied for it.
  if (!first.empty()) std::memcpy(at + zdr_header_size, first.data(), first.size());
  if (!rest.empty()) std::memcpy(at + zdr_header_size + first.size(), rest.data(), rest.size());
  return {buffer.data(), total};
}

/// Queues the pieces that follow a first piece: up to 4068 bytes each, numbered from 2, the last
/// one -1.
void queue_continuations(const RecordSubject& subject, std::string_view rest) {
  std::int32_t piece = 2;
  while (!rest.empty()) {
    const std::string_view part = rest.substr(0, zdr_piece_data);
    rest.remove_prefix(part.size());
    ZDRqueue(build_piece(subject, rest.empty() ? -1 : piece++, part));
  }
}

/// Holds replication semaphore 0 for a scope. Leaving by an exception only gives the semaphore
/// back; the normal path delivers the signals deferred meanwhile.
class RingHold {
 public:
  RingHold() { (void)ZDRsemset(0); }
  ~RingHold() {
    if (!held_) return;
    semclr(semaphore_numbers().replication(0));
    --Icritical;
  }
  RingHold(const RingHold&) = delete;
  RingHold& operator=(const RingHold&) = delete;
  void release() {
    held_ = false;
    (void)ZDRsemclr(0);
  }

 private:
  bool held_ = true;
};

std::atomic<std::int32_t>* slot_words(ZDRRING& ring, int slot) {
  return slot == 1 ? ring.slot1.data() : ring.slot2.data();
}

}  // namespace

bool zdr_decode_header(std::span<const std::byte> bytes, ZdrHeader& header) {
  if (bytes.size() < zdr_header_size) return false;
  header.ready = std::to_integer<std::uint8_t>(bytes[0]);
  header.operation =
      static_cast<ZdrOp>(std::to_integer<int>(bytes[2]) | (std::to_integer<int>(bytes[3]) << 8));
  header.file_id = get_u32(bytes.data() + 4);
  header.total = static_cast<std::int32_t>(get_u32(bytes.data() + 8));
  header.transaction = get_u32(bytes.data() + 12);
  header.piece = static_cast<std::int32_t>(get_u32(bytes.data() + 16));
  header.first_length = static_cast<std::int32_t>(get_u32(bytes.data() + 24));
  return header.total >= static_cast<std::int32_t>(zdr_header_size) &&
         header.total <= static_cast<std::int32_t>(zdr_record_max) && header.first_length >= 0 &&
         header.first_length <= header.total - static_cast<std::int32_t>(zdr_header_size);
}

ZDRRING* zdr_ring() {
  (void)registered;
  if (!DBshmseg) return nullptr;
  const std::span<std::byte> area = system_area(area_name);
  if (area.size() < words_bytes()) return nullptr;
  return reinterpret_cast<ZDRRING*>(area.data());
}

std::span<std::byte> zdr_ring_bytes() {
  ZDRRING* ring = zdr_ring();
  if (!ring) return {};
  return {ring_data(*ring), ring->size};
}

bool zdr_queueing() {
  if (!DBshmseg || DBshmseg->config.replication == 0) return false;
  const ZDRRING* ring = zdr_ring();
  return ring && ring->size != 0 && ring->state.load() != no_records_state;
}

void zdr_alloc_buffers() {
  if (DBshmseg && DBshmseg->config.replication != 0) record_buffer().resize(zdr_record_max);
}

void zdr_free_buffers() { std::vector<std::byte>().swap(record_buffer()); }

void ZDRlog_write(std::uint32_t file_id, std::uint32_t transaction, ZdrOp operation, std::string_view key,
                  std::string_view data) {
  const RecordSubject subject{operation, file_id, transaction};
  const std::size_t room = key.size() < first_piece_room ? first_piece_room - key.size() : 0;
  const std::string_view first_data = data.substr(0, room);
  const std::string_view rest = data.substr(first_data.size());
  std::vector<std::byte> tail(4 + first_data.size());
  put_u32(tail.data(), static_cast<std::uint32_t>(first_data.size()));
  if (!first_data.empty()) std::memcpy(tail.data() + 4, first_data.data(), first_data.size());
  RingHold hold;
  ZDRqueue(build_piece(subject, rest.empty() ? 0 : 1, key, tail));
  queue_continuations(subject, rest);
  hold.release();
}

void ZDRlog_update(std::uint32_t file_id, std::uint32_t transaction, ZdrOp operation, std::string_view key) {
  RingHold hold;
  ZDRqueue(build_piece({operation, file_id, transaction}, 0, key));
  hold.release();
}

void ZDRlog_txn(std::uint32_t file_id, std::uint32_t transaction, ZdrOp operation, std::string_view payload) {
  const RecordSubject subject{operation, file_id, transaction};
  const std::string_view first = payload.substr(0, zdr_piece_data);
  const std::string_view rest = payload.substr(first.size());
  RingHold hold;
  ZDRqueue(build_piece(subject, rest.empty() ? 0 : 1, first));
  queue_continuations(subject, rest);
  hold.release();
}

void ZDRqueue(std::span<std::byte> record) {
  ZDRRING* ring = zdr_ring();
  if (!ring || ring->size == 0) return;
  // A full ring waits for the reader; a reader that is gone is reported once, and the writer
  // waits on for the one that takes its place.
  bool warned = false;
  for (int naps = 0; !has_room(*ring, record.size());) {
    ZDRnapms(queue_nap_ms);
    if (++naps % naps_between_reader_checks == 0 && !warned && !reader_alive(*ring)) {
      warning(msg::zdr_reader_gone, ring->reader_pid.load());
      warned = true;
    }
  }
  const std::uint64_t at = ring->write.load(std::memory_order_relaxed);
  record[0] = std::byte{0};
  copy_in(*ring, at, record);
  const std::uint64_t end = (at + record.size()) % ring->size;
  ring_byte(*ring, end).store(0, std::memory_order_relaxed);
  ring->write.store(end, std::memory_order_release);
  ring_byte(*ring, at).store(1, std::memory_order_release);
}

RingRead ZDRread_data(std::span<std::byte> buffer) {
  ZDRRING* ring = zdr_ring();
  if (!ring || ring->size == 0) return RingRead::empty;
  const std::uint64_t at = ring->read.load(std::memory_order_acquire);
  if (ring_byte(*ring, at).load(std::memory_order_acquire) == 0)
    return at == ring->write.load(std::memory_order_acquire) ? RingRead::empty : RingRead::being_written;
  std::byte head[zdr_header_size];
  copy_out(*ring, at, head);
  ZdrHeader header;
  if (!zdr_decode_header(head, header) || buffer.size() < static_cast<std::size_t>(header.total))
    fatal(msg::zdr_ring_damaged, static_cast<std::int64_t>(at));
  copy_out(*ring, at, buffer.first(static_cast<std::size_t>(header.total)));
  ring->read.store((at + static_cast<std::uint64_t>(header.total)) % ring->size, std::memory_order_release);
  return RingRead::taken;
}

namespace {

// A writer killed holding the ring's semaphore after it moved the write position past its record
// and before it set the record's ready flag leaves a whole record that no reader would ever take,
// and every record after it behind it. Every record between the read and write positions is whole
// (the position moves only once the record is in): the next writer walks them and sets the flag
// of the last one when it is still clear. Any other cut leaves the write position where it was,
// and the next record takes the place of the torn one.
void finish_cut_record(ZDRRING& ring) {
  const std::uint64_t write = ring.write.load(std::memory_order_acquire);
  std::uint64_t at = ring.read.load(std::memory_order_acquire);
  while (at != write) {
    std::byte head[zdr_header_size];
    copy_out(ring, at, head);
    ZdrHeader header;
    if (!zdr_decode_header(head, header)) return;
    const std::uint64_t end = (at + static_cast<std::uint64_t>(header.total)) % ring.size;
    if (ring_byte(ring, at).load(std::memory_order_acquire) == 0) {
      if (end == write) ring_byte(ring, at).store(1, std::memory_order_release);
      return;
    }
    at = end;
  }
}

}  // namespace

int ZDRsemset(int n) {
  if (n < 0 || n > 2) return -1;
  ++Icritical;
  if (semset(semaphore_numbers().replication(n)) == SemTaken::recovered && n == 0) {
    if (ZDRRING* ring = zdr_ring(); ring && ring->size != 0) finish_cut_record(*ring);
  }
  return 0;
}

int ZDRsemclr(int n) {
  if (n < 0 || n > 2) return -1;
  semclr(semaphore_numbers().replication(n));
  if (--Icritical == 0 && signals_pending()) Ikill();
  return 0;
}

int ZDRset_shm_message(std::int32_t code, std::int32_t a, std::int32_t b, std::int32_t c, int slot) {
  if (slot != 1 && slot != 2) return -1;
  ZDRRING* ring = zdr_ring();
  if (!ring) return -1;
  for (;;) {
    (void)ZDRsemset(2);
    std::atomic<std::int32_t>* words = slot_words(*ring, slot);
    const bool stored = words[0].load() == 0;
    if (stored) {
      words[1].store(a);
      words[2].store(b);
      words[3].store(c);
      // The code goes in last: a reader that sees it finds the rest in place.
      words[0].store(code);
    }
    (void)ZDRsemclr(2);
    if (stored) return 0;
    (void)zesleep(1);
  }
}

std::uint32_t ZDRcrc32(std::span<const std::byte> bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t v = i << 24;
      for (int bit = 0; bit < 8; ++bit) v = (v & 0x80000000u) ? (v << 1) ^ 0x04C11DB7u : v << 1;
      t[i] = v;
    }
    return t;
  }();
  std::uint32_t crc = 0;
  for (const std::byte b : bytes)
    crc = (crc << 8) ^ table[((crc >> 24) ^ std::to_integer<std::uint32_t>(b)) & 0xFF];
  return crc;
}

void ZDRnapms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace kestrune
