#pragma once
// An output file that replaces the file at its path only once it is whole. It is written beside
// that file under a name of its own, made anew with its mode (so that a private key is never
// readable by others; a file replaced keeps no more permissions than it had), and put in place
// by `keep`. One not kept is removed when it goes: a failure leaves what was at the path as it
// was and nothing half written, and a file written from itself (encrypted or decoded in place)
// is read whole before it is replaced. What is not a plain file of one name (a symbolic link, a
// device, a pipe, a file of several names), and a file of another owner or one the user may not
// write, is written where it stands, as it always was: a caller whose input is that same file
// reads it whole first (`written_in_place` tells).

#include <string>

struct bio_st;

namespace kestrune {

class ReplacingOutput {
 public:
  ReplacingOutput(std::string path, int mode);
  ~ReplacingOutput();
  ReplacingOutput(const ReplacingOutput&) = delete;
  ReplacingOutput& operator=(const ReplacingOutput&) = delete;

  /// A BIO over the new file that closes it when freed; null when the file could not be made or
  /// the BIO was taken already. The caller frees it before `keep`.
  bio_st* take_bio();
  /// Puts the written file in place of the path's: false when it cannot be.
  [[nodiscard]] bool keep();
  /// Whether an output to `path` would be written where it stands (emptied first) rather than
  /// beside it; changes nothing.
  static bool written_in_place(const std::string& path);

 private:
  std::string path_, temporary_;  // no temporary: written where it stands
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace kestrune
