#pragma once
// Rules for operands that the operators and the string, search and conversion functions share
// beyond the frame's coercions: the null value where a handler refuses it or propagates it,
// exact arithmetic and character steps under national language support.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/str.h"
#include "base/values/var.h"
#include "nls/session/hooks.h"

namespace kestrune {

/// Exact arithmetic is on: more than 15 digits are configured.
bool exact_arithmetic();

/// For a handler whose null rule propagates: when `first` is the null value, steps past the
/// `unread` inputs that follow it, stores the null value into the output and returns true.
bool null_ends_handler(const VAR& first, int unread);

/// Fatal 40022 for a null operand where the handler takes no null value.
[[noreturn]] void null_operand_refused();
/// The integer coercion of an operand that may not be null (fatal 40022 when it is).
std::int32_t integer_not_null(const VAR& value);
/// The string coercion of an operand that may not be null (fatal 40022 when it is).
LoadedText text_not_null(const VAR& value);

/// The output's own string, emptied, for a result that a handler builds in place: the buffer
/// is kept when the output already holds a string, so that a large enough one is reused. The
/// output must not be one of the handler's inputs. The string is stored as every string store
/// leaves it: remove pointer at the start, no field cache, reuse mark clear.
std::string& output_buffer(VAR& out);

/// Positions in text: characters under national language support, bytes otherwise.
/// The number of characters of `text`.
std::size_t character_count(STR text);
/// The byte offset after `n` characters from the start (at most the length).
std::size_t offset_of_character(STR text, std::size_t n);
/// The byte offset of the start of the `n`-th character counted back from the end (n >= 0).
std::size_t offset_back(STR text, std::size_t n);

}  // namespace kestrune
