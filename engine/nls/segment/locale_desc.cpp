#include "nls/segment/locale_desc.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/text/strings.h"
#include "nls/files.h"
#include "nls/segment/segment.h"
#include "os/files/directory.h"

namespace kestrune {
namespace {

constexpr std::int32_t strings_magic = 257, types_magic = 258, weights_magic = 259;
constexpr int build_slots = 31;

std::string& home_path() {
  static std::string home;
  return home;
}

std::string locales_directory(const std::string& home) { return home + "/nls/locales/install"; }

std::int32_t word_at(STR bytes, std::size_t offset) {
  std::int32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

void put_word(std::string& out, std::int32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }

std::optional<long> decimal(STR text) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

/// What a category file holds, once its lengths are checked.
struct CategoryFile {
  std::int32_t magic = 0;
  std::int32_t count = 0;
  STR data;  // after the count
};

enum class FileState { loaded, absent, damaged };

FileState parse_category_file(STR bytes, CategoryFile& file) {
  if (bytes.size() < 8) return bytes.empty() ? FileState::absent : FileState::damaged;
  file.magic = word_at(bytes, 0);
  file.count = word_at(bytes, 4);
  file.data = bytes.substr(8);
  if (file.magic != strings_magic && file.magic != types_magic && file.magic != weights_magic) {
    return FileState::absent;  // another first word: not a category file
  }
  if (file.count <= 0) return file.count == 0 ? FileState::absent : FileState::damaged;
  const std::size_t n = static_cast<std::size_t>(file.count);
  const std::size_t element = file.magic == types_magic ? 8 : 4;
  if (n > file.data.size() / element) return FileState::damaged;
  if (file.magic == strings_magic) {
    // Each offset must start a string that ends, with its NUL, inside the file.
    const STR texts = file.data.substr(4 * n);
    for (std::size_t k = 0; k < n; ++k) {
      const std::int32_t at = word_at(file.data, 4 * k);
      if (at < 0 || static_cast<std::size_t>(at) >= texts.size() ||
          texts.find('\0', static_cast<std::size_t>(at)) == STR::npos) {
        return FileState::damaged;
      }
    }
  }
  return FileState::loaded;
}

std::int32_t magic_of(CategoryType type) {
  switch (type) {
    case CategoryType::strings: return strings_magic;
    case CategoryType::types: return types_magic;
    case CategoryType::weights: return weights_magic;
    case CategoryType::none: break;
  }
  return 0;
}

/// Appends a checked category file to the array of its type and fills `slot`.
void append_category(locale_desc& desc, const CategoryFile& file, CategorySlot& slot, std::int32_t owner) {
  const std::size_t n = static_cast<std::size_t>(file.count);
  slot.defaulted = 0;
  slot.name = owner;
  slot.count = file.count;
  if (file.magic == strings_magic) {
    slot.type = CategoryType::strings;
    slot.offset = static_cast<std::int32_t>(desc.string_ptr.size());
    const STR texts = file.data.substr(4 * n);
    std::int32_t size = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const auto at = static_cast<std::size_t>(word_at(file.data, 4 * k));
      const STR text = texts.substr(at, texts.find('\0', at) - at);
      desc.string_ptr.push_back(desc.add_text(text));
      size += static_cast<std::int32_t>(text.size()) + 4;
    }
    slot.size = size;
  } else if (file.magic == types_magic) {
    slot.type = CategoryType::types;
    slot.offset = static_cast<std::int32_t>(desc.types.size());
    const std::size_t at = desc.types.size();
    desc.types.resize(at + n);
    std::memcpy(desc.types.data() + at, file.data.data(), 8 * n);
    slot.size = static_cast<std::int32_t>(8 * n);
  } else {
    slot.type = CategoryType::weights;
    slot.offset = static_cast<std::int32_t>(desc.weights.size());
    const std::size_t at = desc.weights.size();
    desc.weights.resize(at + n);
    std::memcpy(desc.weights.data() + at, file.data.data(), 4 * n);
    slot.size = static_cast<std::int32_t>(4 * n);
  }
}

/// One locale build in progress.
struct Build {
  std::unique_ptr<locale_desc> desc;
  int category = -1;
  long count = 0;
  long rows = 0;
};

std::array<Build, build_slots>& builds() {
  static std::array<Build, build_slots> table;
  return table;
}

int add_rows(Build& build, STR text) {
  locale_desc& desc = *build.desc;
  CategorySlot& slot = desc.locales[0].slot[build.category];
  const bool types = build.category == locale_category::ctype;
  if (!types && build.category != locale_category::weights) return lc_status::bad_category;
  const std::vector<STR> fields = split_at(text, mark::field);
  for (std::size_t f = 0; f < fields.size() && static_cast<long>(f) < build.count; ++f) {
    const long code = build.count * (build.rows - 1) + static_cast<long>(f);
    if (code < 0) return lc_status::bad_step;
    const std::vector<STR> values = split_at(fields[f], mark::value);
    const std::size_t index = static_cast<std::size_t>(slot.offset + code);
    if (types) {
      if (desc.types.size() <= index) {
        for (std::size_t k = desc.types.size(); k <= index; ++k) {
          const auto c = static_cast<std::int16_t>(k - static_cast<std::size_t>(slot.offset));
          desc.types.push_back({0, c, c});
        }
      }
      TypeRecord& record = desc.types[index];
      const long given[3] = {0, code, code};
      long parsed[3];
      for (int v = 0; v < 3; ++v) {
        parsed[v] = v < static_cast<int>(values.size()) && !values[v].empty()
                        ? std::strtol(std::string(values[v]).c_str(), nullptr, 10)
                        : given[v];
      }
      record = {static_cast<std::int32_t>(parsed[0]), static_cast<std::int16_t>(parsed[1]),
                static_cast<std::int16_t>(parsed[2])};
    } else {
      if (values.size() > 2) return lc_status::bad_step;
      const long weight =
          values.empty() || values[0].empty() ? 0 : std::strtol(std::string(values[0]).c_str(), nullptr, 10);
      const bool flagged = values.size() == 2 && !values[1].empty();
      if (flagged && weight < 0) return lc_status::no_room;
      std::int32_t word = static_cast<std::int32_t>(weight & 0x7FFFFFFF);
      if (flagged && std::strtol(std::string(values[1]).c_str(), nullptr, 10) != 0) {
        word = static_cast<std::int32_t>(static_cast<std::uint32_t>(word) | 0x80000000u);
      }
      if (desc.weights.size() <= index) desc.weights.resize(index + 1, 0);
      desc.weights[index] = word;
    }
    slot.count = std::max(slot.count, static_cast<std::int32_t>(code + 1));
  }
  return 0;
}

std::int32_t category_checksum(const locale_desc& desc, const CategorySlot& slot) {
  std::int32_t sum = 0;
  const auto add = [&sum](STR bytes) {
    for (const char c : bytes) sum += static_cast<signed char>(c);
  };
  for (int k = 0; k < slot.count; ++k) {
    switch (slot.type) {
      case CategoryType::strings: add(desc.slot_string(slot, k)); break;
      case CategoryType::types:
        add(STR(reinterpret_cast<const char*>(&desc.types[slot.offset + k]), sizeof(TypeRecord)));
        break;
      case CategoryType::weights:
        add(STR(reinterpret_cast<const char*>(&desc.weights[slot.offset + k]), 4));
        break;
      case CategoryType::none: break;
    }
  }
  return sum;
}

std::string category_bytes(const locale_desc& desc, const CategorySlot& slot) {
  std::string out;
  put_word(out, magic_of(slot.type));
  put_word(out, slot.count);
  if (slot.type == CategoryType::strings) {
    std::int32_t at = 0;
    for (int k = 0; k < slot.count; ++k) {
      put_word(out, at);
      at += static_cast<std::int32_t>(desc.slot_string(slot, k).size()) + 1;
    }
    for (int k = 0; k < slot.count; ++k) out.append(desc.slot_string(slot, k)).push_back('\0');
  } else if (slot.type == CategoryType::types) {
    out.append(reinterpret_cast<const char*>(desc.types.data() + slot.offset),
               8 * static_cast<std::size_t>(slot.count));
  } else {
    out.append(reinterpret_cast<const char*>(desc.weights.data() + slot.offset),
               4 * static_cast<std::size_t>(slot.count));
  }
  return out;
}

int write_category(Build& build, STR name, std::string& result) {
  locale_desc& desc = *build.desc;
  const CategorySlot& slot = desc.locales[0].slot[build.category];
  if (slot.type == CategoryType::none) return lc_status::bad_step;
  result = build.category == 0 ? std::string(name) : fmt::format("{}.{}", build.category, name);
  const std::string path = locales_directory(nls_home()) + "/" + result;
  if (slot.count <= 0) {
    const os::Result removed = os::remove_file(path);
    return removed.ok() || removed.error == ENOENT ? 0 : removed.error;
  }
  const os::Result written = nls_files::write_all(path, category_bytes(desc, slot));
  return written.ok() ? 0 : written.error;
}

}  // namespace

std::int32_t locale_desc::add_text(STR value) {
  const auto at = static_cast<std::int32_t>(strings.size());
  strings.append(value).push_back('\0');
  return at;
}

STR locale_desc::text(std::int32_t offset) const {
  if (offset < 0 || static_cast<std::size_t>(offset) >= strings.size()) return {};
  return STR(strings.c_str() + offset);
}

STR locale_desc::slot_string(const CategorySlot& slot, int k) const {
  const std::size_t index = static_cast<std::size_t>(slot.offset + k);
  return index < string_ptr.size() ? text(string_ptr[index]) : STR();
}

void set_nls_home(std::string home) { home_path() = std::move(home); }
const std::string& nls_home() { return home_path(); }

CategoryType NLSLCCategoryType(int category) {
  switch (category) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 5: return CategoryType::strings;
    case 4: return CategoryType::types;
    case 6: return CategoryType::weights;
    default: return CategoryType::none;
  }
}

