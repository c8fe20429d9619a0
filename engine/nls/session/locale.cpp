#include "nls/session/locale.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>

#include "base/text/strings.h"
#include "nls/segment/segment.h"
#include "nls/session/hooks.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"

namespace kestrune {

LocaleState NLSLCGlobal;

namespace {

TimeConventionsListener time_listener = nullptr;
TimeConventionsListener numeric_listener = nullptr;
std::array<std::int32_t, category_count>* job_locale = nullptr;

/// True when the array whose header is at `at` lies whole within the segment; `at` moves past it.
bool array_whole(const NlsSegmentView& segment, std::size_t& at, std::size_t element) {
  if (at + 12 > segment.size()) return false;
  const std::int32_t size = segment.word(at), count = segment.word(at + 8);
  if (size < 12 || count < 0 || at + static_cast<std::size_t>(size) > segment.size() ||
      static_cast<std::size_t>(count) * element > static_cast<std::size_t>(size) - 12) {
    return false;
  }
  at += (static_cast<std::size_t>(size) + 3) & ~std::size_t{3};
  return true;
}

template <class T>
std::span<const T> array_at(const NlsSegmentView& segment, std::size_t& at, std::size_t element) {
  const std::size_t start = at + 12;
  if (!array_whole(segment, at, element)) {
    at = segment.size();
    return {};
  }
  return std::span<const T>(reinterpret_cast<const T*>(segment.base() + start),
                            static_cast<std::size_t>(segment.word(start - 4)));
}

/// The strings of the current slot of `category` (string 2 first); empty unless it holds strings.
std::vector<STR> category_strings(const LocaleView& view, int category) {
  std::vector<STR> strings;
  const CategorySlot& slot = NLSLCGlobal.current[static_cast<std::size_t>(category)];
  if (slot.type != CategoryType::strings) return strings;
  for (int k = 0; k < slot.count; ++k) strings.push_back(view.slot_string(slot, k));
  return strings;
}

STR nth(const std::vector<STR>& strings, int n) {
  const std::size_t k = static_cast<std::size_t>(n - 2);
  return n >= 2 && k < strings.size() ? strings[k] : STR();
}

std::vector<std::string> values_of(STR text) {
  std::vector<std::string> values;
  for (const STR v : split_at(text, mark::value)) values.emplace_back(v);
  return values;
}

void code_pair(STR text, std::string& date, std::string& time) {
  date.clear();
  time.clear();
  for (const STR v : split_at(text, mark::value)) {
    if (v.starts_with("D") && date.empty())
      date = v;
    else if (time.empty())
      time = v;
  }
}

long number_of(STR text) { return std::atol(std::string(text).c_str()); }

int load_time(const LocaleView& view) {
  const std::vector<STR> s = category_strings(view, locale_category::time);
  if (s.empty()) return 0;
  LocaleConventions::Time& t = NLSLCGlobal.conventions.time;
  code_pair(nth(s, 2), t.date_code[0], t.time_code[0]);
  code_pair(nth(s, 3), t.date_code[1], t.time_code[1]);
  code_pair(nth(s, 19), t.date_code[2], t.time_code[2]);
  for (int k = 0; k < 4; ++k) t.texts[k] = nth(s, 4 + k);
  for (int k = 0; k < 2; ++k) t.day_names[k] = values_of(nth(s, 8 + k));
  for (int k = 0; k < 3; ++k) t.month_names[k] = values_of(nth(s, 10 + k));
  for (int k = 0; k < 3; ++k) t.more_texts[k] = nth(s, 13 + k);
  t.text18 = nth(s, 18);
  for (int k = 0; k < 2; ++k) t.numbers[k] = number_of(nth(s, 20 + k));
  for (int k = 0; k < 3; ++k) t.last_texts[k] = nth(s, 22 + k);
  t.eras.clear();
  const std::vector<STR> names = split_at(nth(s, 16), mark::value),
                         numbers = split_at(nth(s, 17), mark::value);
  if (!nth(s, 16).empty() && names.size() == numbers.size()) {
    for (std::size_t k = 0; k < names.size(); ++k)
      t.eras.emplace_back(std::string(names[k]), number_of(numbers[k]));
  }
  if (time_listener) time_listener(NLSLCGlobal.conventions);
  return 0;
}

int load_numeric(const LocaleView& view) {
  const std::vector<STR> s = category_strings(view, locale_category::numeric);
  if (s.empty()) return 0;
  LocaleConventions::Numeric& n = NLSLCGlobal.conventions.numeric;
  n.texts = {std::string(nth(s, 2)), std::string(nth(s, 3))};
  n.number = number_of(nth(s, 4));
  n.has_list = s.size() >= 4;
  n.list = n.has_list ? values_of(nth(s, 5)) : std::vector<std::string>{};
  if (numeric_listener) numeric_listener(NLSLCGlobal.conventions);
  return 0;
}

int load_monetary(const LocaleView& view) {
  const std::vector<STR> s = category_strings(view, locale_category::monetary);
  if (s.empty()) return 0;
  LocaleConventions::Monetary& m = NLSLCGlobal.conventions.monetary;
  for (int k = 0; k < 4; ++k) m.texts[k] = nth(s, 2 + k);
  for (int k = 0; k < 2; ++k) m.numbers[k] = number_of(nth(s, 6 + k));
  for (int k = 0; k < 4; ++k) m.more_texts[k] = nth(s, 8 + k);
  return 0;
}

void rebuild_collation(const LocaleView& view) {
  NLSLCGlobal.collation = collation_from(category_strings(view, locale_category::collate));
}

// Conventions and the hook module, after all categories (or the saved ones) became current.
int load_everything(const LocaleView& view) {
  for (auto load : {load_time, load_numeric, load_monetary}) {
    if (const int status = load(view)) return status;
  }
  // The hook module is the current locale's own: a locale that names none, or none that can be
  // loaded, leaves no hook of the locale before in force.
  const std::vector<STR> sources = category_strings(view, locale_category::sources);
  if (sources.size() < 7) {  // no hook module named
    NLShook_unload();
    return 0;
  }
  const STR module = nth(sources, 8), map = nth(sources, 9);
  int status = 0;
  if (module.empty()) {
    NLShook_unload();
  } else {
    if (map.empty()) {
      NLShook_unload();
      return lc_status::hook_without_map;
    }
    status = NLShook_load(module, map);
    if (status == hook_status::no_lookup) status = 0;
  }
  NLSflags &= 0x3FFF;
  return status;
}

int set_one(const LocaleView& view, int entry, int category) {
  const LocaleEntry& locale = view.locale(entry);
  NLSLCGlobal.current[static_cast<std::size_t>(category)] = locale.slot[category];
  NLSLCGlobal.current_name[static_cast<std::size_t>(category)] = locale.name;
  if (job_locale) (*job_locale)[static_cast<std::size_t>(category)] = view.entry_offset(entry);
  return 0;
}

int set_for_category(const LocaleView& view, int entry, int category) {
  (void)set_one(view, entry, category);
  // The settings of COLLATE and its weights go together, or a change collates with old weights.
  if (category == locale_category::collate) (void)set_one(view, entry, locale_category::weights);
  if (category == locale_category::collate) rebuild_collation(view);
  if (category == locale_category::time) return load_time(view);
  if (category == locale_category::numeric) return load_numeric(view);
  if (category == locale_category::monetary) return load_monetary(view);
  return 0;
}

/// Looks each name up first; then sets one name for all categories or five for categories 1..5.
int set_names(const std::vector<STR>& names, const std::vector<int>* given_entries) {
  std::vector<int> entries;
  if (given_entries) {
    entries = *given_entries;
  } else {
    for (const STR name : names) {
      int entry;
      if (const int status = NLSLCFindLocale(name, entry)) return status;
      entries.push_back(entry);
    }
  }
  if (entries.size() == 1) return NLSLCSetCurrentLocale(entries[0], -1);
  for (int category = 1; category <= 5; ++category) {
    if (const int status = NLSLCSetCurrentLocale(entries[static_cast<std::size_t>(category - 1)], category)) {
      return status;
    }
  }
  return 0;
}

std::string map_to_client(std::string text) {
  if (!NLSsrv_opmap) return text;
  return NLSSTRmap(text, NLSsrv_opmap, nullptr, map_mode::every_byte);
}

}  // namespace

std::optional<LocaleView> LocaleView::of_segment() { return of(nls_segment()); }

std::optional<LocaleView> LocaleView::of(const NlsSegmentView& segment) {
  const std::int32_t area = segment.empty() ? 0 : segment.locale_area();
  if (area <= 0 || static_cast<std::size_t>(area) >= segment.size()) return std::nullopt;
  LocaleView view;
  view.area_ = area;
  std::size_t at = static_cast<std::size_t>(area);
  view.locales_ = array_at<LocaleEntry>(segment, at, sizeof(LocaleEntry));
  view.string_ptr_ = array_at<std::int32_t>(segment, at, 4);
  const std::span<const char> strings = array_at<char>(segment, at, 1);
  view.strings_ = STR(strings.data(), strings.size());
  view.types_ = array_at<TypeRecord>(segment, at, sizeof(TypeRecord));
  view.weights_ = array_at<std::int32_t>(segment, at, 4);
  if (view.locales_.empty()) return std::nullopt;
  return view;
}

bool LocaleView::whole(const NlsSegmentView& segment) {
  const std::int32_t area = segment.empty() ? 0 : segment.locale_area();
  if (area <= 0) return false;
  std::size_t at = static_cast<std::size_t>(area);
  for (const std::size_t element :
       {sizeof(LocaleEntry), std::size_t{4}, std::size_t{1}, sizeof(TypeRecord), std::size_t{4}}) {
    if (!array_whole(segment, at, element)) return false;
  }
  const std::optional<LocaleView> view = of(segment);
  if (!view) return false;
  const auto within = [](const CategorySlot& slot, std::size_t elements) {
    return slot.offset >= 0 && slot.count >= 0 &&
           static_cast<std::size_t>(slot.offset) + static_cast<std::size_t>(slot.count) <= elements;
  };
  for (const LocaleEntry& entry : view->locales_) {
    for (const CategorySlot& slot : entry.slot) {
      const bool ok = slot.type == CategoryType::strings   ? within(slot, view->string_ptr_.size())
                      : slot.type == CategoryType::types   ? within(slot, view->types_.size())
                      : slot.type == CategoryType::weights ? within(slot, view->weights_.size())
                                                           : true;
      if (!ok) return false;
    }
  }
  return true;
}

STR LocaleView::text(std::int32_t offset) const {
  if (offset < 0 || static_cast<std::size_t>(offset) >= strings_.size()) return {};
  const STR rest = strings_.substr(static_cast<std::size_t>(offset));
  return rest.substr(0, rest.find('\0'));
}

STR LocaleView::slot_string(const CategorySlot& slot, int k) const {
  const std::size_t index = static_cast<std::size_t>(slot.offset) + static_cast<std::size_t>(k);
  if (slot.offset < 0 || k < 0 || k >= slot.count || index >= string_ptr_.size()) return {};
  return text(string_ptr_[index]);
}

const TypeRecord* LocaleView::type(const CategorySlot& slot, std::uint32_t code) const {
  if (slot.type != CategoryType::types || slot.offset < 0 || code >= static_cast<std::uint32_t>(slot.count))
    return nullptr;
  const std::size_t index = static_cast<std::size_t>(slot.offset) + code;
  return index < types_.size() ? &types_[index] : nullptr;
}

const std::int32_t* LocaleView::weight(const CategorySlot& slot, std::uint32_t code) const {
  if (slot.type != CategoryType::weights || slot.offset < 0 || code >= static_cast<std::uint32_t>(slot.count))
    return nullptr;
  const std::size_t index = static_cast<std::size_t>(slot.offset) + code;
  return index < weights_.size() ? &weights_[index] : nullptr;
}

std::int32_t LocaleView::entry_offset(int k) const {
  return area_ + 12 + k * static_cast<std::int32_t>(sizeof(LocaleEntry));
}

std::optional<int> LocaleView::entry_at(std::int32_t offset) const {
  const std::int32_t from = offset - area_ - 12;
  if (from < 0 || from % static_cast<std::int32_t>(sizeof(LocaleEntry)) != 0) return std::nullopt;
  const int k = from / static_cast<std::int32_t>(sizeof(LocaleEntry));
  if (k >= locale_count()) return std::nullopt;
  return k;
}

void set_time_conventions_listener(TimeConventionsListener listener) { time_listener = listener; }
void set_numeric_conventions_listener(TimeConventionsListener listener) { numeric_listener = listener; }
void set_job_locale(std::array<std::int32_t, category_count>* offsets) { job_locale = offsets; }

void reset_locale_state() { NLSLCGlobal = LocaleState{}; }

int NLSLCFindLocale(STR name, int& entry) {
  if (NLSlcmode == 0) return lc_status::off;
  const std::optional<LocaleView> view = LocaleView::of_segment();
  if (!view) return lc_status::off;
  for (int k = 0; k < view->locale_count(); ++k) {
    if (view->text(view->locale(k).name) == name) {
      entry = k;
      return 0;
    }
  }
  return lc_status::unknown_locale;
}

int NLSLCSetCurrentLocale(int entry, int category) {
  if (NLSlcmode == 0) return lc_status::off;
  const std::optional<LocaleView> view = LocaleView::of_segment();
  if (!view) return lc_status::off;
  if (entry < 0 || entry >= view->locale_count()) return lc_status::unknown_locale;
  if (category < -1 || category >= category_count) return lc_status::bad_category;
  if (category >= 0) return set_for_category(*view, entry, category);
  for (int c = 0; c < category_count; ++c) (void)set_one(*view, entry, c);
  rebuild_collation(*view);
  return load_everything(*view);
}

int take_job_locale(const std::array<std::int32_t, category_count>& offsets) {
  const std::optional<LocaleView> view = LocaleView::of_segment();
  if (NLSlcmode == 0 || !view) return lc_status::off;
  for (int c = 0; c < category_count; ++c) {
    const std::optional<int> entry = view->entry_at(offsets[static_cast<std::size_t>(c)]);
    if (entry) (void)set_one(*view, *entry, c);
  }
  rebuild_collation(*view);
  return load_everything(*view);
}

int NLSLCSetLocale(int category, STR name) {
  if (category == -2 || category == -3) return NLSLCSavedLocale(category);
  if (NLSlcmode == 0) return lc_status::off;
  if (category == -1) {
    const std::vector<STR> names = split_at(name, mark::field);
    if (names.size() > 5) return lc_status::too_many_names;
    if (names.size() >= 2 && names.size() < 5) return lc_status::too_few_names;
    return set_names(names, nullptr);
  }
  if (category < 1 || category > 5) return lc_status::bad_selector;
  int entry;
  if (const int status = NLSLCFindLocale(name, entry)) return status;
  return NLSLCSetCurrentLocale(entry, category);
}

int NLSLCSavedLocale(int operation) {
  if (NLSlcmode == 0) return lc_status::off;
  LocaleState& g = NLSLCGlobal;
  if (operation == -3) {
    g.saved = g.current;
    g.saved_name = g.current_name;
    g.saved_collation = g.collation;
    return 0;
  }
  if (operation != -2) return lc_status::off;
  const std::optional<LocaleView> view = LocaleView::of_segment();
  if (!view) return lc_status::off;
  g.current = g.saved;
  g.current_name = g.saved_name;
  g.collation = g.saved_collation;
  return load_everything(*view);
}

int NLSLCcategory_names(int selector, std::string& out) {
  out.clear();
  const std::optional<LocaleView> view = LocaleView::of_segment();
  if (NLSlcmode == 0 || !view) return lc_status::off;
  if (selector >= 0 && selector <= 5) {
    out = view->text(NLSLCGlobal.current_name[static_cast<std::size_t>(selector)]);
    return 0;
  }
  if (selector != -1 && selector != -2) return lc_status::bad_category;
  const auto& names = selector == -1 ? NLSLCGlobal.current_name : NLSLCGlobal.saved_name;
  for (int c = 1; c <= 5; ++c) {
    if (c > 1) out += mark::field;
    out += view->text(names[static_cast<std::size_t>(c)]);
  }
  return 0;
}

int NLSLCLocaleInfo(int category, std::string& out) {
  out.clear();
  if (category < 0 || category > 6) return lc_status::bad_category;
  const std::optional<LocaleView> view = LocaleView::of_segment();
  if (NLSlcmode == 0 || !view) return lc_status::off;
  const CategorySlot& slot = NLSLCGlobal.current[static_cast<std::size_t>(category)];
  out = view->text(slot.name);
  switch (slot.type) {
    case CategoryType::strings:
      for (int k = 0; k < slot.count; ++k) out.append(1, mark::field).append(view->slot_string(slot, k));
      break;
    case CategoryType::types: {
      const CategorySlot& base = view->locale(1).slot[locale_category::ctype];
      for (std::uint32_t code = 0; code < static_cast<std::uint32_t>(slot.count); ++code) {
        const TypeRecord* r = view->type(slot, code);
        const TypeRecord* d = view->type(base, code);
        const TypeRecord fallback{0, static_cast<std::int16_t>(code), static_cast<std::int16_t>(code)};
        if (!r) continue;
        const TypeRecord& def = d ? *d : fallback;
        if (r->klass == def.klass && r->upper == def.upper && r->lower == def.lower) continue;
        out += mark::field;
        if (r->upper == static_cast<std::int16_t>(code) && r->lower == static_cast<std::int16_t>(code)) {
          out += fmt::format("{}{}{}{}", code, mark::value, r->klass, mark::value);
        } else {
          out += fmt::format("{}{}{}{}{}{}{}{}", code, mark::value, r->klass, mark::value, r->upper,
                             mark::value, r->lower, mark::value);
        }
      }
      break;
    }
    case CategoryType::weights:
      for (std::uint32_t code = 0; code < static_cast<std::uint32_t>(slot.count); ++code) {
        const std::int32_t* w = view->weight(slot, code);
        if (!w) break;
        const auto word = static_cast<std::uint32_t>(*w);
        out += mark::field;
        if (word & 0x80000000u)
          out += fmt::format("{}{}1{}", word & 0x7FFFFFFF, mark::value, mark::value);
        else
          out += fmt::format("{}{}", word, mark::value);
      }
      break;
    case CategoryType::none: break;
  }
  return 0;
}

int NLSLCListLocales(std::string& out) {
  out.clear();
  const std::optional<LocaleView> view = LocaleView::of_segment();
  if (NLSlcmode == 0 || !view) return lc_status::off;
  for (int k = 2; k < view->locale_count(); ++k) {
    const LocaleEntry& entry = view->locale(k);
    std::int64_t size = 0;
    for (const CategorySlot& slot : entry.slot) size += slot.size;
    if (!out.empty()) out += mark::field;
    out += fmt::format("{}{}{}{}", view->text(entry.name), mark::value, size, mark::value);
  }
  return 0;
}

int NLSLCCategoryString(int category, int n, STR& out) {
  out = {};
  if (category < 0 || category >= category_count) return lc_status::bad_category;
  const std::optional<LocaleView> view = LocaleView::of_segment();
  if (NLSlcmode == 0 || !view) return lc_status::off;
  const CategorySlot& slot = NLSLCGlobal.current[static_cast<std::size_t>(category)];
  if (slot.type != CategoryType::strings) return lc_status::bad_category;
  if (n < 2 || n - 2 >= slot.count) return lc_status::bad_selector;
  out = view->slot_string(slot, n - 2);
  return 0;
}

int NLSLCCategoryValue(int category, int n, int v, STR& out) {
  STR string;
  if (const int status = NLSLCCategoryString(category, n, string)) {
    out = {};
    return status;
  }
  const std::vector<STR> values = split_at(string, mark::value);
  if (v < 1 || static_cast<std::size_t>(v) > values.size()) {
    out = {};
    return lc_status::bad_selector;
  }
  out = values[static_cast<std::size_t>(v - 1)];
  return 0;
}

int NLSsetsrvlc(int category, STR text, int* defaulted) {
  if (defaulted) *defaulted = 0;
  if (category == -2 || category == -3) return NLSLCSavedLocale(category);
  if (category < -1 || category > 5) return lc_status::bad_category;
  std::string mapped(text);
  if (NLSsrv_ipmap) {
    mapped.clear();
    if (const int status = NLSSTRmap(text, NLSsrv_ipmap, map_mode::keep_marks, mapped)) return status;
  }
  std::vector<STR> names = split_at(mapped, mark::field);
  if (category == -1) {
    if (mapped.empty()) return lc_status::too_few_names;
    if (names.size() > 5) return lc_status::too_many_names;
    if (names.size() >= 2 && names.size() < 5) return lc_status::too_few_names;
  } else {
    names.resize(1);
  }
  const ClientTables* tables = client_tables();
  constexpr STR table = "nls/locales/CLIENT.LCS";
  const bool have_table = tables && tables->exists(table);
  std::vector<int> entries;
  for (const STR name : names) {
    std::string record;
    int entry;
    if (have_table && tables->read(table, name, record)) {
      const std::size_t mark = record.find(mark::field);
      if (const int status =
              NLSLCFindLocale(mark == std::string::npos ? STR() : STR(record).substr(mark + 1), entry)) {
        return status;
      }
    } else if (NLSLCFindLocale(name, entry) == 0) {
    } else if (const std::size_t colon = name.find(':');
               have_table && colon != STR::npos &&
               tables->read(table, std::string(name.substr(0, colon)) + ":DEFAULT", record)) {
      const std::size_t mark = record.find(mark::field);
      if (const int status =
              NLSLCFindLocale(mark == std::string::npos ? STR() : STR(record).substr(mark + 1), entry)) {
        return status;
      }
      if (defaulted) *defaulted = 1;
    } else {
      return lc_status::unknown_locale;
    }
    entries.push_back(entry);
  }
  if (category == -1) return set_names({}, &entries);
  return NLSLCSetCurrentLocale(entries[0], category);
}

int NLSgetsrvlc(int selector, std::string& out) {
  const int status = NLSLCcategory_names(selector, out);
  if (status == 0) out = map_to_client(std::move(out));
  return status;
}

int NLSsrvlcinfo(int category, std::string& out) {
  const int status = NLSLCLocaleInfo(category, out);
  if (status == 0) out = map_to_client(std::move(out));
  return status;
}

}  // namespace kestrune
