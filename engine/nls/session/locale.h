#pragma once
// The current locale of a process: per category, a locale of the NLS segment, and a saved locale
// to return to. Selecting a locale also loads what other code reads directly: the collation
// parameters, the TIME, NUMERIC and MONETARY conventions and the locale's hook module.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/str.h"
#include "nls/segment/locale_desc.h"
#include "nls/session/collate.h"

namespace kestrune {

/// Further locale status codes (see also `lc_status`).
namespace lc_status {
inline constexpr int off = -1;  // locales off, or no locale data
inline constexpr int unknown_locale = -2;
inline constexpr int bad_selector = -4;
inline constexpr int too_many_names = -5;
inline constexpr int too_few_names = -7;
inline constexpr int hook_without_map = -14;
}  // namespace lc_status

class NlsSegmentView;

/// The locale area of the NLS segment, read in place. Every index is checked.
class LocaleView {
 public:
  /// The view of the attached segment's locale area; nothing when there is none.
  static std::optional<LocaleView> of_segment();
  static std::optional<LocaleView> of(const NlsSegmentView& segment);
  /// True when `segment` has a locale area that holds its five arrays whole, each category slot
  /// of each locale lying within the array of its type.
  static bool whole(const NlsSegmentView& segment);

  int locale_count() const { return static_cast<int>(locales_.size()); }
  const LocaleEntry& locale(int k) const { return locales_[static_cast<std::size_t>(k)]; }
  STR text(std::int32_t offset) const;
  STR slot_string(const CategorySlot& slot, int k) const;
  const TypeRecord* type(const CategorySlot& slot, std::uint32_t code) const;
  const std::int32_t* weight(const CategorySlot& slot, std::uint32_t code) const;
  /// The offset of entry `k` from the segment start, and back.
  std::int32_t entry_offset(int k) const;
  std::optional<int> entry_at(std::int32_t offset) const;

 private:
  std::int32_t area_ = 0;
  std::span<const LocaleEntry> locales_;
  std::span<const std::int32_t> string_ptr_;
  STR strings_;
  std::span<const TypeRecord> types_;
  std::span<const std::int32_t> weights_;
};

/// The conventions that the TIME, NUMERIC and MONETARY categories give, for the conversions.
struct LocaleConventions {
  struct Time {
    std::array<std::string, 3> date_code;                 // strings 2, 3 and 19: the values starting with "D"
    std::array<std::string, 3> time_code;                 // and the other value of each
    std::array<std::string, 4> texts;                     // strings 4..7
    std::array<std::vector<std::string>, 2> day_names;    // strings 8, 9
    std::array<std::vector<std::string>, 3> month_names;  // strings 10..12
    std::array<std::string, 3> more_texts;                // strings 13..15
    std::string text18;
    std::array<long, 2> numbers{};                   // strings 20, 21
    std::array<std::string, 3> last_texts;           // strings 22..24
    std::vector<std::pair<std::string, long>> eras;  // strings 16 and 17
  } time;
  struct Numeric {
    std::array<std::string, 2> texts;  // strings 2, 3
    long number = 0;                   // string 4
    std::vector<std::string> list;     // string 5
    bool has_list = false;
  } numeric;
  struct Monetary {
    std::array<std::string, 4> texts;       // strings 2..5
    std::array<long, 2> numbers{};          // strings 6, 7
    std::array<std::string, 4> more_texts;  // strings 8..11
  } monetary;
};

/// The current locale of the process.
struct LocaleState {
  std::array<CategorySlot, category_count> current{};
  std::array<CategorySlot, category_count> saved{};
  std::array<std::int32_t, category_count> current_name{};  // entry name offsets
  std::array<std::int32_t, category_count> saved_name{};
  CollationParams collation;
  CollationParams saved_collation;
  LocaleConventions conventions;
};
extern LocaleState NLSLCGlobal;

/// Called whenever the TIME conventions change, so that the conversions can take them up; set by
/// the conversions. Without one, nothing follows.
using TimeConventionsListener = void (*)(const LocaleConventions&);
void set_time_conventions_listener(TimeConventionsListener listener);
/// The same for the NUMERIC conventions.
void set_numeric_conventions_listener(TimeConventionsListener listener);

/// Where the job keeps its locale entries (the process segment); null when nothing does.
void set_job_locale(std::array<std::int32_t, category_count>* offsets);

int NLSLCFindLocale(STR name, int& entry);
int NLSLCSetCurrentLocale(int entry, int category);
int NLSLCSetLocale(int category, STR name);
int NLSLCSavedLocale(int operation);
/// Makes current, for each category, the entry at the offset the job keeps.
int take_job_locale(const std::array<std::int32_t, category_count>& offsets);
int NLSLCcategory_names(int selector, std::string& out);
int NLSLCLocaleInfo(int category, std::string& out);
int NLSLCListLocales(std::string& out);

/// String `n` (from 2) of category `category`'s current slot: -3 or -4 when there is none.
int NLSLCCategoryString(int category, int n, STR& out);
/// Value `v` (from 1) of that string, its values parted by value marks: -4 as well when the
/// string has fewer values.
int NLSLCCategoryValue(int category, int n, int v, STR& out);

/// The client/server forms: names may be client names listed in nls/locales/CLIENT.LCS.
int NLSsetsrvlc(int category, STR text, int* defaulted);
int NLSgetsrvlc(int selector, std::string& out);
int NLSsrvlcinfo(int category, std::string& out);

/// Forgets the current locale (when the segment is detached).
void reset_locale_state();

}  // namespace kestrune
