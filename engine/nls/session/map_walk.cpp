// The mapping walk: one character at a time through the trie, with the kind's own rule for what
// the trie does not hold.
#include "nls/session/map_walk.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <emmintrin.h>

#include "nls/gb18030.h"
#include "nls/segment/segment.h"
#include "nls/session/session.h"
#include "nls/text.h"
#include "nls/trie.h"

namespace kestrune {
namespace {

MarkGraphics mark_graphics_source = nullptr;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

/// The length of a well-formed sequence at the start of `text`, or 0.
int well_formed_utf8(STR text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const int length = lead < 0x80                    ? 1
                     : lead >= 0xC0 && lead <= 0xDF ? 2
                     : lead >= 0xE0 && lead <= 0xEF ? 3
                     : lead >= 0xF0 && lead <= 0xF7 ? 4
                                                    : 0;
  if (length == 0 || text.size() < static_cast<std::size_t>(length)) return 0;
  for (int i = 1; i < length; ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[i]))) return 0;
  }
  return length;
}

/// The bytes of the whole sequence that `lead` starts.
std::size_t full_length(unsigned char lead) {
  return lead >= 0xF0 && lead <= 0xF7   ? 4
         : lead >= 0xE0 && lead <= 0xEF ? 3
         : lead >= 0xC0 && lead <= 0xDF ? 2
                                        : 1;
}

bool all_continuations(STR bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return is_continuation(static_cast<unsigned char>(c)); });
}

/// Bytes that a lead byte needs for the "too short" test of the kind rules.
std::size_t needed_by_lead(unsigned char lead) {
  return lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xC0 && lead <= 0xDF ? 2 : 1;
}

class Walk {
 public:
  Walk(STR text, const nls_map& map, int mode, std::string& out)
      : in_(text), caller_(map), current_(&map), mode_(mode), out_(out) {}

  int run();
  /// Maps the first character of a stream's bytes read so far.
  OneCharacter first_character(const nls_map* current, bool more_may_follow);

 private:
  unsigned char byte(std::size_t i) const { return static_cast<unsigned char>(in_[i]); }
  bool pass_through();
  bool fast_run();
  void character();
  void unmappable(std::size_t start);
  void replace() {
    status_ = map_replaced;
    out_.append(current_->replacement_text());
  }
  bool try_shift_out(std::size_t start);
  void table_rule(std::size_t start);
  void utf8_rule(std::size_t start);
  void two_byte_rule(std::size_t start);
  void finish_compose();
  void abandon_compose();
  void end_in_start_state();
  void more() { needs_more_ = true; }

  STR in_;
  std::size_t i_ = 0;
  const nls_map& caller_;
  const nls_map* current_;
  int mode_;
  std::string& out_;
  int status_ = map_ok;
  std::string graphics_;
  bool have_graphics_ = false;
  const nls_map* identity_map_ = nullptr;  // the map `identity_` was found for
  bool identity_ = false;

  // A prefix met in the character being walked: its fallback and where the input resumes.
  bool pending_ = false;
  std::uint32_t pending_base_ = 0;
  std::uint16_t pending_node_ = 0;
  std::size_t pending_after_ = 0;

  // Compose mode: four hexadecimal characters after a compose prefix give a code point.
  bool composing_ = false;
  int compose_count_ = 0;
  std::size_t compose_out_ = 0;
  std::uint32_t compose_base_ = 0;
  std::uint16_t compose_node_ = 0;
  std::size_t compose_after_ = 0;
  bool compose_started_ = false;  // by the character just walked

  // Reading a stream: the bytes end where the stream has not been read yet.
  bool stream_ = false;
  bool needs_more_ = false;
};

bool Walk::pass_through() {
  bool any = false;
  while (i_ < in_.size()) {
    const unsigned char b = byte(i_);
    if (b >= mark::lowest) {
      if ((mode_ & 3) == map_mode::show_marks && b >= 0xFB) {
        if (!have_graphics_) {
          graphics_ = mark_graphics_source ? mark_graphics_source() : std::string();
          have_graphics_ = true;
        }
        const std::size_t entry = 255 - b;
        out_.push_back(entry < graphics_.size() ? graphics_[entry] : static_cast<char>(b));
      } else {
        out_.push_back(static_cast<char>(b));
      }
    } else if (b == 0x80) {
      const bool after_ok = out_.empty() || i_ == 0 || static_cast<unsigned char>(out_.back()) >= 0xF9;
      const bool before_ok = i_ + 1 == in_.size() || byte(i_ + 1) >= 0xF9;
      if (!(after_ok && before_ok)) break;
      out_.push_back(static_cast<char>(b));
    } else {
      break;
    }
    ++i_;
    any = true;
  }
  return any;
}