int NLSLCCreateLocDesc(std::unique_ptr<locale_desc>& out) {
  out = std::make_unique<locale_desc>();
  return 0;
}

int NLSLCDestroyLocDesc(std::unique_ptr<locale_desc>& desc) {
  if (!desc) return lc_status::no_descriptor;
  desc.reset();
  return 0;
}

int NLSLCAddIndex(STR name, locale_desc& desc, int& index) {
  LocaleEntry entry{};
  entry.in_use = 1;
  entry.name = desc.add_text(name);
  for (CategorySlot& slot : entry.slot) slot.name = entry.name;
  index = static_cast<int>(desc.locales.size());
  desc.locales.push_back(entry);
  return 0;
}

int NLSLCAddCategoryStr(locale_desc& desc, CategorySlot& slot, STR text) {
  if (slot.type != CategoryType::none && slot.type != CategoryType::strings) return lc_status::wrong_type;
  const std::int32_t index = static_cast<std::int32_t>(desc.string_ptr.size());
  desc.string_ptr.push_back(desc.add_text(text));
  if (slot.type == CategoryType::none) {
    slot = CategorySlot{CategoryType::strings, 0, {0, 0}, slot.name, 1, 0, index};
  } else {
    ++slot.count;
  }
  return 0;
}

int NLSLCNormLocDesc(locale_desc& desc) {
  desc.locales.shrink_to_fit();
  desc.string_ptr.shrink_to_fit();
  desc.strings.shrink_to_fit();
  desc.types.shrink_to_fit();
  desc.weights.shrink_to_fit();
  return 0;
}

