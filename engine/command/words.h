#pragma once
// Sentence services: keyword numbers from the VOC, the words of a built-in verb, and the
// splitting of a sentence into words for verbs and child programs.

#include <optional>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

/// The keyword numbers the command processor reads. The words that carry them are K records
/// of the account's VOC.
namespace keyword {
inline constexpr int greater = 3, equal = 4, greater_equal = 5, less = 6, not_equal = 7;
inline constexpr int less_equal = 8, matches = 11, no_match = 25;
inline constexpr int owrite = 34, to = 61, data = 63, from = 66;
inline constexpr int on = 193, off = 194, no_warn = 202;
inline constexpr int reality = 205, information = 206, pick = 211, in2 = 242, pi_open = 600;
inline constexpr int display = 258, count = 378;
}  // namespace keyword

/// The keyword number of `word`: one leading "-" is ignored; the VOC record of the word as
/// written, else of the word in upper case, gives its field 2 as a number when its type is K.
/// 0 otherwise.
int getkey(STR word);

// The words of a mode '0' verb, read from the process's sentence tokenizer, which the executor
// has started on the sentence and moved past the verb. Delimiters are blank and tab.

/// The next word; nothing when the sentence has no more.
std::optional<STR> verb_word();

/// The next word, which may be quoted with a backslash, a double or a single quote (the quotes
/// dropped; an unclosed one runs to the end). A quoted word is never a keyword.
struct VerbWord {
  STR text;
  bool quoted = false;
};
std::optional<VerbWord> verb_quoted_word();

/// The rest of the sentence after blanks and tabs; nothing when none is left.
std::optional<STR> verb_rest();

/// Starts the sentence tokenizer on `sentence` and gives its first word.
std::optional<STR> start_sentence_words(STR sentence);

}  // namespace kestrune
