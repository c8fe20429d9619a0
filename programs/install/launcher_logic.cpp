#include "launcher_logic.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace kestrune::launcher {
namespace {

constexpr ItemTable item_table = {{
    {1007,
     {61, 211, 0, 0},
     "Read Me First",
     "View Readme Notes",
     "readme.txt",
     true,
     false,
     0,
     Action::view,
     0xFF},
    {1008,
     {61, 231, 0, 0},
     "Kestrune Readme",
     "View Kestrune readme Notes",
     "kestrune/I386/readme.txt",
     true,
     false,
     0,
     Action::view,
     0xFF},
    {1000,
     {61, 251, 0, 0},
     "Kestrune RDBMS",
     "Install or upgrade the Kestrune RDBMS",
     "kestrune",
     true,
     false,
     platform_subdirectory,
     Action::setup,
     0x14},
    {1010,
     {61, 271, 0, 0},
     "Exit",
     "Terminate Kestrune Master Setup",
     "",
     true,
     false,
     0,
     Action::exit,
     0xFF},
}};

struct MessageRow {
  Message id;
  std::string_view text;
};

constexpr MessageRow message_table[] = {
    {Message::wrong_system, "Operating system must be either Windows 3.1/WFWG, Windows 95, or NT!"},
    {Message::unknown_architecture, "Unable to determine machine architecture!"},
    {Message::already_running,
     "There is a version of this install program already running.\n\nPlease close it down before running "
     "another."},
    {Message::cannot_run, "Setup is unable to run this install program!"},
    {Message::not_on_medium, "This product is not present on the CD!"},
    {Message::notice, "Kestrune " KESTRUNE_VERSION
                      " - a multivalue database engine for 64-bit Linux. Copyright (C) 2026 Ostrel."},
};

struct ArchitectureCode {
  std::string_view name;
  PlatformCode code;
};

constexpr ArchitectureCode architecture_codes[] = {
    {"I386", PlatformCode::nt_i386},
    {"MIPS", PlatformCode::nt_mips},
    {"ALPHA", PlatformCode::nt_alpha},
    {"PPC", PlatformCode::nt_ppc},
};

// PROCESSOR_ARCHITECTURE holds at most 11 characters, as the architecture name does.
constexpr std::size_t longest_architecture = 11;

std::optional<std::string> architecture_named(std::string_view name) {
  if (names_equal(name, "x86")) return "I386";
  for (std::string_view known : architecture_names)
    if (names_equal(name, known)) return std::string(known);
  return std::nullopt;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::ranges::any_of(prefixes, [&](std::string_view prefix) { return text.starts_with(prefix); });
}

// The kernel's machine names: x86_64 and i386 to i686 run the I386 programs of the medium.
std::optional<std::string> architecture_of_machine(std::string_view machine) {
  const bool intel_32 = machine.size() == 4 && machine[0] == 'i' && machine[1] >= '3' && machine[1] <= '6' &&
                        machine.substr(2) == "86";
  if (machine == "x86_64" || intel_32) return "I386";
  if (machine.starts_with("mips")) return "MIPS";
  if (machine == "alpha") return "ALPHA";
  if (starts_with_any(machine, {"ppc", "powerpc"})) return "PPC";
  return std::nullopt;
}

bool suits(const Item& item, PlatformCode code) {
  return (item.platform_mask & every_platform) != 0 || (item.platform_mask & static_cast<int>(code)) != 0;
}

Start viewer_start(const Item& item, const std::string& directory) {
  std::string path = directory + std::string(item.argument);
  return {.arguments = {"xmessage", "-file", path}, .program = "xmessage", .required_file = path};
}

// An argument used as it stands is the program to run, itself a file of the medium.
Start program_start(const Item& item) {
  const std::string program(item.argument);
  return {.arguments = {program}, .program = program, .program_on_medium = true};
}

std::optional<Start> setup_start(const Item& item, const Platform& platform,
                                 const std::optional<std::string>& directory) {
  const std::optional<std::string> product = product_path(item, platform, directory);
  if (!product) return std::nullopt;
  const std::string setup_directory = item.on_first_disk ? *product + "/DISK1" : *product;
  return Start{.arguments = {"setup"},
               .program = setup_directory + "/setup",
               .working_directory = *product,
               .program_on_medium = true};
}

Start open_start(const Item& item, const std::string& directory) {
  std::string path = directory + std::string(item.argument);
  return {.arguments = {"xdg-open", path},
          .program = "xdg-open",
          .working_directory = directory,
          .required_file = path};
}

ItemAction starting(Start start) { return {.kind = ItemAction::Kind::start, .start = std::move(start)}; }

ItemAction failing(Message message) { return {.kind = ItemAction::Kind::message, .message = message}; }

}  // namespace

bool Rect::contains(int x, int y) const {
  return x >= left && x < left + width && y >= top && y < top + height;
}

ItemTable shipped_items() { return item_table; }

std::string_view message_text(Message id) {
  for (const MessageRow& row : message_table)
    if (row.id == id) return row.text;
  return {};
}