int NLSLCBuildLocale(int& handle, int step, STR text, std::string& result) {
  result.clear();
  auto& table = builds();
  if (handle <= 0) {
    auto free_slot = std::find_if(table.begin(), table.end(), [](const Build& b) { return !b.desc; });
    if (free_slot == table.end()) return lc_status::no_room;
    *free_slot = Build{};
    (void)NLSLCCreateLocDesc(free_slot->desc);
    int index;
    (void)NLSLCAddIndex("<unknown>", *free_slot->desc, index);
    handle = static_cast<int>(free_slot - table.begin()) + 1;
  } else if (handle > build_slots || !table[handle - 1].desc) {
    return lc_status::unknown_handle;
  }
  Build& build = table[handle - 1];
  locale_desc& desc = *build.desc;
  if (step != 1 && build.category < 0 && step >= 2 && step <= 7) return lc_status::bad_category;
  switch (step) {
    case 1: {
      const auto category = decimal(text);
      if (!category || *category < 0 || *category > 6) return lc_status::bad_category;
      build.category = static_cast<int>(*category);
      build.count = build.rows = 0;
      const CategoryType type = NLSLCCategoryType(build.category);
      const std::size_t elements = type == CategoryType::strings   ? desc.string_ptr.size()
                                   : type == CategoryType::types   ? desc.types.size()
                                   : type == CategoryType::weights ? desc.weights.size()
                                                                   : 0;
      desc.locales[0].slot[build.category] =
          CategorySlot{type, 0, {0, 0}, -1, 0, 0, static_cast<std::int32_t>(elements)};
      return 0;
    }
    case 2: return NLSLCAddCategoryStr(desc, desc.locales[0].slot[build.category], text);
    case 3:
    case 4: {
      const auto value = decimal(text);
      if (!value) return lc_status::bad_step;
      (step == 3 ? build.count : build.rows) = *value;
      return 0;
    }
    case 5: return add_rows(build, text);
    case 6:
      result = fmt::format("{}", category_checksum(desc, desc.locales[0].slot[build.category]));
      return 0;
    case 7: {
      const int status = write_category(build, text, result);
      if (status == 0 && build.category == 0) {
        (void)NLSLCDestroyLocDesc(build.desc);
        handle = 0;
      }
      return status;
    }
    default: return lc_status::bad_step;
  }
}

