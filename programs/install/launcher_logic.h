// The installation launcher's rules, apart from any window: its item table and layout, the
// platform check that enables items, the product directory, what each item's action starts, the
// highlight that follows the pointer and the keys, and its string table. Nothing here draws,
// reads the machine or starts a process, so all of it runs in tests without a display.
//
// The launcher is a program of the installation medium: it links nothing of the engine.

#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::launcher {

// ---- Layout of the window, in pixels of its client area.

inline constexpr int splash_width = 640;
inline constexpr int splash_height = 452;
inline constexpr int marker_width = 19;
inline constexpr int marker_height = 9;

inline constexpr int first_row_top = 211;
inline constexpr int row_height = 19;
inline constexpr int description_left = 297;
inline constexpr int description_width = 600;
inline constexpr int marker_left = 36;
// The marker's top lies this far above the bottom of its item's description row.
inline constexpr int marker_rise = 16;
inline constexpr int caption_box_width = 230;
inline constexpr int caption_box_height = 19;
inline constexpr int notice_left = 61;
inline constexpr int notice_bottom_margin = 10;
inline constexpr std::size_t notice_longest = 127;

/// The top of item `item`'s description row (items are numbered from 1).
constexpr int row_top(int item) { return first_row_top + row_height * (item - 1); }
/// The top of the marker beside item `item`.
constexpr int marker_top(int item) { return row_top(item) + row_height - marker_rise; }

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
  /// Whether the point lies inside: the left and top edges belong to the rectangle, the right
  /// and bottom ones do not.
  [[nodiscard]] bool contains(int x, int y) const;
  bool operator==(const Rect&) const = default;
};

// ---- The item table.

enum class Action : std::uint16_t { exit = 0, view = 1, setup = 2, open = 3 };

/// The bits of an item's flags.
inline constexpr std::uint16_t platform_subdirectory = 1;  // the argument is followed by one
inline constexpr std::uint16_t argument_as_it_stands = 2;  // not joined to the directory, no viewer

/// A platform mask with this bit enables its item on every platform.
inline constexpr std::uint16_t every_platform = 1;

struct Item {
  std::int32_t identifier = 0;
  Rect rectangle;  // left and top fixed; width and height measured from the caption at start
  std::string_view caption;
  std::string_view description;
  std::string_view argument;
  bool enabled = true;
  bool on_first_disk = false;  // the setup program lies in a DISK1 subdirectory
  std::uint16_t flags = 0;
  Action action = Action::exit;
  std::uint16_t platform_mask = 0;
};

inline constexpr int item_count = 4;
using ItemTable = std::array<Item, item_count>;

/// The four items as shipped, all enabled and not yet measured.
[[nodiscard]] ItemTable shipped_items();

// ---- The string table.

enum class Message : int {
  wrong_system = 2001,
  unknown_architecture = 2002,
  already_running = 2004,
  cannot_run = 2005,
  not_on_medium = 2006,
  notice = 2007,
};

/// The text of a string of the table.
[[nodiscard]] std::string_view message_text(Message id);

// ---- The platform.

/// "I386", "MIPS", "ALPHA" or "PPC", in the order dialog 600 offers them.
inline constexpr std::array<std::string_view, 4> architecture_names = {"I386", "MIPS", "ALPHA", "PPC"};

enum class PlatformCode : int {
  unknown = 0,
  windows95 = 2,
  nt_i386 = 4,
  nt_mips = 8,
  nt_alpha = 16,
  nt_ppc = 32,
};

struct Platform {
  std::string architecture;
  PlatformCode code = PlatformCode::unknown;
};

/// Two names are equal when they have the same length and the same letters, case aside.
[[nodiscard]] bool names_equal(std::string_view a, std::string_view b);

/// What the processor check reads from the machine, and how it asks the user.
struct ProcessorSources {
  std::optional<std::string> environment;  // PROCESSOR_ARCHITECTURE, when set
  std::string machine;                     // the kernel's machine name (uname)
  /// Shows dialog 600 with the names to choose from, the first selected; the chosen name, or
  /// nothing when the user cancels.
  std::function<std::optional<std::string>(std::span<const std::string_view>)> ask;
};

