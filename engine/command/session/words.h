#pragma once
// Sentence services: keyword numbers from the VOC, the words of a built-in verb, and the
// splitting of a sentence into words for verbs and child programs.

#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "command/verbs.h"

namespace kestrune {

/// The keyword numbers the command processor reads. The words that carry them are K records
/// of the account's VOC.
namespace keyword {
inline constexpr int greater = 3, equal = 4, greater_equal = 5, less = 6, not_equal = 7;
inline constexpr int less_equal = 8, matches = 11, no_match = 25;
inline constexpr int dict = 20, owrite = 34, to = 61, data = 63, from = 66, pdict = 204;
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

/// The most words a sentence is cut into for a verb or a child program.
inline constexpr std::size_t max_sentence_words = 2047;

/// Cuts `text` into words at blanks and tabs. A word may be quoted with a double quote, a
/// single quote or, unless `raw`, a backslash: it runs to the same character and the quotes
/// are dropped; inside double quotes two in a row stand for one. A quote that ends a plain word
/// opens the next one, and a closing quote ends its word even without a blank. Nothing, after
/// warning 20079 for an unclosed quote or 20080 for more than `max_sentence_words` words.
std::optional<std::vector<std::string>> split_command_words(STR text, bool raw);

/// The same with words cut at blanks and tabs only, outside quoted texts: the quotes stay in
/// the words, and a quoted text keeps its blanks inside one word.
std::optional<std::vector<std::string>> split_words_plain(STR text);

/// Calls a verb of mode 'A' with the words of `text`; -1 when it cannot be split (the warning
/// has been given).
int verb_args_call(STR text, WordsVerb handler, bool raw);

/// Removes a "--" comment from a command line: the line is cut before the first "--" outside
/// quotes, provided that the first "-" of the line is followed by another. A line that ended in
/// "_" keeps that continuation mark. True when the line was shortened.
bool strip_dashdash_comment(std::string& line);

/// Option expansion: each parenthesised option group of `sentence` is replaced by the texts
/// that its codes name in the verb record's fields 7 (codes, one per value: a letter, "#" or
/// "%" for numbers) and 8 (their replacements, value for value). A group with a code that the
/// record lacks stays exactly as written.
void sentence_build(std::string& sentence, STR record);

}  // namespace kestrune
