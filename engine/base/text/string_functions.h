#pragma once
// The string functions under the language's built-ins and many parsers: search by occurrence,
// tokenising, trimming, character conversion, lower case, SOUNDEX, decimal to hexadecimal text,
// and SQL LIKE patterns turned into the engine's own patterns. With national language support
// on, positions count UTF-8 characters (base/process/text_locale.h), and lower case, SOUNDEX and trimming
// are first offered to the locale's hook.

#include <cstddef>
#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

// Search.

/// The 1-based position of the `occurrence`-th occurrence of `part` in `text`, occurrences not
/// overlapping; 0 when there are fewer or `occurrence` < 1. An empty `part` is found at 1 always.
int sindex(STR text, STR part, int occurrence);
/// The same, counting overlapping occurrences.
int str_index_n_overlap(STR text, STR part, int occurrence);
/// As `sindex`, in bytes whatever the language support.
int mem_index_n(STR text, STR part, int occurrence);
/// The rest of `buffer` from the first place where `pattern` begins: a whole match, or else a
/// beginning of the pattern that runs into the end of the buffer (the caller keeps that tail
/// until more data comes). Nothing when neither is found.
std::optional<STR> mem_find(STR buffer, STR pattern);
/// The number of leading bytes of `text` that are in `set`.
std::size_t STRspn(STR text, STR set);
/// The offset of the first byte of `text` that is in `set`, or the length of `text`.
std::size_t str_span_set(STR text, STR set);

// Tokenising. Tokens are views of the text being tokenised.

/// A token of `STRtoq` and the quote that enclosed it (0 for none).
struct QuotedToken {
  STR token;
  char quote;
};

/// The state of one tokenising walk over a text.
class Tokenizer {
 public:
  explicit Tokenizer(STR text = {}) : rest_(text) {}

  /// Skips delimiters and gives the token up to the next one, which stays for the next call.
  std::optional<STR> token(STR delimiters);
  /// Skips delimiters and gives the whole rest, which stays where it is.
  std::optional<STR> rest(STR delimiters);
  /// Gives the bytes up to the next delimiter, leading ones included (so empty tokens occur), and
  /// consumes that delimiter.
  std::optional<STR> field(STR delimiters);
  /// As `token`, but a token that starts with a byte of `quotes` runs to the next such byte (the
  /// quotes left out, the closing one consumed), or to the end when there is none.
  std::optional<QuotedToken> quoted(STR delimiters, STR quotes);

 private:
  STR rest_;
};

/// The process's tokenising walk: a call given a text starts a walk over it, a call given null
/// goes on with the last one.
std::optional<STR> STRtok(const STR* text, STR delimiters);
std::optional<STR> STRtoe(const STR* text, STR delimiters);
std::optional<STR> STRtoa(const STR* text, STR delimiters);
std::optional<QuotedToken> STRtoq(const STR* text, STR delimiters, STR quotes);

// Trimming, in place. White space is blank and tab, or what the locale's character types call
// space. With `shrink` the string gives back the room it no longer needs.

/// Removes leading and trailing white space and turns each inner run of it into one blank.
void trim(std::string& text, bool shrink = false);
/// Removes leading white space.
void trimf(std::string& text, bool shrink = false);
/// Removes trailing white space.
void trimb(std::string& text, bool shrink = false);
/// The TRIM function: the first character of `type` (either case; "R" when empty) says what to
/// do with the first character of `character`: A remove every one, B the leading and trailing
/// ones, L the leading, T the trailing, R the leading and trailing ones and inner runs down to
/// one; D, E and F trim white space as `trim`, `trimb` and `trimf`. Other types, and an empty
/// character with a type other than D, E or F, leave the text as it is.
void ptrim(std::string& text, STR character, STR type, bool shrink = false);

// Other.

/// Lower case in place: through the locale's case hook or character types when they are in
/// force, else A to Z (with national language support, only single-byte characters).
void str_fold_case(std::string& text);
/// Each character of `text` found in `from` becomes the character at the same place in `to`, or
/// is dropped when `to` is shorter.
std::string convert(STR text, STR from, STR to);
/// The four-character SOUNDEX code; empty for an empty text.
std::string soundex(STR text);

/// Hexadecimal text of an integer, or the text unchanged when it is not one.
struct HexText {
  std::string text;
  bool not_integer = false;
};
/// A 32-bit integer in upper-case hexadecimal; negatives as their two's complement.
HexText dtx(STR text);
/// The same for a 64-bit integer.
HexText xtd64(STR text);

/// The engine's pattern equivalent to the SQL LIKE pattern `pattern`. The first character of
/// `escape`, when there is one, makes a following "%" or "_" literal.
std::string sqlpmconv(STR pattern, STR escape);

}  // namespace kestrune
