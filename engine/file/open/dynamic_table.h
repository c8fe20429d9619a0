#pragma once
// The table of open dynamic files, shared by every process of the installation: one entry for
// each dynamic file open anywhere, holding the authoritative copy of its control block, found
// by the file's device and inode. A process that has not joined an installation keeps the table
// to itself.

#include <cstddef>
#include <cstdint>

#include "file/descriptor.h"
#include "file/hash.h"

namespace kestrune {

/// Bytes of a control block in every entry: the size of the widest layout's.
inline constexpr std::size_t control_block_bytes = 56;

/// One entry of the table.
struct T30Entry {
  std::uint64_t device;  // 0 with inode 0: the entry is free
  std::uint64_t inode;
  std::int32_t references;  // open descriptors referring to the entry
  std::int32_t layout;
  // Odd while a split or merge is storing a new hashing shape (split pointer, modulus, base
  // modulus), so that readers never take half of one shape and half of another.
  std::uint32_t shape_changes;
  alignas(8) std::byte control[control_block_bytes];
};

/// The table's counters: entries in use and references in all.
struct T30Counts {
  std::int32_t entries = 0;
  std::int32_t references = 0;
};

/// Attaches `file` (device and inode set) to its entry, taking the control block of `header`
/// when the file has none yet; an entry's own control block is the file's while it lives. Returns
/// the entry's control block, or null when the table is full (after a warning).
std::byte* t30base_attach(FDESC& file, const FileHeader& header);

/// The hashing shape of a dynamic file (base modulus, split pointer, hash type), read as one
/// whole even while another process splits or merges the file.
LinearHash linear_hash_of(FDESC& file);

/// Marks the shape of a dynamic file as changing while it lives: readers of `linear_hash_of`
/// wait for it to end. The header WRITE latch keeps writers one at a time.
class ShapeChange {
 public:
  explicit ShapeChange(FDESC& file);
  ~ShapeChange();
  ShapeChange(const ShapeChange&) = delete;
  ShapeChange& operator=(const ShapeChange&) = delete;

 private:
  std::uint32_t* word_;
};

/// Writes the shared control block back into header field 6 when the file is open for writing
/// and the block has changed; control value 8 is written as 0.
void DBupdinfo30(FDESC& file);

/// Detaches `file` from its entry, writing the control block back first.
void DBupdinfo30_locked(FDESC& file);

/// Whether an entry of the table has the identity `device` and `inode`. A new dynamic file must
/// not get such an identity: it would take over the entry of a file removed while open.
bool t30base_has(std::uint64_t device, std::uint64_t inode);

/// The table's counters now.
T30Counts t30base_counts();

}  // namespace kestrune
