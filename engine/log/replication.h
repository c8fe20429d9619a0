#pragma once
// Replication: every change of a replicated file goes, in order, into a ring in the system
// segment, from which the replication processes (outside the engine) take it. Beside the ring lie
// two message slots for those processes, and the engine offers them semaphores, a CRC and a nap.
//
// A record (`ZDRREC`) is at most 4096 bytes: a 28-byte header, then its first part. The header,
// little-endian:
//   0 ready flag (0 while it is copied in, 1 once complete)   1 zero
//   2 operation, i16 (`ZdrOp`)                                4 replication id of the file, u32
//   8 total length, header included, i32                       12 transaction id, u32
//   16 piece, i32 (0 only, 1 first, 2, 3, ... following, -1 last)
//   20 zero                                                    24 length of the first part, i32
// A written record's first piece carries the record id, an i32 data length n and n bytes of data;
// further pieces carry up to 4068 data bytes each. A delete carries the id alone, a transaction
// record the replication ids of its files as decimal text separated by field marks.
//
// Records lie back to back in the ring and wrap from its end to its start at any byte. The byte at
// the write position is always 0: it ends the data and is the next record's ready flag. A writer
// publishes its record by setting the ready flag only after the record and the 0 after it are in
// place, so a reader never sees half a record. A writer killed between moving the write position
// and setting the flag leaves a whole record unflagged: the next writer, taking semaphore 0 from
// the dead holder, sets the flag (`ZDRsemset`).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrune {

/// The operations of a replication record.
enum class ZdrOp : std::int16_t { begin = 1, commit = 2, abort = 3, write = 4, remove = 5 };

inline constexpr std::size_t zdr_record_max = 4096;
inline constexpr std::size_t zdr_header_size = 28;
/// The most data bytes that follow the header of a continuation piece.
inline constexpr std::size_t zdr_piece_data = zdr_record_max - zdr_header_size;  // 4068

/// The decoded header of a record.
struct ZdrHeader {
  std::uint8_t ready = 0;
  ZdrOp operation = ZdrOp::write;
  std::uint32_t file_id = 0;
  std::int32_t total = 0;
  std::uint32_t transaction = 0;
  std::int32_t piece = 0;
  std::int32_t first_length = 0;
};
/// Decodes the header at the start of `bytes`; false when they are shorter than a header or the
/// lengths it gives do not fit a record.
[[nodiscard]] bool zdr_decode_header(std::span<const std::byte> bytes, ZdrHeader& header);

/// The replication area of the system segment. The positions are offsets into the ring, which
/// follows the area's words; `state` 2 means that no records are queued.
struct ZDRRING {
  std::atomic<std::int32_t> state;
  std::array<std::atomic<std::int32_t>, 4> slot1;  // first word: the message code, 0 when free
  std::atomic<std::int32_t> reader_pid;            // reads the ring and slot 1
  std::array<std::atomic<std::int32_t>, 4> slot2;
  std::atomic<std::int32_t> slot2_pid;  // reads slot 2
  std::uint64_t size;                   // the ring's bytes
  std::atomic<std::uint64_t> write;
  std::atomic<std::uint64_t> read;
};

/// The area of the attached installation, null when not attached.
ZDRRING* zdr_ring();
/// The ring's bytes, empty when not attached or not configured.
std::span<std::byte> zdr_ring_bytes();
/// True when the installation is configured for replication and its state lets records be queued.
bool zdr_queueing();

/// Set by a replication process, which keeps its error log in zdrerrlog.
extern int ISZDRdaemon;

/// The process's record buffer: made at start-up when replication is configured, freed at its end.
void zdr_alloc_buffers();
void zdr_free_buffers();

/// Queues a written (or, with `ZdrOp::remove`, deleted) record in pieces. Queueing cannot fail:
/// it waits for room.
void ZDRlog_write(std::uint32_t file_id, std::uint32_t transaction, ZdrOp operation, std::string_view key,
                  std::string_view data);
/// Queues a record that carries only the key.
void ZDRlog_update(std::uint32_t file_id, std::uint32_t transaction, ZdrOp operation, std::string_view key);
/// Queues a transaction record whose first part is `payload`, in pieces.
void ZDRlog_txn(std::uint32_t file_id, std::uint32_t transaction, ZdrOp operation, std::string_view payload);
/// Copies one complete record into the ring, waiting (50 ms naps) while it has no room. The
/// caller holds replication semaphore 0. Nothing without a ring.
void ZDRqueue(std::span<std::byte> record);
/// What a read of the ring found. The numbers are those the replication daemon has always seen.
enum class [[nodiscard]] RingRead : int{
    empty = -1,         // no record waits (or there is no ring)
    being_written = 0,  // the next record is still being written
    taken = 1,          // a record was taken
};
/// Takes the next record into `buffer` (at least 4096 bytes).
RingRead ZDRread_data(std::span<std::byte> buffer);

/// Takes or releases replication semaphore `n` (0 guards the ring, 2 the message slots) inside
/// a critical section: 0, or -1 for `n` outside 0 to 2.
int ZDRsemset(int n);
int ZDRsemclr(int n);

/// Stores a message in slot 1 or 2, waiting a second at a time until its reader has freed it: 0,
/// or -1 for another slot.
int ZDRset_shm_message(std::int32_t code, std::int32_t a, std::int32_t b, std::int32_t c, int slot);

/// The CRC of `bytes`: polynomial 0x04C11DB7, most significant bit first, no reflection, initial
/// value 0, no final XOR.
std::uint32_t ZDRcrc32(std::span<const std::byte> bytes);
inline std::uint32_t ZDRcrc32(std::string_view text) {
  return ZDRcrc32(std::as_bytes(std::span<const char>(text.data(), text.size())));
}
/// Sleeps `ms` milliseconds.
void ZDRnapms(int ms);

}  // namespace kestrune
