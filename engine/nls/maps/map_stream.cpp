#include "nls/maps/map_stream.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "nls/segment/segment.h"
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

/// The bytes that a map without shift entries takes, each read alone, to one whole character that
/// is the byte itself. Each byte is decided at its first sight by the exact walk of
/// `map_first_character`, so a byte read through the table gives what the walk gives.
class SelfMappedBytes {
 public:
  explicit SelfMappedBytes(const nls_map& map) : map_(map) {}

  bool passes(unsigned char byte) {
    Verdict& verdict = verdicts_[byte];
    if (verdict == Verdict::unknown) verdict = decide(byte) ? Verdict::itself : Verdict::other;
    return verdict == Verdict::itself;
  }

 private:
  enum class Verdict : std::uint8_t { unknown, itself, other };

  bool decide(unsigned char byte) const {
    const char alone = static_cast<char>(byte);
    std::string out;
    const OneCharacter one = map_first_character(STR(&alone, 1), map_, &map_, true, out);
    return !one.needs_more && one.used == 1 && one.current == &map_ && one.status == 0 &&
           out == STR(&alone, 1);
  }

  const nls_map& map_;
  std::array<Verdict, 256> verdicts_{};
};

/// The tables of the maps read so far. Only a map that cannot change while the process lives has
/// one, and only while the segment it was found in stays attached: a segment attached later may
/// put other bytes at the same address.
SelfMappedBytes* self_mapped_bytes(const nls_map& map) {
  struct Kept {
    const nls_map* map;
    std::unique_ptr<SelfMappedBytes> bytes;  // null for a map that may change
  };
  static std::vector<Kept> kept;
  static std::uint64_t generation = 0;
  if (generation != nls_segment_generation()) {
    kept.clear();
    generation = nls_segment_generation();
  }
  for (const Kept& k : kept) {
    if (k.map == &map) return k.bytes.get();
  }
  // A map that may change is looked at again at its next read, as it then stands.
  if (!map_is_fixed(&map)) return nullptr;
  kept.push_back({&map, std::make_unique<SelfMappedBytes>(map)});
  return kept.back().bytes.get();
}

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
  SelfMappedBytes* self_mapped(const nls_map& map) {
    if (&map != self_map_ || self_generation_ != nls_segment_generation()) {
      self_map_ = &map;
      self_generation_ = nls_segment_generation();
      self_bytes_ = self_mapped_bytes(map);
    }
    return self_bytes_;
  }
  MappedCharacter done(int status, const nls_map* previous = nullptr) {
    return {character_, status, previous};
  }

  std::string ahead_;
  std::string character_;
  const nls_map* self_map_ = nullptr;  // the map `self_bytes_` was found for
  std::uint64_t self_generation_ = 0;
  SelfMappedBytes* self_bytes_ = nullptr;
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
  SelfMappedBytes* self = nullptr;
  if (map->has_shifts())
    (void)NLSstream_state(0, &stream, map, current);
  else
    self = self_mapped(*map);
  const nls_map* previous = nullptr;
  std::string bytes;
  for (;;) {
    if (bytes.empty()) {
      const int b = next(stream);
      if (b < 0) {
        character_.clear();
        return done(-1, previous);
      }
      // Most bytes of most text are characters that the map takes to themselves.
      if (self && self->passes(static_cast<unsigned char>(b))) {
        character_.assign(1, static_cast<char>(b));
        return done(0, previous);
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
    if (one.used < bytes.size()) ahead_.insert(0, bytes.substr(one.used));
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
