#pragma once
// Collation and case by the current locale: weights of the COLLATE category at up to three levels
// (primary, accent, case) with expansions and contractions, case and character classes from CTYPE.
// Without NLS or locales, texts compare by their bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "base/str.h"
#include "base/text/collate.h"

namespace kestrune {

/// Bits of a weight word.
namespace weight_bits {
inline constexpr std::uint32_t case_weight = 0x7;
inline constexpr std::uint32_t accent_weight = 0x1F8;
inline constexpr std::uint32_t primary = ~std::uint32_t{0x1FF};
}  // namespace weight_bits

/// How the current locale collates; rebuilt whenever its COLLATE settings become current.
struct CollationParams {
  std::uint32_t base_mask = 0x7F000000;
  std::uint32_t secondary_mask = 0x00FFFE00;
  std::uint32_t accent_mask = weight_bits::accent_weight;  // 0: accents ignored
  std::uint32_t case_mask = weight_bits::case_weight;      // 0: case ignored
  int accent_order = 1;                    // 1: the first accent difference decides; 0: the last one
  int case_order = 0;                      // 1: case weights compare the other way round
  std::vector<std::string> expand_from;    // characters to expand (internal text)
  std::vector<std::string> expand_to;      // their expansions, two single-byte characters each
  std::string expand_kept;                 // kept beside them, not used
  std::vector<std::string> contract_from;  // two-character sequences that contract
  std::vector<std::string> contract_to;    // the character each stands for

  bool levels() const { return accent_mask != 0 || case_mask != 0; }
};

/// The collation parameters of the COLLATE settings strings (`strings[0]` is string 2).
CollationParams collation_from(const std::vector<STR>& strings);

/// Negative, 0 or positive (not limited to -1..1). A byte limit above 0 compares only that many
/// bytes of each text.
int NLSSTRcmp(STR left, STR right, int byte_limit);
/// -1, 0 or 1; a field mark ends a text; `numeric` compares digit runs as numbers.
int NLScollate(STR left, STR right, int byte_limit, bool numeric, bool ascending);
/// True when the locale's collation is in force: NLS and locales on, COLLATE settings loaded.
bool locale_collation_active();

/// The locale's collation as the key comparisons of `base` see it.
class LocaleCollation final : public Collation {
 public:
  int compare(STR left, STR right, int byte_limit) const override {
    return NLSSTRcmp(left, right, byte_limit);
  }
  bool active() const override { return locale_collation_active(); }
  /// The right-justified rule's comparison of texts that start with no digit.
  int collate(STR left, STR right, bool ascending) const override {
    return NLScollate(left, right, 0, true, ascending);
  }
};
/// The one instance, for `set_collation`.
const LocaleCollation& locale_collation();

/// Case conversion through CTYPE: 0, -6 no memory, -8 a character that cannot be converted (the
/// output is then unchanged).
int NLSLCStrToUpper(STR in, std::string& out);
int NLSLCStrToLower(STR in, std::string& out);
/// One character to upper case, to lower case, or toggled; appends to `out` when it is not null.
/// 0 or -8.
int NLSLCMapCharIn(STR character, std::string* out);
int NLSLCMapCharOut(STR character, std::string* out);
int NLSLCMapCharUTF(STR character, std::string* out);

/// Class tests of the first character of `character`: 1 or 0.
int NLSLCIsAlphabetic(STR character);
int NLSLCIsNumeric(STR character);
int NLSLCIsSpace(STR character);
/// 1 when the character is printable.
int NLSLCIsClassBit6(STR character);
/// The digit value: 0, -8 undecodable, -9 not numeric.
int NLSLCDigitValue(STR character, int& value);
/// The COLLATE weight word and the CTYPE class word of the first character: 0, or -8 when it does
/// not decode in 1 to 3 bytes. Beyond its table a character weighs its code point above the
/// accent and case bits, and has no class.
int NLSLCCharWeight(STR character, std::int32_t& word);
int NLSLCCharClass(STR character, std::int32_t& word);

}  // namespace kestrune
