// The sequential and searching operations on dynamic arrays: REMOVE, the level iterator, text
// delimited by one byte, counting, FIND, FIELD and mark lists.

#include <cstring>

#include "base/process/settings.h"
#include "base/records/dynamic_array.h"

namespace kestrune {
namespace {

unsigned char byte_at(STR text, std::size_t at) { return static_cast<unsigned char>(text[at]); }

bool is_find_mark(unsigned char b) { return b == 0xFC || b == 0xFD || b == 0xFE; }

bool is_continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// Characters of UTF-8 text before byte `end`: every byte that does not continue a character.
long characters_before(STR text, std::size_t end) {
  long n = 0;
  for (std::size_t i = 0; i < end; ++i) n += is_continuation(byte_at(text, i)) ? 0 : 1;
  return n;
}

}  // namespace

STR dyn_xremove(STR array, std::size_t& position, int& delimiter, char threshold) {
  if (position >= array.size()) {
    delimiter = 0;
    return STR();
  }
  const unsigned char lowest = static_cast<unsigned char>(threshold);
  std::size_t end = position;
  while (end < array.size() && byte_at(array, end) < lowest) ++end;
  const STR element = array.substr(position, end - position);
  delimiter = end < array.size() ? 256 - byte_at(array, end) : 0;
  position = end + 1;
  return element;
}

std::string dyn_remove(STR array, std::size_t& position, int& delimiter, char threshold) {
  return std::string(dyn_xremove(array, position, delimiter, threshold));
}

DynIterator::DynIterator(STR array, char level) : array_(array), level_(level) {
  numbers_.f = 1;
  numbers_.v = level == mark::field ? 0 : 1;
  numbers_.s = level == mark::subvalue ? 1 : 0;
}

std::optional<DynIterator::Element> DynIterator::next() {
  if (done_) return std::nullopt;
  const unsigned char lowest = static_cast<unsigned char>(level_);
  const bool segment_is_data = settings().segment_mark_is_data;
  std::size_t end = at_;
  for (; end < array_.size(); ++end) {
    const unsigned char b = byte_at(array_, end);
    if (b >= lowest && !(segment_is_data && b == 0xFF)) break;
  }
  Element element = numbers_;
  element.text = array_.substr(at_, end - at_);
  if (end == array_.size()) {
    done_ = true;
    return element;
  }
  const unsigned char ends = byte_at(array_, end);
  if (ends >= 0xFE) {
    // A segment mark ends the field too, but only a field mark starts the next one.
    const void* field = ends == 0xFE ? array_.data() + end
                                     : std::memchr(array_.data() + end, mark::field, array_.size() - end);
    if (field == nullptr) {
      done_ = true;
      return element;
    }
    at_ = static_cast<std::size_t>(static_cast<const char*>(field) - array_.data()) + 1;
    ++numbers_.f;
    if (numbers_.v != 0) numbers_.v = 1;
    if (numbers_.s != 0) numbers_.s = 1;
  } else {
    at_ = end + 1;
    if (ends == 0xFD) {
      ++numbers_.v;
      if (numbers_.s != 0) numbers_.s = 1;
    } else {
      ++numbers_.s;
    }
  }
  return element;
}

bool delim_locate(STR text, char c, int n, std::size_t& start, std::size_t& end, int& count) {
  count = 0;
  std::size_t at = 0;
  // Pass n - 1 delimiters; a number below 1 passes all of them.
  while (n < 1 || count < n - 1) {
    const void* hit = at < text.size() ? std::memchr(text.data() + at, c, text.size() - at) : nullptr;
    if (hit == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) + 1;
    ++count;
  }
  if (n < 1) {
    start = end = text.size();
    return true;
  }
  if (count < n - 1) return false;
  start = at;
  const void* next = at < text.size() ? std::memchr(text.data() + at, c, text.size() - at) : nullptr;
  end = next ? static_cast<std::size_t>(static_cast<const char*>(next) - text.data()) : text.size();
  return true;
}

std::optional<STR> delim_extract(STR text, char c, int n) {
  std::size_t start = 0, end = 0;
  int count = 0;
  if (!delim_locate(text, c, n, start, end, count)) return std::nullopt;
  return text.substr(start, end - start);
}

void delim_replace(std::string& text, STR value, char c, int n) {
  std::size_t start = 0, end = 0;
  int count = 0;
  if (delim_locate(text, c, n, start, end, count)) {
    // A delimiter that ends the text right after the field goes with it.
    if (end + 1 == text.size() && text[end] == c) ++end;
    text.replace(start, end - start, value.data(), value.size());
    return;
  }
  const std::string copy(value);  // the value may view the text
  text.append(static_cast<std::size_t>(n - 1 - count), c);
  text += copy;
}

long count(STR text, STR sub) {
  if (sub.empty()) return static_cast<long>(text.size());
  long n = 0;
  for (std::size_t at = text.find(sub); at != STR::npos; at = text.find(sub, at + sub.size())) ++n;
  return n;
}

long STRcount_sub(STR text, STR sub) {
  if (sub.empty()) return static_cast<long>(text.size());
  long n = 0;
  for (std::size_t at = text.find(sub); at != STR::npos; at = text.find(sub, at + 1)) ++n;
  return n;
}

long dcount(STR text, STR delimiter) {
  if (text.empty()) return 0;
  if (delimiter.empty()) return static_cast<long>(text.size()) + 1;
  return 1 + kestrune::count(text, delimiter);
}

long dcount_sqlnull(STR text) {
  long n = 0;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && byte_at(text, at) < 0xF7) continue;
    if (!dyn_null_result(text.substr(start, at - start))) ++n;
    start = at + 1;
  }
  return n;
}