void end_locale_build(int& handle) {
  if (handle > 0 && handle <= build_slots) builds()[static_cast<std::size_t>(handle - 1)] = Build{};
  handle = 0;
}

int NLSLCBinInfo(const std::string& directory, STR name, std::string& result) {
  result.clear();
  std::string bytes;
  const os::Result read = nls_files::read_all(directory + "/" + std::string(name), bytes);
  if (!read.ok()) return read.error == EIO ? lc_status::short_read : read.error;
  CategoryFile file;
  if (parse_category_file(bytes, file) != FileState::loaded || file.magic != strings_magic ||
      file.count <= 6) {
    return lc_status::wrong_type;
  }
  const STR texts = file.data.substr(4 * static_cast<std::size_t>(file.count));
  for (int k = 0; k < 6; ++k) {
    if (k > 0) result += mark::field;
    const auto at = static_cast<std::size_t>(word_at(file.data, 4 * static_cast<std::size_t>(k)));
    result.append(texts.substr(at, texts.find('\0', at) - at));
  }
  return 0;
}

namespace {

/// Reads category `category` of `entry` from the file `name`; a file that is absent, empty or not
/// of the category's type takes DEFAULT's slot.
int load_category(locale_desc& desc, const std::string& directory, int entry, int category,
                  const std::string& name) {
  std::string bytes;
  const std::string path = directory + "/" + name;
  const os::Result read = nls_files::read_all(path, bytes);
  if (!read.ok() && read.error != ENOENT) return read.error;
  CategoryFile file;
  FileState state = read.ok() ? parse_category_file(bytes, file) : FileState::absent;
  if (state == FileState::loaded && file.magic != magic_of(NLSLCCategoryType(category)))
    state = FileState::absent;
  if (state == FileState::damaged) warning(msg::locale_file_damaged, path);
  if (state == FileState::loaded) {
    append_category(desc, file, desc.locales[entry].slot[category], desc.locales[entry].name);
  } else if (entry != 1) {
    desc.locales[entry].slot[category] = desc.locales[1].slot[category];
    desc.locales[entry].slot[category].defaulted = 1;
  }
  return 0;
}

int load_locale(locale_desc& desc, const std::string& directory, const std::string& name, bool report) {
  std::string bytes;
  const std::string path = directory + "/" + name;
  if (const os::Result read = nls_files::read_all(path, bytes); !read.ok()) return read.error;
  CategoryFile file;
  if (parse_category_file(bytes, file) != FileState::loaded || file.magic != strings_magic) {
    warning(msg::locale_file_damaged, path);
    return 0;
  }
  if (report) warning(msg::locale_loading, name);
  int entry;
  (void)NLSLCAddIndex(name, desc, entry);
  append_category(desc, file, desc.locales[entry].slot[0], desc.locales[entry].name);
  for (int n = 1; n <= 6; ++n) {
    const CategorySlot& sources = desc.locales[entry].slot[0];
    const std::string source(n - 1 < sources.count ? desc.slot_string(sources, n - 1) : STR("DEFAULT"));
    bool shared = false;
    for (int earlier = 2; earlier < entry && !shared; ++earlier) {
      const LocaleEntry& other = desc.locales[earlier];
      if (other.slot[0].count >= n && desc.slot_string(other.slot[0], n - 1) == source &&
          other.slot[n].type != CategoryType::none && !other.slot[n].defaulted) {
        desc.locales[entry].slot[n] = other.slot[n];
        shared = true;
      }
    }
    if (shared) continue;
    if (source == "DEFAULT") {
      desc.locales[entry].slot[n] = desc.locales[1].slot[n];
      desc.locales[entry].slot[n].defaulted = 1;
      continue;
    }
    if (const int status = load_category(desc, directory, entry, n, fmt::format("{}.{}", n, source)))
      return status;
  }
  return 0;
}

}  // namespace

