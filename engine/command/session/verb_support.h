#pragma once
// What the built-in verbs share in reading their words: numbers, the keyword of a word, and
// the sentence cut into comma fields.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "command/terminal_text.h"

namespace kestrune {

/// The value of `text` when it is a whole decimal integer with an optional sign; nothing
/// otherwise (empty text included).
std::optional<std::int64_t> decimal_integer(STR text);

/// The keyword number of a word that may be absent: 0 for none.
int keyword_of(std::optional<STR> word);

/// The integer that `text` begins with, as C's atoi reads it: leading blanks, a sign, digits;
/// 0 when there are none.
std::int64_t leading_integer(STR text);

/// The rest of the sentence after the verb, exactly as it stands (nothing skipped); empty when
/// none is left.
STR raw_rest();

/// `text` cut at every comma. An empty text gives no fields.
std::vector<STR> comma_fields(STR text);

/// `text` without leading and trailing blanks and tabs.
STR strip_blanks(STR text);

}  // namespace kestrune
