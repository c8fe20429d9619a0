#pragma once
// Locales: named sets of conventions in seven categories, compiled into locale files (one file per
// category) and read into a locale descriptor, which is then copied into the NLS segment.
//
// Locale files live in nls/locales/install of the home. A locale's main file is named after it and
// holds its category 0: the names of the sources of categories 1 to 6, then optionally a hook
// module and its map. Category n of source s is the file "n.s". Every integer is little-endian:
//   strings (categories 0, 1, 2, 3, 5)  257, n, n offsets from the first string, the strings with NULs
//   character types (category 4)        258, n, n records {class word, upper case, lower case}
//   weights (category 6)                259, n, n weight words

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

/// What a category slot holds.
enum class CategoryType : std::uint8_t { none = 0, strings = 1, types = 2, weights = 3 };

inline constexpr int category_count = 8;  // 0..6 are used; 7 is kept free

namespace locale_category {
inline constexpr int sources = 0;
inline constexpr int time = 1;
inline constexpr int numeric = 2;
inline constexpr int monetary = 3;
inline constexpr int ctype = 4;
inline constexpr int collate = 5;
inline constexpr int weights = 6;
}  // namespace locale_category

/// One category of one locale.
struct CategorySlot {
  CategoryType type;
  std::uint8_t defaulted;  // 1 when the data is the DEFAULT locale's
  std::uint8_t reserved[2];
  std::int32_t name;    // offset in the strings of the name of the locale whose data this is
  std::int32_t count;   // elements
  std::int32_t size;    // bytes of data
  std::int32_t offset;  // index of the first element in its array
};
static_assert(sizeof(CategorySlot) == 20);

struct LocaleEntry {
  std::int32_t in_use;
  std::int32_t name;  // offset in the strings
  CategorySlot slot[category_count];
};
static_assert(sizeof(LocaleEntry) == 168);

/// The character-type record of one code point.
struct TypeRecord {
  std::int32_t klass;
  std::int16_t upper;
  std::int16_t lower;
};
static_assert(sizeof(TypeRecord) == 8);

namespace class_bit {
inline constexpr std::int32_t digit_value = 0xF;
inline constexpr std::int32_t numeric = 0x10;
inline constexpr std::int32_t alphabetic = 0x20;
inline constexpr std::int32_t not_printable = 0x40;
inline constexpr std::int32_t trimable = 0x80;
}  // namespace class_bit

/// Locale status codes.
namespace lc_status {
inline constexpr int bad_step = -1;
inline constexpr int bad_category = -3;
inline constexpr int no_room = -5;  // no free build slot
inline constexpr int no_memory = -6;
inline constexpr int short_read = -7;
inline constexpr int unknown_handle = -8;
inline constexpr int wrong_type = -10;
inline constexpr int no_descriptor = -12;
}  // namespace lc_status

/// The locales being built or loaded: entries and the four arrays their slots point into.
struct locale_desc {
  std::vector<LocaleEntry> locales;
  std::vector<std::int32_t> string_ptr;  // offsets into `strings`
  std::string strings;                   // NUL-terminated texts
  std::vector<TypeRecord> types;
  std::vector<std::int32_t> weights;

  /// Stores a text with its NUL and returns its offset.
  std::int32_t add_text(STR text);
  STR text(std::int32_t offset) const;
  /// String `k` (0 first) of a string slot.
  STR slot_string(const CategorySlot& slot, int k) const;
};

CategoryType NLSLCCategoryType(int category);

int NLSLCCreateLocDesc(std::unique_ptr<locale_desc>& out);
int NLSLCDestroyLocDesc(std::unique_ptr<locale_desc>& desc);
/// Appends an entry named `name`; returns its index through `index`.
int NLSLCAddIndex(STR name, locale_desc& desc, int& index);
/// Adds one string to a category slot; -10 when the slot holds another type.
int NLSLCAddCategoryStr(locale_desc& desc, CategorySlot& slot, STR text);
int NLSLCNormLocDesc(locale_desc& desc);

/// One step of building a locale file (the administrative build call). A handle of 0 or less
/// starts a build; the step's result text is returned through `result`.
int NLSLCBuildLocale(int& handle, int step, STR text, std::string& result);
/// Drops a build in progress, writing nothing more; the handle becomes 0.
void end_locale_build(int& handle);
/// The first six strings of a locale's main file, joined by field marks.
int NLSLCBinInfo(const std::string& directory, STR name, std::string& result);

/// Reads every locale of the home into `desc` (whose first entries become OFF and DEFAULT).
/// Returns 0, or -2 when the locales directory cannot be used (the message is printed).
int nls_load_locales(const std::string& home, locale_desc& desc, bool report_progress);
/// Appends the locale area to a segment image and records its offset.
int nls_place_locales(std::vector<std::byte>& image, locale_desc& desc, bool report_progress);

/// The home whose NLS files the build and administrative calls write.
void set_nls_home(std::string home);
const std::string& nls_home();

}  // namespace kestrune
