#include "launcher_logic.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kestrune::launcher {
namespace {

ProcessorSources from_environment(std::optional<std::string> value, std::string machine = "x86_64") {
  return {.environment = std::move(value), .machine = std::move(machine), .ask = nullptr};
}

std::vector<bool> enabled(const ItemTable& items) {
  std::vector<bool> flags;
  for (const Item& item : items) flags.push_back(item.enabled);
  return flags;
}

// Captions are 100 wide and 16 high: the items' rectangles are 61..160 by top..top+15.
ItemTable measured_items() {
  ItemTable items = shipped_items();
  measure_items(
      items,
      [](std::string_view) {
        return TextSize{100, 16};
      },
      {}, splash_height);
  return items;
}

TEST(LauncherPlatform, ProcessorArchitectureEnablesTheItemsOfItsPlatform) {
  const struct {
    const char* value;
    PlatformCode code;
    std::vector<bool> enabled;
  } cases[] = {
      {"x86", PlatformCode::nt_i386, {true, true, true, true}},
      {"I386", PlatformCode::nt_i386, {true, true, true, true}},
      {"MIPS", PlatformCode::nt_mips, {true, true, false, true}},
      {"alpha", PlatformCode::nt_alpha, {true, true, true, true}},
      {"Ppc", PlatformCode::nt_ppc, {true, true, false, true}},
  };
  for (const auto& c : cases) {
    ItemTable items = shipped_items();
    const std::optional<Platform> platform = detect_platform(from_environment(c.value), items);
    ASSERT_TRUE(platform) << c.value;
    EXPECT_EQ(platform->code, c.code) << c.value;
    EXPECT_EQ(enabled(items), c.enabled) << c.value;
  }
}

TEST(LauncherPlatform, MachineNameStandsInWhenTheVariableIsNotSet) {
  const struct {
    const char* machine;
    const char* architecture;
  } cases[] = {{"x86_64", "I386"}, {"i386", "I386"},   {"i686", "I386"},  {"mips64", "MIPS"},
               {"alpha", "ALPHA"}, {"ppc64le", "PPC"}, {"powerpc", "PPC"}};
  for (const auto& c : cases)
    EXPECT_EQ(detect_processor(from_environment(std::nullopt, c.machine)), c.architecture) << c.machine;
}

TEST(LauncherPlatform, UnknownProcessorAsksWithTheFourNamesAndCancelAbandons) {
  std::vector<std::string> offered;
  std::optional<std::string> answer;
  ProcessorSources sources{.environment = std::nullopt, .machine = "riscv64", .ask = [&](auto names) {
                             offered.assign(names.begin(), names.end());
                             return answer;
                           }};
  ItemTable items = shipped_items();
  EXPECT_FALSE(detect_platform(sources, items));
  EXPECT_EQ(offered, (std::vector<std::string>{"I386", "MIPS", "ALPHA", "PPC"}));

  answer = "ALPHA";
  const std::optional<Platform> platform = detect_platform(sources, items);
  ASSERT_TRUE(platform);
  EXPECT_EQ(platform->code, PlatformCode::nt_alpha);

  // A variable that names none of the four, or is too long to be a name, asks as well; it is
  // the variable, not the machine, that is asked about.
  for (const char* value : {"AMD64", "x86x86x86x86"}) {
    offered.clear();
    sources.environment = value;
    sources.machine = "x86_64";
    EXPECT_EQ(detect_processor(sources), "ALPHA") << value;
    EXPECT_EQ(offered.size(), 4u) << value;
  }
}

TEST(LauncherPlatform, NamesAreEqualWithoutRegardToCase) {
  EXPECT_TRUE(names_equal("Alpha", "ALPHA"));
  EXPECT_TRUE(names_equal("", ""));
  EXPECT_FALSE(names_equal("PPC", "PPC64"));
  EXPECT_FALSE(names_equal("MIPS", "MIPZ"));
}

TEST(LauncherHighlight, TabWrapsBetweenTheEndsAndSkipsDisabledItems) {
  ItemTable items = shipped_items();
  Highlight highlight;
  const Response redraw{.kind = Response::Kind::redraw};
  EXPECT_EQ(highlight.press(items, Key::tab), redraw);
  EXPECT_EQ(highlight.item(), 1);
  for (int expected : {2, 3, 4, 1}) {
    highlight.press(items, Key::tab);
    EXPECT_EQ(highlight.item(), expected);
  }
  highlight.press(items, Key::shift_tab);
  EXPECT_EQ(highlight.item(), 4);

  items[2].enabled = false;
  for (int expected : {1, 2, 4, 1}) {
    highlight.press(items, Key::tab);
    EXPECT_EQ(highlight.item(), expected);
  }
  for (int expected : {4, 2, 1}) {
    highlight.press(items, Key::shift_tab);
    EXPECT_EQ(highlight.item(), expected);
  }

  Highlight from_nothing;
  from_nothing.press(items, Key::shift_tab);
  EXPECT_EQ(from_nothing.item(), 4);
}

TEST(LauncherHighlight, TabStaysWhenNoOtherItemIsEnabled) {
  ItemTable items = shipped_items();
  Highlight highlight;
  highlight.press(items, Key::tab);
  for (int n : {2, 3, 4}) items[n - 1].enabled = false;
  EXPECT_EQ(highlight.press(items, Key::tab), Response{});
  EXPECT_EQ(highlight.press(items, Key::shift_tab), Response{});
  EXPECT_EQ(highlight.item(), 1);
}

TEST(LauncherHighlight, PointerLeavingAnItemClearsItBeforeTheNextIsHighlighted) {
  ItemTable items = measured_items();
  Highlight highlight;
  EXPECT_EQ(highlight.track_mouse(items, 30, 215).kind, Response::Kind::nothing);  // left of every item
  EXPECT_EQ(highlight.track_mouse(items, 61, 211).kind, Response::Kind::redraw);   // item 1's corner
  EXPECT_EQ(highlight.item(), 1);
  EXPECT_EQ(highlight.track_mouse(items, 160, 226).kind, Response::Kind::nothing);  // still inside
  EXPECT_EQ(highlight.track_mouse(items, 100, 235).kind, Response::Kind::redraw);   // onto item 2
  EXPECT_EQ(highlight.item(), 0);
  EXPECT_EQ(highlight.track_mouse(items, 101, 236).kind, Response::Kind::redraw);
  EXPECT_EQ(highlight.item(), 2);
  highlight.track_mouse(items, 161, 236);  // the right edge is outside
  EXPECT_EQ(highlight.item(), 0);

  items[2].enabled = false;
  EXPECT_EQ(highlight.track_mouse(items, 100, 255).kind, Response::Kind::nothing);
  EXPECT_EQ(highlight.item(), 0);
}

TEST(LauncherHighlight, EnterSpaceAndTheButtonRunTheHighlightedItemEscapeCloses) {
  ItemTable items = measured_items();
  Highlight highlight;
  EXPECT_EQ(highlight.press(items, Key::enter), Response{});
  EXPECT_EQ(highlight.release_left_button(), Response{});
  EXPECT_EQ(highlight.press(items, Key::escape), Response{.kind = Response::Kind::close});
  highlight.track_mouse(items, 70, 255);
  const Response run_3{.kind = Response::Kind::run, .item = 3};
  EXPECT_EQ(highlight.press(items, Key::enter), run_3);
  EXPECT_EQ(highlight.press(items, Key::space), run_3);
  EXPECT_EQ(highlight.release_left_button(), run_3);
}

TEST(LauncherWindow, FitsCentredOnlyOnAScreenThatHoldsIt) {
  EXPECT_EQ(fit_window(640, 452, 1024, 768), (Position{192, 158}));
  EXPECT_EQ(fit_window(640, 452, 640, 452), (Position{0, 0}));
  EXPECT_FALSE(fit_window(640, 452, 639, 1200));  // narrower
  EXPECT_FALSE(fit_window(640, 452, 800, 451));   // wide enough but too low
}

TEST(LauncherWindow, LayoutRowsAndNotice) {
  EXPECT_EQ(row_top(1), 211);
  EXPECT_EQ(row_top(4), 268);
  EXPECT_EQ(marker_top(2), 233);
  ItemTable items = shipped_items();
  const int notice_top = measure_items(
      items,
      [](std::string_view caption) {
        return TextSize{int(caption.size()) * 7, 17};
      },
      {300, 11}, splash_height);
  EXPECT_EQ(notice_top, 452 - 10 - 11);
  EXPECT_EQ(items[3].rectangle, (Rect{61, 271, 28, 17}));
  EXPECT_LE(message_text(Message::notice).size(), notice_longest);
  EXPECT_EQ(message_text(Message::not_on_medium), "This product is not present on the CD!");
}

TEST(LauncherActions, ItemsStartTheViewerTheSetupOrClose) {
  const ItemTable items = shipped_items();
  const Platform i386{"I386", PlatformCode::nt_i386};
  const std::string dir = "/media/m/";

  const ItemAction readme = run_item_action(items, 1, i386, dir);
  ASSERT_EQ(readme.kind, ItemAction::Kind::start);
  EXPECT_EQ(readme.start.arguments, (std::vector<std::string>{"xmessage", "-file", "/media/m/readme.txt"}));
  EXPECT_EQ(readme.start.program, "xmessage");
  EXPECT_EQ(readme.start.required_file, "/media/m/readme.txt");
  EXPECT_EQ(readme.start.working_directory, "");

  const ItemAction product_readme = run_item_action(items, 2, i386, dir);
  EXPECT_EQ(product_readme.start.required_file, "/media/m/kestrune/I386/readme.txt");

  const ItemAction setup = run_item_action(items, 3, i386, dir);
  ASSERT_EQ(setup.kind, ItemAction::Kind::start);
  EXPECT_EQ(setup.start.arguments, std::vector<std::string>{"setup"});
  EXPECT_EQ(setup.start.program, "/media/m/kestrune/I386/setup");
  EXPECT_EQ(setup.start.working_directory, "/media/m/kestrune/I386");
  EXPECT_TRUE(setup.start.program_on_medium);
  EXPECT_EQ(product_path(items[2], Platform{"ALPHA", PlatformCode::nt_alpha}, dir),
            "/media/m/kestrune/ALPHA");
  EXPECT_EQ(product_path(items[0], i386, dir), "/media/m/readme.txt");

  EXPECT_EQ(run_item_action(items, 4, i386, dir).kind, ItemAction::Kind::close);
  EXPECT_EQ(run_item_action(items, 0, i386, dir).kind, ItemAction::Kind::nothing);

  for (int item : {1, 3}) {
    const ItemAction lost = run_item_action(items, item, i386, std::nullopt);
    EXPECT_EQ(lost.kind, ItemAction::Kind::message) << item;
    EXPECT_EQ(lost.message, Message::cannot_run) << item;
  }
}

TEST(LauncherActions, DiskFlagArgumentAsItStandsAndOpen) {
  ItemTable items = shipped_items();
  const Platform i386{"I386", PlatformCode::nt_i386};
  items[2].on_first_disk = true;
  const ItemAction setup = run_item_action(items, 3, i386, "/m/");
  EXPECT_EQ(setup.start.program, "/m/kestrune/I386/DISK1/setup");
  EXPECT_EQ(setup.start.working_directory, "/m/kestrune/I386");

  items[0].flags = argument_as_it_stands;
  items[0].argument = "/opt/tool";
  const ItemAction tool = run_item_action(items, 1, i386, "/m/");
  EXPECT_EQ(tool.start.arguments, std::vector<std::string>{"/opt/tool"});
  EXPECT_TRUE(tool.start.program_on_medium);

  items[1].action = Action::open;
  const ItemAction open = run_item_action(items, 2, i386, "/m/");
  EXPECT_EQ(open.start.arguments, (std::vector<std::string>{"xdg-open", "/m/kestrune/I386/readme.txt"}));
  EXPECT_EQ(open.start.working_directory, "/m/");
  items[1].argument = "";
  EXPECT_EQ(run_item_action(items, 2, i386, "/m/").kind, ItemAction::Kind::nothing);
}

TEST(LauncherActions, MissingFilesOfTheMediumSayTheProductIsAbsent) {
  Start viewer{.arguments = {"xmessage"}, .program = "xmessage", .required_file = "/m/readme.txt"};
  Start setup{.arguments = {"setup"}, .program = "/m/setup", .program_on_medium = true};
  const struct {
    const Start* start;
    StartStep step;
    int error;
    Message message;
  } cases[] = {
      {&viewer, StartStep::required_file, ENOENT, Message::not_on_medium},
      {&viewer, StartStep::required_file, EACCES, Message::cannot_run},
      {&viewer, StartStep::program, ENOENT, Message::cannot_run},  // no viewer
      {&setup, StartStep::program, ENOENT, Message::not_on_medium},
      {&setup, StartStep::program, ENOTDIR, Message::not_on_medium},
      {&setup, StartStep::program, EACCES, Message::cannot_run},
      {&setup, StartStep::program, ENOEXEC, Message::cannot_run},
  };
  for (const auto& c : cases)
    EXPECT_EQ(start_failure_message(*c.start, c.step, c.error), c.message)
        << c.start->program << " " << static_cast<int>(c.step) << " " << c.error;
}

}  // namespace
}  // namespace kestrune::launcher
