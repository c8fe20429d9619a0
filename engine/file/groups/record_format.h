#pragma once
// How a record lies in a group: the primary item holds the record id, the byte 0xFF and the
// record, or, for a large record, the address and number of its overflow buffers followed by the
// id, 0xFF and the first bytes; each overflow buffer is one item filling its block. The last
// piece ends in a pad whose length a `PADTRAILER` gives (revision 263 on) or that is 0xFF bytes.

#include <cstdint>
#include <span>

#include "file/descriptor.h"

namespace kestrune {

/// The revisions from which items carry pad trailers, and from which long pads take 8 bytes.
inline constexpr int pad_trailer_revision = 263;
inline constexpr int long_pad_revision = 264;

/// The length of the pad that ends at the end of `piece`, from its trailer; 0 when the bytes
/// hold no trailer that fits in `piece`.
std::int64_t DBread_pads(std::span<const std::byte> piece);

/// Fills `pad` (all its bytes) with the trailer of a pad of its length, for a file of
/// `revision`: earlier bytes are zeroed.
void DBwrite_pads(std::span<std::byte> pad, int revision);

/// How much room a record takes in its group.
struct RecordPlan {
  bool large = false;
  std::int64_t need = 0;     // data bytes of the primary item
  std::int64_t buffers = 0;  // overflow buffers (static files; dynamic ones count after allocating)
};

/// The plan for a record with `key_length` and `record_length` bytes in `file`.
RecordPlan plan_record(const FDESC& file, std::int64_t key_length, std::int64_t record_length);

/// The overflow buffers a large record needs once its primary item has `item_size` bytes; 0 when
/// the whole record fits in the item after all.
std::int64_t overflow_buffers(const FDESC& file, std::int64_t key_length, std::int64_t record_length,
                              std::int64_t item_size);

/// Bytes of an overflow item's address and count: a pointer and a 32-bit count.
inline std::int64_t overflow_extension_size(const FDESC& file) { return file.wide() ? 12 : 8; }

}  // namespace kestrune
