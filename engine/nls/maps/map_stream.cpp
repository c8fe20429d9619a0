#include "nls/maps/map_stream.h"

#include <vector>

#include "nls/session/map_walk.h"

namespace kestrune {
namespace {

struct StreamEntry {
  const void* stream;
  const nls_map* map;
  const nls_map* current;
};

std::vector<StreamEntry>& stream_table() {
  static std::vector<StreamEntry> table;
  return table;
}

bool is_continuation(int b) { return (b & 0xC0) == 0x80; }

/// One reader: the bytes read ahead but not used, and the character last returned.
class Reader {
 public:
  MappedCharacter read(ByteStream& stream, const nls_map* map);

 private:
  int next(ByteStream& stream) {
    if (!ahead_.empty()) {
      const int b = static_cast<unsigned char>(ahead_.front());
      ahead_.erase(0, 1);
      return b;
    }
    return stream.get();
  }
  MappedCharacter unmapped_utf8(ByteStream& stream);
  MappedCharacter done(int status, const nls_map* previous = nullptr) {
    return {character_, status, previous};
  }

  std::string ahead_;
  std::string character_;
};

// Without a map, text is taken as UTF-8: a two- or three-byte lead must start a whole sequence.
MappedCharacter Reader::unmapped_utf8(ByteStream& stream) {
  character_.clear();
  const int lead = next(stream);
  if (lead < 0) return done(-1);
  character_.push_back(static_cast<char>(lead));
  const int needed = lead >= 0xC0 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2 : 0;
  for (int k = 0; k < needed; ++k) {
    const int b = next(stream);
    if (b < 0 || !is_continuation(b)) {
      if (b >= 0) ahead_.insert(ahead_.begin(), static_cast<char>(b));
      character_ = "\xEF\xBF\xBD";
      return done(-2);
    }
    character_.push_back(static_cast<char>(b));
  }
  return done(0);
}

MappedCharacter Reader::read(ByteStream& stream, const nls_map* map) {
  if (!map) return unmapped_utf8(stream);
  const nls_map* current = map;
  if (map->has_shifts()) (void)NLSstream_state(0, &stream, map, current);
  const nls_map* previous = nullptr;
  std::string bytes;
  for (;;) {
    if (bytes.empty()) {
      const int b = next(stream);
      if (b < 0) {
        character_.clear();
        return done(-1, previous);
      }
      bytes.push_back(static_cast<char>(b));
    }
    character_.clear();
    OneCharacter one = map_first_character(bytes, *map, current, true, character_);
    if (one.needs_more) {
      const int b = next(stream);
      if (b >= 0) {
        bytes.push_back(static_cast<char>(b));
        continue;
      }
      // The end of input: what the bytes come to as they are, unless that is a cut-off character.
      character_.clear();
      one = map_first_character(bytes, *map, current, false, character_);
      if (one.status != 0 || character_.empty()) {
        character_.clear();
        return done(-1, previous);
      }
    }
    ahead_.insert(0, bytes.substr(one.used));
    bytes.clear();
    if (one.current != current) {  // a shift sequence: the next character is in the new map
      previous = current;
      current = one.current;
      (void)NLSstream_state(1, &stream, map, current);
      continue;
    }
    return done(one.status, previous);
  }
}

}  // namespace

MappedCharacter NLSgetc_mapped(ByteStream& stream, const nls_map* map) {
  static Reader reader;
  return reader.read(stream, map);
}

MappedCharacter NLSreadseq_decode(ByteStream& stream, const nls_map* map) {
  static Reader reader;
  return reader.read(stream, map);
}

int NLSstream_state(int operation, const void* stream, const nls_map* map, const nls_map*& current) {
  std::vector<StreamEntry>& table = stream_table();
  switch (static_cast<StreamStateOp>(operation)) {
    case StreamStateOp::find:
    case StreamStateOp::set: {
      StreamEntry* free_entry = nullptr;
      for (StreamEntry& e : table) {
        if (e.stream == stream && e.map == map) {
          if (operation == 1) e.current = current;
          current = e.current;
          return 0;
        }
        if (!e.stream && !free_entry) free_entry = &e;
      }
      const StreamEntry fresh{stream, map, operation == 1 ? current : map};
      if (free_entry)
        *free_entry = fresh;
      else
        table.push_back(fresh);
      current = fresh.current;
      return 0;
    }
    case StreamStateOp::forget:
      for (StreamEntry& e : table) {
        if (e.stream == stream) e = StreamEntry{nullptr, nullptr, nullptr};
      }
      return 0;
  }
  return -1;
}

}  // namespace kestrune
