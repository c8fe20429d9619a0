// The installation's default print unit, kept in the system segment so that SETPTR.DEFAULT
// changes it for every session. Its texts lie in a text area after the numbers, each named by
// its offset there (0: none). Without a segment, a process keeps a template of its own.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "device/print_channel.h"
#include "platform/segments/system_segment.h"

namespace kestrune {

namespace {

constexpr std::string_view area_name = "print template";
constexpr std::size_t text_area_bytes = 4096;

// The texts of a unit that the template keeps.
constexpr std::array<std::string PrintUnit::*, 7> kept_texts = {
    &PrintUnit::path,  &PrintUnit::name, &PrintUnit::form,    &PrintUnit::printer,
    &PrintUnit::extra, &PrintUnit::font, &PrintUnit::map_name};

struct SharedTemplate {
  std::atomic<std::int32_t> set;  // 0: the built-in defaults
  std::uint32_t flags;
  std::int32_t copies, first_page, last_page, width, length, top_margin, bottom_margin;
  std::int32_t mode, priority, font_size, tab_width;
  std::int64_t defer_time;
  double line_spacing;
  std::array<std::uint32_t, kept_texts.size()> texts;
  std::array<char, text_area_bytes> text;  // byte 0 unused, so that no text has offset 0
};

std::size_t area_size(const ConfigRecord&) { return sizeof(SharedTemplate); }

const bool registered = register_system_area({area_name, area_size, nullptr});

PrintUnit built_in() {
  PrintUnit unit;
  ptr_defaults(unit);
  return unit;
}

// The template of a process that shares it with nobody.
PrintUnit& private_template() {
  static PrintUnit unit = built_in();
  return unit;
}

SharedTemplate* shared() {
  const std::span<std::byte> area = system_area(area_name);
  if (area.size() < sizeof(SharedTemplate)) return nullptr;
  return reinterpret_cast<SharedTemplate*>(area.data());
}

// Copies `text` into the area at `at`, NUL-terminated; 0 when it does not fit, and the text is
// then not kept.
std::uint32_t put_text(SharedTemplate& to, std::size_t& at, const std::string& text) {
  if (text.empty() || at + text.size() + 1 > to.text.size()) return 0;
  const auto offset = static_cast<std::uint32_t>(at);
  std::memcpy(to.text.data() + at, text.data(), text.size());
  to.text[at + text.size()] = '\0';
  at += text.size() + 1;
  return offset;
}

}  // namespace

PrintUnit print_template() {
  (void)registered;
  const SharedTemplate* from = shared();
  if (!from) return private_template();
  if (from->set.load() == 0) return built_in();
  PrintUnit unit;
  unit.flags = from->flags;
  unit.copies = from->copies;
  unit.first_page = from->first_page;
  unit.last_page = from->last_page;
  unit.width = from->width;
  unit.length = from->length;
  unit.top_margin = from->top_margin;
  unit.bottom_margin = from->bottom_margin;
  unit.mode = static_cast<OutputMode>(from->mode);
  unit.priority = from->priority;
  unit.font_size = from->font_size;
  unit.tab_width = from->tab_width;
  unit.defer_time = from->defer_time;
  unit.line_spacing = from->line_spacing;
  for (std::size_t i = 0; i < kept_texts.size(); ++i) {
    const std::uint32_t at = from->texts[i];
    if (at == 0 || at >= from->text.size()) continue;
    const char* begin = from->text.data() + at;
    unit.*kept_texts[i] = std::string(begin, std::find(begin, from->text.data() + from->text.size(), '\0'));
  }
  return unit;
}

void set_print_template(const PrintUnit& unit) {
  SharedTemplate* to = shared();
  if (!to) {
    private_template() = unit;
    private_template().flags &= ~(pu::in_use | pu::open);
    return;
  }
  to->set.store(0);
  to->flags = unit.flags & ~(pu::in_use | pu::open);
  to->copies = unit.copies;
  to->first_page = unit.first_page;
  to->last_page = unit.last_page;
  to->width = unit.width;
  to->length = unit.length;
  to->top_margin = unit.top_margin;
  to->bottom_margin = unit.bottom_margin;
  to->mode = static_cast<std::int32_t>(unit.mode);
  to->priority = unit.priority;
  to->font_size = unit.font_size;
  to->tab_width = unit.tab_width;
  to->defer_time = unit.defer_time;
  to->line_spacing = unit.line_spacing;
  std::size_t at = 1;
  for (std::size_t i = 0; i < kept_texts.size(); ++i) to->texts[i] = put_text(*to, at, unit.*kept_texts[i]);
  to->set.store(1);
}

void reset_print_template() {
  if (SharedTemplate* to = shared()) {
    to->set.store(0);
    return;
  }
  private_template() = built_in();
}

}  // namespace kestrune
