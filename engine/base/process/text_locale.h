#pragma once
// What national language support changes in the text and number functions of this floor: text
// as UTF-8 characters (`Settings::nls_on`), and the locale's hook module, character types and
// decimal point. National language support plugs a `TextLocale` in with `set_text_locale`;
// without one no locale is in force and those rules are the plain ones.

#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

/// The slots of the locale hook table that the string functions offer their work to. The
/// numbers are the slots' own.
enum class TextHook { case_change = 0, soundex = 7, trim = 8 };

/// Direction of a case change, as the case hook receives it.
enum class CaseDirection { upper = 1, lower = 2 };

/// What a locale hook answered. `code` 0: `text` is the answer; 1: `text` replaces the input and
/// the built-in rule goes on with it; -1: the hook declines and the built-in rule runs on the
/// input; anything else is a failure of the hook, which the caller reports.
struct HookAnswer {
  int code = -1;
  std::string text;
};

class TextLocale {
 public:
  virtual ~TextLocale() = default;

  /// Offers `text` to the hook in `slot` with the caller's `mode`, when locales are on, the hook
  /// module fills that slot and the caller armed it; the slot is marked in progress for the
  /// call. Nothing when the hook is not to be used.
  virtual std::optional<HookAnswer> call_hook(TextHook slot, STR text, int mode) = 0;

  /// True when locales are on and the current locale defines character types.
  virtual bool has_character_types() const = 0;

  /// Changes the case of `text` by the locale's character types; a character that they cannot
  /// convert stays as it is. Returns false, leaving `text` as it was, when nothing was converted.
  virtual bool change_case(std::string& text, CaseDirection direction) const = 0;

  /// True when the character at the start of `character` is white space in the locale.
  virtual bool is_space(STR character) const = 0;

  /// The decimal point of the locale's numeric convention, when that convention is in force.
  virtual std::optional<STR> decimal_point() const = 0;
};

/// The text locale in force, or null when there is none.
TextLocale* text_locale();
void set_text_locale(TextLocale* locale);

/// True when national language support is on: text is internal UTF-8 and the string functions
/// count characters.
bool nls_on();

/// The decimal point of number texts: the locale's, else the conversion settings' character.
STR decimal_point();

/// The byte length of the character that begins at `at` in `text` (1 to 3): with national
/// language support a lead byte 0xC0 to 0xDF starts a two-byte character and 0xE0 to 0xEF a
/// three-byte one; a character is never longer than what is left of `text`.
std::size_t character_length(STR text, std::size_t at);

}  // namespace kestrune
