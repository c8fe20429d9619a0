#pragma once
// Comparisons of keywords and names without regard to ASCII case, as the network functions
// match option names, header names, methods and schemes.

#include <cstddef>

#include "base/str.h"

namespace kestrune {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// 0 when the two texts are equal without regard to ASCII case, else non-zero.
inline int kw_ncasecmp(STR a, STR b) {
  if (a.size() != b.size()) return 1;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return 1;
  return 0;
}

/// 0 when `text` begins with `prefix` without regard to ASCII case, else non-zero.
inline int kw_ncasecmp_len(STR text, STR prefix) {
  return text.size() < prefix.size() ? 1 : kw_ncasecmp(text.substr(0, prefix.size()), prefix);
}

inline bool same_keyword(STR a, STR b) { return kw_ncasecmp(a, b) == 0; }
inline bool begins_with_keyword(STR text, STR prefix) { return kw_ncasecmp_len(text, prefix) == 0; }

}  // namespace kestrune
