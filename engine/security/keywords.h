#pragma once
// Keyword comparisons: bytes compared after folding the ASCII letters a to z to upper case,
// nothing else folded. 0 for equal, else a signed difference.

#include <cstddef>

#include "base/str.h"

namespace kestrune {

/// A counted text against a keyword: the difference of the first unequal pair; else 0 when
/// both end together, 1 when the text goes on, -1 when the keyword goes on. The text ends at
/// its length or at a NUL.
int kw_ncasecmp(STR text, const char* keyword);
/// The same, but equal as soon as `n` characters have matched: whether the text begins with
/// the first `n` characters of the keyword.
int kw_ncasecmp_len(STR text, const char* keyword, std::size_t n);
/// Two NUL-terminated texts; 1 when `a` is longer, -1 when `b` is.
int kw_casecmp(const char* a, const char* b);
/// As kw_casecmp over at most `n` characters.
int kw_casecmp_n(const char* a, const char* b, std::size_t n);

}  // namespace kestrune