/// The length of the run of ASCII bytes at the start of `text`: a byte mask of 64 bytes at a
/// time, then 16, then single bytes.
std::size_t ascii_run(STR text) {
  std::size_t n = 0;
  const char* p = text.data();
  const auto load = [p](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
  for (; n + 64 <= text.size(); n += 64) {
    const __m128i any =
        _mm_or_si128(_mm_or_si128(load(n), load(n + 16)), _mm_or_si128(load(n + 32), load(n + 48)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  for (; n + 16 <= text.size(); n += 16) {
    const int high = _mm_movemask_epi8(load(n));
    if (high != 0) return n + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
  }
  while (n < text.size() && static_cast<unsigned char>(text[n]) < 0x80) ++n;
  return n;
}

/// Whether the map passes every ASCII byte unchanged: its root cell holds the byte itself or, for
/// a UTF-8 map, nothing (its kind's rule then copies the byte).
bool passes_ascii(const nls_map& map) {
  if (map.cells < 256) return false;
  const std::uint16_t* root = map.cell_data();
  const unsigned utf8 = map.kind() == MapKind::utf8 ? 1 : 0;
  unsigned bad = 0;
  for (unsigned b = 0; b < 0x80; ++b)
    bad |= unsigned{root[b] != b} & (1u - (utf8 & unsigned{root[b] == cell::none}));
  return bad == 0;
}

/// `passes_ascii`, remembered for the maps that cannot change, while the segment they were found
/// in stays attached (a segment attached later may put another map at the same address).
bool known_to_pass_ascii(const nls_map* map) {
  static const nls_map* last = nullptr;
  static std::uint64_t last_generation = 0;
  static bool last_passes = false;
  if (map == last && last_generation == nls_segment_generation()) return last_passes;
  const bool passes = passes_ascii(*map);
  if (map_is_fixed(map)) {
    last = map;
    last_generation = nls_segment_generation();
    last_passes = passes;
  }
  return passes;
}

// Copies a run of ASCII bytes that the map passes unchanged, when nothing else is under way.
bool Walk::fast_run() {
  if (composing_ || current_->cells < 256 || byte(i_) >= 0x80) return false;
  if (identity_map_ != current_) {
    identity_map_ = current_;
    identity_ = known_to_pass_ascii(current_);
  }
  const std::size_t from = i_;
  if (identity_) {
    // A block at a time, so that the bytes scanned are still in the cache when they are copied.
    constexpr std::size_t block = 4096;
    for (;;) {
      const std::size_t run = ascii_run(in_.substr(i_, block));
      out_.append(in_.substr(i_, run));
      i_ += run;
      if (run < block) return true;
    }
  } else {
    const bool utf8 = current_->kind() == MapKind::utf8;
    for (; i_ < in_.size(); ++i_) {
      const unsigned char b = byte(i_);
      const std::uint16_t root = current_->at(b);
      if (b >= 0x80 || !(root == b || (utf8 && root == cell::none))) break;
    }
  }
  if (i_ == from) return false;
  out_.append(in_.substr(from, i_ - from));
  return true;
}

void Walk::character() {
  const std::size_t start = i_;
  pending_ = false;
  trie::Step step = trie::root(*current_, byte(i_++));
  const std::uint32_t base = step.base;
  std::uint16_t v = step.value;
  for (;;) {
    if (v < 256) {
      out_.push_back(static_cast<char>(v));
      return;
    }
    if (v == cell::none) return unmappable(start);
    const std::uint16_t u = trie::at(*current_, base + v);
    if (trie::is_nibble_node(u)) {
      if (i_ >= in_.size()) return stream_ ? more() : unmappable(start);
      v = trie::descend(*current_, base, v, byte(i_++));
      continue;
    }
    if (u & 0x80) {  // the end of a shift sequence
      for (const ShiftEntry& entry : current_->shift) {
        if (entry.sequence[0] == 0 || entry.sequence[0] != byte(start)) continue;
        if (entry.sequence[1] != 0 && stream_ && start + 1 >= in_.size()) return more();
        if (entry.sequence[1] != 0 && (start + 1 >= in_.size() || entry.sequence[1] != byte(start + 1)))
          continue;
        if (const nls_map* target = shift_target(entry)) {
          current_ = target;
          return;
        }
      }
      return unmappable(start);
    }
    if (u & 0xF) {  // a sequence node
      if ((u & 0xF) == 1 && (mode_ & 3) != 0 && (trie::at(*current_, base + v + 1) & 0xFF) >= mark::lowest) {
        return replace();
      }
      trie::sequence_bytes(*current_, base, v, out_);
      return;
    }
    // A prefix node: the input so far is complete, but may go on.
    const std::uint16_t continuation = trie::at(*current_, base + v + 1);
    pending_ = true;
    pending_base_ = base;
    pending_node_ = static_cast<std::uint16_t>(v + 2);
    pending_after_ = i_;
    if (i_ >= in_.size() && stream_) return more();
    if (continuation == cell::none) {
      if (i_ >= in_.size()) return unmappable(start);
      composing_ = true;
      compose_count_ = 0;
      compose_started_ = true;
      compose_out_ = out_.size();
      compose_base_ = base;
      compose_node_ = pending_node_;
      compose_after_ = i_;
      pending_ = false;
      return;
    }
    if (i_ >= in_.size() || !trie::is_nibble_node(trie::at(*current_, base + continuation))) {
      return unmappable(start);
    }
    v = continuation;
  }
}

void Walk::unmappable(std::size_t start) {
  const MapKind kind = current_->kind();
  if (composing_ && kind == MapKind::table) return abandon_compose();
  if (pending_ && !composing_) {
    trie::sequence_bytes(*current_, pending_base_, pending_node_, out_);
    i_ = pending_after_;
    pending_ = false;
    return;
  }
  switch (kind) {
    case MapKind::table: return table_rule(start);
    case MapKind::utf8: return utf8_rule(start);
    case MapKind::two_byte_big:
    case MapKind::two_byte_little: return two_byte_rule(start);
  }
  // Another kind drops the byte.
  i_ = start + 1;
}

bool Walk::try_shift_out(std::size_t start) {
  const std::size_t length = std::min<std::size_t>(char_length(byte(start)), in_.size() - start);
  for (const ShiftEntry& entry : current_->shift) {
    const nls_map* target = shift_target(entry);
    if (!target || target == current_) continue;
    std::string mapped;
    if (NLSSTRmap(in_.substr(start, length), target, map_mode::no_shifting, mapped) != map_ok) continue;
    for (int k = 0; k < 4 && entry.sequence[k] != 0; ++k)
      out_.push_back(static_cast<char>(entry.sequence[k]));
    out_ += mapped;
    current_ = target;
    i_ = start + length;
    return true;
  }
  return false;
}

void Walk::table_rule(std::size_t start) {
  const bool output = current_->is_output();
  if (current_->has_shifts() && output && !(mode_ & map_mode::no_shifting) && try_shift_out(start)) return;
  if (current_->algorithmic == 1) {
    if (!output && stream_ && in_.size() - start < 4) return more();
    if (!output && in_.size() - start >= 4) {
      const std::uint32_t bytes = std::uint32_t{byte(start)} << 24 | std::uint32_t{byte(start + 1)} << 16 |
                                  std::uint32_t{byte(start + 2)} << 8 | byte(start + 3);
      if (const auto code = gb18030_decode(bytes)) {
        char encoded[4];
        out_.append(encoded, static_cast<std::size_t>(NLSuc2utf(*code, encoded)));
        i_ = start + 4;
        return;
      }
    } else if (output) {
      std::uint32_t code;
      const int used = NLSutf2uc(in_.substr(start), code);
      if (used > 0) {
        if (const auto bytes = gb18030_encode(code)) {
          for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<char>(*bytes >> shift));
          i_ = start + static_cast<std::size_t>(used);
          return;
        }
      }
    }
  }
  replace();
  if (output) {
    while (i_ < in_.size() && is_continuation(byte(i_))) ++i_;
  }
}

void Walk::utf8_rule(std::size_t start) {
  const STR rest = in_.substr(start);
  if (stream_ && rest.size() < full_length(byte(start)) && all_continuations(rest.substr(1))) return more();
  if (const int length = well_formed_utf8(rest)) {
    out_.append(rest.substr(0, static_cast<std::size_t>(length)));
    i_ = start + static_cast<std::size_t>(length);
    return;
  }
  replace();
  if (rest.size() < needed_by_lead(byte(start))) {
    i_ = in_.size();
    return;
  }
  i_ = start + 1;
  while (i_ < in_.size() && is_continuation(byte(i_))) ++i_;
}

void Walk::two_byte_rule(std::size_t start) {
  const bool big = current_->kind() == MapKind::two_byte_big;
  if (!current_->is_output()) {
    if (in_.size() - start < 2 && stream_) return more();
    if (in_.size() - start < 2) {
      replace();
      i_ = start + 1;
      return;
    }
    const std::uint32_t code = big ? std::uint32_t{byte(start)} << 8 | byte(start + 1)
                                   : std::uint32_t{byte(start + 1)} << 8 | byte(start);
    char encoded[4];
    out_.append(encoded, static_cast<std::size_t>(NLSuc2utf(code, encoded)));
    i_ = start + 2;
    return;
  }
  const STR rest = in_.substr(start);
  if (stream_ && rest.size() < full_length(byte(start)) && all_continuations(rest.substr(1))) return more();
  if (rest.size() < needed_by_lead(byte(start))) {
    replace();
    i_ = in_.size();
    return;
  }
  std::uint32_t code;
  const int used = NLSutf2uc(rest, code);
  if (used == 0 || code > 0xFFFF) {
    // Two bytes cannot hold a code point above U+FFFF: it is replaced, never cut to 16 bits.
    replace();
    i_ = start + (used > 0 ? static_cast<std::size_t>(used) : 1);
    while (used == 0 && i_ < in_.size() && is_continuation(byte(i_))) ++i_;
    return;
  }
  const char high = static_cast<char>(code >> 8), low = static_cast<char>(code & 0xFF);
  out_.push_back(big ? high : low);
  out_.push_back(big ? low : high);
  i_ = start + static_cast<std::size_t>(used);
}

void Walk::finish_compose() {
  if (!composing_ || ++compose_count_ < 4) return;
  composing_ = false;
  const std::size_t written = out_.size() - compose_out_;
  if (written == 4) {
    const int length = UTFcompose(out_.data() + compose_out_, 4);
    if (length > 0) {
      out_.resize(compose_out_ + static_cast<std::size_t>(length));
      return;
    }
  }
  abandon_compose();
}

// The compose attempt failed: the prefix's own output stands, and what followed it is mapped
// again as ordinary characters.
void Walk::abandon_compose() {
  composing_ = false;
  out_.resize(compose_out_);
  trie::sequence_bytes(*current_, compose_base_, compose_node_, out_);
  i_ = compose_after_;
}

void Walk::end_in_start_state() {
  if (out_.empty() || !caller_.has_shifts() || current_ == &caller_ || !current_->is_output()) return;
  for (const ShiftEntry& entry : current_->shift) {
    if (shift_target(entry) != &caller_) continue;
    for (int k = 0; k < 4 && entry.sequence[k] != 0; ++k)
      out_.push_back(static_cast<char>(entry.sequence[k]));
    return;
  }
}

int Walk::run() {
  while (i_ < in_.size()) {
    if ((mode_ & 3) != 0 && !composing_ && pass_through()) continue;
    if (fast_run()) continue;
    character();
    if (compose_started_) {
      compose_started_ = false;
    } else {
      finish_compose();
    }
    if (composing_ && i_ >= in_.size()) abandon_compose();
  }
  end_in_start_state();
  return status_;
}

OneCharacter Walk::first_character(const nls_map* current, bool more_may_follow) {
  current_ = current;
  stream_ = more_may_follow;
  do {
    character();
    if (compose_started_) {
      compose_started_ = false;
    } else {
      finish_compose();
    }
    if (composing_ && i_ >= in_.size()) {
      if (stream_)
        more();
      else
        abandon_compose();
    }
  } while (composing_ && !needs_more_);
  return {i_, needs_more_, current_, status_};
}

}  // namespace

OneCharacter map_first_character(STR bytes, const nls_map& map, const nls_map* current, bool more_may_follow,
                                 std::string& out) {
  return Walk(bytes, map, map_mode::every_byte, out).first_character(current, more_may_follow);
}

void set_mark_graphics(MarkGraphics source) { mark_graphics_source = source; }

int NLSSTRmap(STR text, const nls_map* map, int mode, std::string& out) {
  if (!map) {
    out.append(text);
    return map_ok;
  }
  out.reserve(out.size() + text.size() + 16);
  return Walk(text, *map, mode, out).run();
}

bool NLSmaps_to_itself(STR text, const nls_map* map) {
  return !map || (ascii_run(text) == text.size() && known_to_pass_ascii(map));
}

std::string NLSSTRmap(STR text, const nls_map* map, int* status, int mode) {
  std::string out;
  const int result = NLSSTRmap(text, map, mode, out);
  if (status) *status = result;
  return out;
}

STR NLStSTRmap(STR text, const nls_map* map, int* status) {
  if (status) *status = map_ok;
  if (!NLSon || !map) return text;
  static std::array<std::string, 8> ring;
  static std::size_t next = 0;
  std::string& slot = ring[next];
  next = (next + 1) % ring.size();
  slot.clear();
  const int result = NLSSTRmap(text, map, map_mode::every_byte, slot);
  if (status) *status = result;
  return slot;
}

const char* NLStstrmap(const char* text, const nls_map* map, int* status) {
  if (!NLSon || !map) {
    if (status) *status = map_ok;
    return text;
  }
  return NLStSTRmap(STR(text), map, status).data();  // each ring slot keeps its NUL
}

}  // namespace kestrune
