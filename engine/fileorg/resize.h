#pragma once
// Splits and merges of dynamic files by linear hashing. The record write and delete of the file
// layer call them through `DynamicResize` when a file's load passes its split or merge load,
// holding the header WRITE latch with `T30zero_is_locked` set, inside a critical section.

#include <cstdint>

#include "file/descriptor.h"
#include "file/open/records.h"

namespace kestrune {

/// `DBsplit30`: splits the group that the split pointer names into itself and a new group at
/// the end of the file. 0 done; 1 not done (after its report), the file as it was; -3 when the
/// group is latched by another process (the caller retries).
int DBsplit30(FDESC& file);

/// `DBmerget30`: merges the last group into its buddy. 0 done, or nothing to do (the modulus is
/// at its minimum, or a group scan is running); 1 not done, the file as it was; -3 when a group
/// is latched by another process or the control block changed meanwhile.
int DBmerget30(FDESC& file);

/// The splits and merges completed in the installation (in this process when it has joined
/// none).
struct ResizeCounts {
  std::uint64_t splits = 0;
  std::uint64_t merges = 0;
};
ResizeCounts resize_counts();

/// The file organisations' side of the file layer: splits and merges.
class LinearResize final : public DynamicResize {
 public:
  int DBsplit30(FDESC& file) override { return kestrune::DBsplit30(file); }
  int DBmerget30(FDESC& file) override { return kestrune::DBmerget30(file); }
};

}  // namespace kestrune
