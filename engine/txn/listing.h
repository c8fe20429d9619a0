#pragma once
// Listings of the running transaction, and the debug options that print them at commit,
// rollback and the end of each level.

#include <cstdint>

namespace kestrune {

/// Debug flags: 0x1 list at commit, 0x2 at rollback, 0x8 at the end of every level; 0x10 adds
/// this process's locks, 0x1000 (at commit and rollback) its lock-table entries.
void tx_set_debug_flags(int flags);
/// The pause after a listing, given in minutes; 30 or more pauses 1800 seconds.
void tx_set_wait(int minutes);
/// The filters of `txlist_show`: a level, a file by device and inode, a record number.
void txlist_set_level(int level);
void txlist_set_file_a(std::uint64_t device);
void txlist_set_file_b(std::uint64_t inode);
void txlist_set_item(int record);
void txlist_reset();
/// Lists the cache through the filters; `sections` bits: 0x1 locks, 0x2 record data, 0x4 state.
void txlist_show(int sections);
/// The cache listing, innermost level first; nothing without cached records.
void list_tx_locks(int level, std::uint64_t device, std::uint64_t inode, int record, int sections);
/// The levels, their files and descriptors, for at most `levels` levels; nothing outside a
/// transaction.
void list_tx_header(int levels);
/// The lock-table entries of `signature` (0: every holder).
void list_file_locks(int signature);

/// The debug listings at their points.
void tx_debug_at_commit();
void tx_debug_at_rollback();
void tx_debug_at_end();

}  // namespace kestrune
