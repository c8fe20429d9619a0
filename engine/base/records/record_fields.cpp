#include "base/records/record_fields.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/process/settings.h"

namespace kestrune {
namespace {

constexpr unsigned char field_mark = 0xFE;

// The first field mark or segment mark at or after `at`, or `end`: eight bytes at a time.
const unsigned char* next_mark(const unsigned char* at, const unsigned char* end) {
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  constexpr std::uint64_t high_pairs = 0xFEFEFEFEFEFEFEFE;
  while (end - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    // A byte of 0xFE or 0xFF is 0xFE once its lowest bit is cleared: that byte of `x` is zero.
    const std::uint64_t x = (word & high_pairs) ^ high_pairs;
    const std::uint64_t zero = (x - ones) & ~x & highs;
    if (zero != 0) {
      // The lowest flag is exact; flags above it may be false, and are not looked at.
      if constexpr (std::endian::native == std::endian::little) return at + std::countr_zero(zero) / 8;
      while (*at < field_mark) ++at;
      return at;
    }
    at += 8;
  }
  while (at < end && *at < field_mark) ++at;
  return at;
}

}  // namespace

STR RecordFields::field_walked(STR record, int f) {
  if (record.data() != data_ || record.size() != size_) {
    data_ = record.data();
    size_ = record.size();
    known_ = 0;
  }
  if (known_ == 0) {
    next_ = 0;
    ended_ = false;
  }
  const auto wanted = static_cast<std::size_t>(f);
  if (wanted > known_ && !ended_) walk_to(record, wanted);
  if (wanted > known_) return {};
  const Place& p = places_[wanted];
  return record.substr(p.start, p.end - p.start);
}

void RecordFields::walk_to(STR record, std::size_t f) {
  // Fields are counted by field marks; a field ends at the first field mark or segment mark
  // after its start, unless segment marks are data.
  if (places_.size() < f + 1) places_.resize(f + 1);
  Place* const places = places_.data();
  const std::size_t size = record.size();
  const auto* const begin = reinterpret_cast<const unsigned char*>(record.data());
  std::size_t known = known_;
  std::size_t start = next_;  // where the next field begins
#if defined(__SSE2__)
  // Sixteen bytes at a time, every mark among them found at once, while the marks are field
  // marks: the usual record holds no segment mark, and its fields are short. The last bytes are
  // read as the record's last sixteen, less those already seen.
  if (size >= 16) {
    const __m128i field_marks = _mm_set1_epi8(static_cast<char>(field_mark));
    const __m128i segment_marks = _mm_set1_epi8(static_cast<char>(0xFF));
    std::size_t offset = start;  // where the next sixteen bytes begin
    while (known < f && offset < size) {
      const std::size_t left = size - offset;
      const std::size_t seen = left >= 16 ? 0 : 16 - left;
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + offset - seen));
      const auto at_least =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(bytes, field_marks), bytes)));
      if ((static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, segment_marks))) >> seen) != 0)
        break;  // a segment mark: the walk below
      unsigned marks = at_least >> seen;
      while (marks != 0 && known < f) {
        const std::size_t mark_at = offset + static_cast<std::size_t>(std::countr_zero(marks));
        places[++known] = {start, mark_at};
        start = mark_at + 1;
        marks &= marks - 1;
      }
      if (known == f) break;
      if (left <= 16) {
        // The bytes reached the record's end: the last field runs to it.
        places[++known] = {start, size};
        start = size;
        ended_ = true;
        break;
      }
      offset += 16;
    }
  }
#endif
  const unsigned char* at = begin + start;
  if (known < f && !ended_) {
    const bool segment_is_data = settings().segment_mark_is_data;
    const auto* const end = begin + size;
    while (known < f) {
      const unsigned char* const field_start = at;
      at = next_mark(at, end);
      const unsigned char* field_end = at;
      if (at < end && *at != field_mark) {
        // A segment mark: the next field begins after the next field mark either way.
        while (at < end && *at != field_mark) ++at;
        if (segment_is_data) field_end = at;
      }
      places[++known] = {static_cast<std::size_t>(field_start - begin),
                         static_cast<std::size_t>(field_end - begin)};
      if (at == end) {
        ended_ = true;
        break;
      }
      ++at;
    }
  }
  known_ = known;
  next_ = static_cast<std::size_t>(at - begin);
}

}  // namespace kestrune
