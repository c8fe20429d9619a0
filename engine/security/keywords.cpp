#include "security/keywords.h"

#include <limits>

namespace kestrune {

namespace {

int fold(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte;
}

// The comparison the four share: `a` of `a_length` bytes (ending early at a NUL) against the
// NUL-terminated `b`, equal once `limit` characters have matched.
int compare(const char* a, std::size_t a_length, const char* b, std::size_t limit) {
  for (std::size_t i = 0;; ++i) {
    if (i == limit) return 0;
    const bool a_ends = i == a_length || a[i] == '\0';
    const bool b_ends = b[i] == '\0';
    if (a_ends || b_ends) return a_ends == b_ends ? 0 : (a_ends ? -1 : 1);
    const int difference = fold(a[i]) - fold(b[i]);
    if (difference != 0) return difference;
  }
}

constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

}  // namespace

int kw_ncasecmp(STR text, const char* keyword) {
  return compare(text.data(), text.size(), keyword, unlimited);
}

int kw_ncasecmp_len(STR text, const char* keyword, std::size_t n) {
  return compare(text.data(), text.size(), keyword, n);
}

int kw_casecmp(const char* a, const char* b) { return compare(a, unlimited, b, unlimited); }

int kw_casecmp_n(const char* a, const char* b, std::size_t n) { return compare(a, unlimited, b, n); }

}  // namespace kestrune