namespace {

bool element_matches(STR element, STR x, bool substring) {
  if (!substring) return element == x;
  return element.find(x) != STR::npos;
}

void count_mark(DynPlace& place, unsigned char b) {
  if (b == 0xFC) {
    ++place.s;
  } else if (b == 0xFD) {
    ++place.v;
    place.s = 0;
  } else {
    ++place.f;
    place.v = place.s = 0;
  }
}

DynPlace one_based(DynPlace p) { return DynPlace{p.f + 1, p.v + 1, p.s + 1}; }

// Calls `visit` for each element between find marks (the segment mark is data here) with its
// zero-based place, until `visit` returns true. Returns the place where it stopped.
template <class Visit>
std::optional<DynPlace> walk_elements(STR array, Visit&& visit) {
  DynPlace place;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < array.size() && !is_find_mark(byte_at(array, end))) ++end;
    if (visit(array.substr(start, end - start), place)) return one_based(place);
    if (end == array.size()) return std::nullopt;
    count_mark(place, byte_at(array, end));
    start = end + 1;
  }
}

}  // namespace

std::optional<DynPlace> find(STR x, STR array, int occurrence, bool substring) {
  if (x.empty() || x.size() > array.size()) return std::nullopt;
  int wanted = occurrence < 1 ? 1 : occurrence;
  return walk_elements(array, [&](STR element, const DynPlace&) {
    return !element.empty() && element_matches(element, x, substring) && --wanted == 0;
  });
}

std::optional<DynPlace> find_positions(STR array, int occurrence) {
  if (array.empty()) return std::nullopt;
  int wanted = occurrence < 1 ? 1 : occurrence;
  return walk_elements(array, [&](STR element, const DynPlace&) { return element.empty() && --wanted == 0; });
}

FieldResult xfield(STR text, STR delimiter, int occurrence, int count) {
  const bool nls = settings().nls_on;
  if (occurrence < 1) occurrence = 1;
  if (count < 1) count = 1;
  auto position = [&](std::size_t offset) {
    return nls ? characters_before(text, offset) : static_cast<long>(offset);
  };
  if (delimiter.empty()) return FieldResult{text, 0, position(text.size()) + 1};
  if (text.empty()) return occurrence == 1 ? FieldResult{text, 0, 1} : FieldResult{std::nullopt, 0, 0};

  // The delimiter is its first character: one byte, or with national language support one
  // UTF-8 character.
  std::size_t width = 1;
  if (nls)
    while (width < delimiter.size() && is_continuation(byte_at(delimiter, width))) ++width;
  const STR mark_text = delimiter.substr(0, width);

  std::size_t start = 0;
  for (int i = 1; i < occurrence; ++i) {
    const std::size_t hit = text.find(mark_text, start);
    if (hit == STR::npos) return FieldResult{std::nullopt, 0, 0};
    start = hit + width;
  }
  std::size_t end = start;
  for (int i = 0;; ++i) {
    const std::size_t hit = text.find(mark_text, end);
    if (hit == STR::npos) {
      end = text.size();
      break;
    }
    end = hit;
    if (i == count - 1) break;
    end += width;
  }
  return FieldResult{text.substr(start, end - start), position(start), position(end) + 1};
}

std::string field(STR text, STR delimiter, int occurrence, int count, long* start, long* end) {
  const FieldResult r = xfield(text, delimiter, occurrence, count);
  if (start != nullptr) *start = r.start;
  if (end != nullptr) *end = r.end;
  return r.text ? std::string(*r.text) : std::string();
}

bool parse_mark_list_bitset(STR list, std::array<std::uint8_t, 16>& set) {
  set.fill(0);
  if (list.empty()) return true;
  std::size_t position = 0;
  int delimiter = 0;
  do {
    const STR element = dyn_xremove(list, position, delimiter, mark::field);
    if (element.empty() || element.size() > 3) return false;
    int k = 0;
    for (const char digit : element) {
      if (digit < '0' || digit > '9') return false;
      k = k * 10 + (digit - '0');
    }
    if (k < 1 || k > 128) return false;
    set[static_cast<std::size_t>(k - 1) / 8] |= static_cast<std::uint8_t>(1u << ((k - 1) % 8));
  } while (delimiter != 0);
  return true;
}

void memrcpy(char* destination, const char* source, std::size_t n) {
  while (n > 0) {
    --n;
    destination[n] = source[n];
  }
}

}  // namespace kestrune