/// The architecture name: from PROCESSOR_ARCHITECTURE when it names one of the four (any case,
/// "x86" standing for "I386"); when it is not set, from the machine name; otherwise as the user
/// chooses. Nothing when the user cancels.
[[nodiscard]] std::optional<std::string> detect_processor(const ProcessorSources& sources);

/// Finds the platform and enables the items that suit it. Nothing when it cannot be known: the
/// caller shows `Message::unknown_architecture` and ends.
[[nodiscard]] std::optional<Platform> detect_platform(const ProcessorSources& sources, ItemTable& items);

// ---- Measuring.

struct TextSize {
  int width = 0, height = 0;
};

/// Gives each item's rectangle the size of its caption in the normal font, and returns the top
/// of the notice line in a client area `client_height` high, the notice being `notice` in size.
int measure_items(ItemTable& items, const std::function<TextSize(std::string_view)>& caption_size,
                  TextSize notice, int client_height);

// ---- Placing the window.

struct Position {
  int x = 0, y = 0;
  bool operator==(const Position&) const = default;
};

/// Where a window of the wanted size goes on the screen: centred, when it fits both ways;
/// nothing (stay where created) when it is wider or taller than the screen.
[[nodiscard]] std::optional<Position> fit_window(int wanted_width, int wanted_height, int screen_width,
                                                 int screen_height);

// ---- The actions.

/// The product directory of item `item`: the launcher's directory, the argument and, for an item
/// with a platform subdirectory, "/" and the architecture name. Nothing without a directory.
[[nodiscard]] std::optional<std::string> product_path(const Item& item, const Platform& platform,
                                                      const std::optional<std::string>& directory);

/// A program to start for an item.
struct Start {
  std::vector<std::string> arguments;  // the argument vector; the first names the program
  std::string program;                 // the path to run (a bare name is looked for on PATH)
  std::string working_directory;       // empty: the launcher's own
  std::string required_file;           // must exist before the start (empty: none)
  /// Whether the program itself belongs to the medium, so that its absence means the product is
  /// missing; otherwise (a viewer) its absence only means it cannot be run.
  bool program_on_medium = false;
};

struct ItemAction {
  enum class Kind { nothing, close, start, message };
  Kind kind = Kind::nothing;
  Start start;                            // for `start`
  Message message = Message::cannot_run;  // for `message`
};

/// What choosing item `item` does. `directory` is the launcher's own, ending with "/".
[[nodiscard]] ItemAction run_item_action(const ItemTable& items, int item, const Platform& platform,
                                         const std::optional<std::string>& directory);

/// What a start was doing when it failed: checking its required file, or starting the program.
enum class StartStep { required_file, program };

/// The message for a start that failed at `step` with the system error `error`: a missing file
/// of the medium says the product is not there; anything else, a missing viewer included, says
/// that it cannot be run.
[[nodiscard]] Message start_failure_message(const Start& start, StartStep step, int error);

// ---- The highlight.

enum class Key { tab, shift_tab, enter, space, escape };

/// What the window does after an event.
struct Response {
  enum class Kind { nothing, redraw, run, close };
  Kind kind = Kind::nothing;
  int item = 0;  // for `run`
  bool operator==(const Response&) const = default;
};

/// The highlighted item (0 none) and how the pointer and the keys move it.
class Highlight {
 public:
  [[nodiscard]] int item() const { return item_; }

  /// The pointer moved to (x, y). With an item highlighted, leaving its rectangle removes the
  /// highlight; with none, the first enabled item under the pointer is highlighted.
  Response track_mouse(const ItemTable& items, int x, int y);
  Response press(const ItemTable& items, Key key);
  /// The left button was released: the highlighted item's action runs.
  [[nodiscard]] Response release_left_button() const;

 private:
  Response tab(const ItemTable& items, bool backwards);
  [[nodiscard]] Response run_highlighted() const;

  int item_ = 0;
};

}  // namespace kestrune::launcher
