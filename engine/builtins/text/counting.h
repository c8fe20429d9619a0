#pragma once
// Substring replacement, which EREPLACE and the statements that rewrite PROC buffers share.

#include <string>

#include "base/str.h"

namespace kestrune {

/// `text` with occurrences of `old_text` replaced by `new_text`: occurrences before the `begin`-th
/// (below 1 counts as 1) are kept, then `count` of them are replaced (all when below 1).
/// Occurrences never overlap. An empty `old_text` gives `text` in `mode` 1 and `new_text`
/// followed by `text` in `mode` 0.
std::string change(STR text, STR old_text, STR new_text, int count, int begin, int mode);

}  // namespace kestrune