bool names_equal(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::optional<std::string> detect_processor(const ProcessorSources& sources) {
  if (sources.environment) {
    if (sources.environment->size() <= longest_architecture)
      if (std::optional<std::string> name = architecture_named(*sources.environment)) return name;
  } else if (std::optional<std::string> name = architecture_of_machine(sources.machine)) {
    return name;
  }
  if (!sources.ask) return std::nullopt;
  std::optional<std::string> chosen = sources.ask(architecture_names);
  if (chosen && chosen->size() > longest_architecture) chosen->resize(longest_architecture);
  return chosen;
}

std::optional<Platform> detect_platform(const ProcessorSources& sources, ItemTable& items) {
  const std::optional<std::string> architecture = detect_processor(sources);
  if (!architecture) return std::nullopt;
  const auto known = std::ranges::find_if(
      architecture_codes, [&](const ArchitectureCode& row) { return names_equal(row.name, *architecture); });
  if (known == std::end(architecture_codes)) return std::nullopt;
  const Platform platform{std::string(known->name), known->code};
  for (Item& item : items) item.enabled = suits(item, platform.code);
  return platform;
}

int measure_items(ItemTable& items, const std::function<TextSize(std::string_view)>& caption_size,
                  TextSize notice, int client_height) {
  for (Item& item : items) {
    const TextSize size = caption_size(item.caption);
    item.rectangle.width = size.width;
    item.rectangle.height = size.height;
  }
  return client_height - notice_bottom_margin - notice.height;
}

std::optional<Position> fit_window(int wanted_width, int wanted_height, int screen_width, int screen_height) {
  if (wanted_width > screen_width || wanted_height > screen_height) return std::nullopt;
  return Position{(screen_width - wanted_width) / 2, (screen_height - wanted_height) / 2};
}

// The shipped table offers no item in a 16-bit variant (none has both a platform subdirectory
// and a mask for every platform), so the subdirectory is always the architecture's.
std::optional<std::string> product_path(const Item& item, const Platform& platform,
                                        const std::optional<std::string>& directory) {
  if (!directory || item.argument.empty()) return std::nullopt;
  std::string path = *directory + std::string(item.argument);
  if (item.flags & platform_subdirectory) path += "/" + platform.architecture;
  return path;
}

ItemAction run_item_action(const ItemTable& items, int item, const Platform& platform,
                           const std::optional<std::string>& directory) {
  if (item < 1 || item > item_count) return {};
  const Item& chosen = items[item - 1];
  switch (chosen.action) {
    case Action::exit: return {.kind = ItemAction::Kind::close};
    case Action::view:
      if (chosen.argument.empty()) return {};
      if (chosen.flags & argument_as_it_stands) return starting(program_start(chosen));
      if (!directory) return failing(Message::cannot_run);
      return starting(viewer_start(chosen, *directory));
    case Action::setup:
      if (std::optional<Start> start = setup_start(chosen, platform, directory))
        return starting(std::move(*start));
      return failing(Message::cannot_run);
    case Action::open:
      if (chosen.argument.empty()) return {};
      if (!directory) return failing(Message::cannot_run);
      return starting(open_start(chosen, *directory));
  }
  return {};
}

Message start_failure_message(const Start& start, StartStep step, int error) {
  const bool missing = error == ENOENT || error == ENOTDIR;
  if (!missing) return Message::cannot_run;
  return step == StartStep::required_file || start.program_on_medium ? Message::not_on_medium
                                                                     : Message::cannot_run;
}

Response Highlight::track_mouse(const ItemTable& items, int x, int y) {
  if (item_ != 0) {
    if (items[item_ - 1].rectangle.contains(x, y)) return {};
    item_ = 0;
    return {.kind = Response::Kind::redraw};
  }
  for (int n = 1; n <= item_count; ++n) {
    const Item& item = items[n - 1];
    if (item.enabled && item.rectangle.contains(x, y)) {
      item_ = n;
      return {.kind = Response::Kind::redraw};
    }
  }
  return {};
}

Response Highlight::press(const ItemTable& items, Key key) {
  switch (key) {
    case Key::tab: return tab(items, false);
    case Key::shift_tab: return tab(items, true);
    case Key::enter:
    case Key::space: return run_highlighted();
    case Key::escape: return {.kind = Response::Kind::close};
  }
  return {};
}

Response Highlight::release_left_button() const { return run_highlighted(); }

// From no highlight Tab starts at item 1 and Shift+Tab at item 4; from an item it moves to the
// next enabled one that way round, wrapping, and stays put when no other is enabled.
Response Highlight::tab(const ItemTable& items, bool backwards) {
  const int direction = backwards ? -1 : 1;
  const int start = item_ != 0 ? item_ : (backwards ? 1 : item_count);
  for (int step = 1; step <= item_count; ++step) {
    const int n = ((start - 1 + direction * step) % item_count + item_count) % item_count + 1;
    if (n == item_) break;
    if (items[n - 1].enabled) {
      item_ = n;
      return {.kind = Response::Kind::redraw};
    }
  }
  return {};
}

Response Highlight::run_highlighted() const {
  if (item_ == 0) return {};
  return {.kind = Response::Kind::run, .item = item_};
}

}  // namespace kestrune::launcher
