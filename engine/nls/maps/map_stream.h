#pragma once
// Reading a stream one mapped character at a time: the terminal and other streams, and the
// sequential-file reader, each with bytes read ahead but not yet used.

#include <string>

#include "base/str.h"
#include "nls/map.h"

namespace kestrune {

/// Where a reader takes its bytes from; the file and device layers provide them.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  /// The next byte (0..255), or -1 at the end of input.
  virtual int get() = 0;
};

/// One character read through a map, in internal form.
struct MappedCharacter {
  STR text;                           // valid until the next read of the same reader
  int status;                         // 0, -1 at the end of input (`text` empty), -2 unmappable and replaced
  const nls_map* previous = nullptr;  // the map in force before a shift sequence, else null
};

/// Reads one character from `stream` and maps it to internal form through `map` (null: UTF-8).
MappedCharacter NLSgetc_mapped(ByteStream& stream, const nls_map* map);
/// The same for the sequential-file reader, which keeps its own bytes read ahead.
MappedCharacter NLSreadseq_decode(ByteStream& stream, const nls_map* map);

/// The shift state of streams read through maps with shift entries.
enum class StreamStateOp { find = 0, set = 1, forget = 2 };
/// find: the current map of {stream, map}, made the map itself for a new entry; set: makes
/// `current` the entry's current map; forget: drops every entry of the stream. -1 for another op.
int NLSstream_state(int operation, const void* stream, const nls_map* map, const nls_map*& current);

}  // namespace kestrune