int nls_load_locales(const std::string& home, locale_desc& desc, bool report_progress) {
  const std::string directory = locales_directory(home);
  if (!nls_files::exists(directory)) {
    warning(msg::nls_directory_missing, directory);
    return -2;
  }
  if (!nls_files::is_directory(directory)) {
    warning(msg::nls_directory_not_directory, directory);
    return -2;
  }
  std::vector<std::string> names;
  if (const os::Result listed = os::list_directory(directory, names); !listed.ok()) {
    warning(msg::nls_directory_missing, directory);
    return -2;
  }
  int entry;
  (void)NLSLCAddIndex("OFF", desc, entry);
  (void)NLSLCAddIndex("DEFAULT", desc, entry);
  for (int k = 0; k < 6; ++k) (void)NLSLCAddCategoryStr(desc, desc.locales[1].slot[0], "DEFAULT");
  if (report_progress) {
    warning(msg::locale_loading, "OFF");
    warning(msg::locale_loading, "DEFAULT");
  }
  for (int n = 1; n <= 6; ++n) {
    if (const int status = load_category(desc, directory, 1, n, fmt::format("{}.DEFAULT", n))) return status;
  }
  for (const std::string& name : names) {
    if (name.size() >= 2 && name[1] == '.') continue;  // a category file
    if (name.starts_with(".") || name == "OFF" || name == "DEFAULT") continue;
    // A directory holds no locale; reading it would stop every process from starting.
    if (nls_files::is_directory(directory + "/" + name)) continue;
    if (const int status = load_locale(desc, directory, name, report_progress)) return status;
  }
  return 0;
}

int nls_place_locales(std::vector<std::byte>& image, locale_desc& desc, bool report_progress) {
  (void)NLSLCNormLocDesc(desc);
  if (report_progress) warning(msg::locales_placing, desc.locales.size());
  auto align = [&image] { image.resize((image.size() + 3) & ~std::size_t{3}, std::byte{0}); };
  align();
  const std::size_t area = image.size();
  const auto place = [&](const void* data, std::size_t bytes, std::size_t count) {
    align();
    const std::size_t at = image.size();
    const std::size_t size = 12 + ((bytes + 3) & ~std::size_t{3});
    image.resize(at + size, std::byte{0});
    const std::int32_t header[3] = {static_cast<std::int32_t>(size), static_cast<std::int32_t>(count),
                                    static_cast<std::int32_t>(count)};
    std::memcpy(image.data() + at, header, 12);
    if (bytes) std::memcpy(image.data() + at + 12, data, bytes);
  };
  place(desc.locales.data(), desc.locales.size() * sizeof(LocaleEntry), desc.locales.size());
  place(desc.string_ptr.data(), desc.string_ptr.size() * 4, desc.string_ptr.size());
  place(desc.strings.data(), desc.strings.size(), desc.strings.size());
  place(desc.types.data(), desc.types.size() * sizeof(TypeRecord), desc.types.size());
  place(desc.weights.data(), desc.weights.size() * 4, desc.weights.size());
  const auto offset = static_cast<std::int32_t>(area);
  std::memcpy(image.data() + nls_layout::locale_area, &offset, 4);
  if (report_progress) warning(msg::locales_placed, desc.locales.size(), image.size() - area);
  return 0;
}

}  // namespace kestrune
