#pragma once
// Block I/O: every group, overflow buffer and node moves between file and memory one block of
// the file's group size at a time, read with pread and written with pwrite.

#include <cstdint>
#include <span>
#include <string>

#include "file/descriptor.h"

namespace kestrune {

/// Makes sure the file's descriptor is open (the sweep may have closed it); false after a
/// warning (10028, with the reason) when the file cannot be opened again or is another file now.
[[nodiscard]] bool usable(FileHandle& handle);

/// The reason a handle could not be opened again: the system error of `FileHandle::check`, or
/// (1) that another file now has the name.
std::string reopen_failure(int error);

/// Whether the handles of `file` (and of its OVER.30) are open, opened again when the sweep
/// closed them to make room: false after warning 10028 with the handle's path and the reason.
[[nodiscard]] bool file_handles_usable(FDESC& file);

/// Reads the block at `address` into `buffer` (group size bytes), from OVER.30 when `in_over`.
/// Returns 0, or -1 after a warning when the block cannot be read whole. Sets `cur_block`.
[[nodiscard]] int DBrblok(FDESC& file, std::int64_t address, bool in_over, std::span<std::byte> buffer);

/// The handle that holds the blocks of `file`, or of its OVER.30 when `in_over`.
FileHandle& block_handle(FDESC& file, bool in_over);

/// The block at `address` in place in the file's read-only mapping, for a caller that holds the
/// block's latch and only looks; nullptr when the block is not mapped (the caller reads it with
/// DBrblok, which also reports why it cannot be read). Sets `cur_block`. The bytes stay readable
/// while the handle is pinned.
[[nodiscard]] const std::byte* DBmapblok(FDESC& file, std::int64_t address, bool in_over);

/// What a block write did; the numbers are those a remote host answers with.
enum class [[nodiscard]] BlockWrite{
    written = 0,
    not_written = -1,  // the address does not begin a block, or a remote host did not take it
    failed = 1,        // the write failed or could not be completed
};

/// Writes `buffer` as the block at `address`, after a warning when it cannot. Sets `cur_block`.
BlockWrite DBwblok(FDESC& file, std::int64_t address, bool in_over, std::span<const std::byte> buffer);

/// Cuts the file to `length`. Files of the wide layout are refused with -1 and error 804.
[[nodiscard]] int zeftrunc(FDESC& file, std::int64_t length, int* error = nullptr);

/// Prints the report of a broken back link: the file, the link computed from the item, the one
/// expected from the walk, and the block where it was found.
void displayBadBlink(const std::string& path, std::int64_t computed, std::int64_t expected,
                     std::int64_t block);

/// The OS error that zeftrunc reports for the wide layout.
inline constexpr int truncate_refused_error = 804;

}  // namespace kestrune
