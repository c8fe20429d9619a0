#pragma once
// The lock calls' records in the trace ring, made while TRACElock is set: the call, the file (or,
// with TRACElock 2, the record id), the group, the request, and status characters that the call
// puts in front as it goes.

#include <cstdint>

#include "base/str.h"
#include "base/trace/trace_ring.h"
#include "lock/lock_file.h"

namespace kestrune {

class LockTrace {
 public:
  /// A record of `DBrsemp` or `DBrsemv`. Nothing while tracing is off: every latch asks.
  static LockTrace latch_call(const char* call, const LockFile& file, STR id, std::uint64_t group,
                              LOCKREQ request) {
    return TRACElock ? latch_record(call, file, id, group, request) : LockTrace{};
  }
  /// A record of `DBwsemp`, `DBwsemv` or `DBwsemu` (`with_lock` for the last).
  static LockTrace write_call(const char* call, const LockFile& file, std::uint64_t group, bool with_lock) {
    return TRACElock ? write_record(call, file, group, with_lock) : LockTrace{};
  }
  /// A record of `DBfsemp` (`removed` false) or `DBfsemv`, with the mode's letters.
  static LockTrace file_call(const LockFile& file, FLOCKMODE mode, bool removed);

  /// Puts status character `c` at place `at` (0 to 3) of the record.
  void mark(int at, char c) {
    if (record_) record_->text[at] = c;
  }
  /// Writes the letters of a file-lock mode after "lock ".
  void mode_letters(FLOCKMODE mode);

 private:
  static LockTrace latch_record(const char* call, const LockFile& file, STR id, std::uint64_t group,
                                LOCKREQ request);
  static LockTrace write_record(const char* call, const LockFile& file, std::uint64_t group, bool with_lock);

  TraceRecord* record_ = nullptr;
  int letters_at_ = 0;
};

}  // namespace kestrune
