#include "launcher_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher_logic.h"
#include "launcher_runner.h"

namespace kestrune::launcher {
namespace {

constexpr char window_title[] = "Ostrel Kestrune Setup Launchpad";
constexpr char window_class[] = "CDSetup";
constexpr char box_title[] = "Setup";

// The normal, bold and small bold fonts of the window.
struct Font {
  Fl_Font face;
  Fl_Fontsize size;
};
constexpr Font normal_font{FL_HELVETICA, 14};
constexpr Font bold_font{FL_HELVETICA_BOLD, 14};
constexpr Font small_bold_font{FL_HELVETICA_BOLD, 9};

void use(const Font& font) { fl_font(font.face, font.size); }

// ---- The pictures, drawn by code.

struct Colour {
  unsigned char red, green, blue;
};

constexpr Colour band_top{16, 37, 66};
constexpr Colour band_bottom{38, 84, 124};
constexpr Colour panel{236, 241, 245};
constexpr Colour panel_edge{176, 190, 204};
constexpr Colour foot_top{222, 230, 237};
constexpr Colour foot_bottom{200, 212, 224};
constexpr Colour accent{214, 96, 38};
constexpr Colour title_text{255, 255, 255};
constexpr Colour subtitle_text{190, 210, 230};

// The dark band at the top holds the title, the pale panel the items, the foot the notice.
constexpr int band_end = 190;
constexpr int panel_top = 200;
constexpr int panel_end = 298;

Colour blend(Colour a, Colour b, int at, int span) {
  auto mix = [&](unsigned char x, unsigned char y) {
    return static_cast<unsigned char>(x + (y - x) * at / span);
  };
  return {mix(a.red, b.red), mix(a.green, b.green), mix(a.blue, b.blue)};
}

class Picture {
 public:
  Picture(int width, int height) : width_(width), height_(height), pixels_(std::size_t(width) * height * 3) {}
  void set(int x, int y, Colour colour) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    unsigned char* pixel = &pixels_[(std::size_t(y) * width_ + x) * 3];
    pixel[0] = colour.red;
    pixel[1] = colour.green;
    pixel[2] = colour.blue;
  }
  void fill_row(int y, Colour colour) {
    for (int x = 0; x < width_; ++x) set(x, y, colour);
  }
  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }
  [[nodiscard]] unsigned char* data() { return pixels_.data(); }

 private:
  int width_, height_;
  std::vector<unsigned char> pixels_;
};

// Three strokes of a wing in the band's right half.
void draw_wing(Picture& picture) {
  for (int stroke = 0; stroke < 3; ++stroke)
    for (int t = 0; t < 150 - stroke * 30; ++t)
      for (int thick = 0; thick < 5; ++thick)
        picture.set(440 + stroke * 22 + t, 160 - stroke * 30 - t * 3 / 5 + thick,
                    blend(accent, band_bottom, stroke, 4));
}

Picture splash_background() {
  Picture picture(splash_width, splash_height);
  for (int y = 0; y < splash_height; ++y) {
    if (y < band_end)
      picture.fill_row(y, blend(band_top, band_bottom, y, band_end));
    else if (y < band_end + 4)
      picture.fill_row(y, accent);
    else if (y == panel_top || y == panel_end - 1)
      picture.fill_row(y, panel_edge);
    else if (y > panel_top && y < panel_end)
      picture.fill_row(y, panel);
    else
      picture.fill_row(y, blend(foot_top, foot_bottom, y - panel_end, splash_height - panel_end));
  }
  draw_wing(picture);
  return picture;
}

// An arrow pointing right, on the panel's colour.
Picture marker_picture() {
  Picture picture(marker_width, marker_height);
  const int middle = marker_height / 2;
  for (int y = 0; y < marker_height; ++y)
    for (int x = 0; x < marker_width; ++x) {
      const bool shaft = x < 10 && y >= middle - 1 && y <= middle + 1;
      const bool head = x >= 10 && x - 10 <= middle - std::abs(y - middle);
      picture.set(x, y, shaft || head ? accent : panel);
    }
  return picture;
}

// The marker's arrow, larger, on the band's colours.
Picture icon_picture() {
  constexpr int size = 32, middle = size / 2;
  Picture picture(size, size);
  for (int y = 0; y < size; ++y) {
    picture.fill_row(y, blend(band_top, band_bottom, y, size));
    for (int x = 4; x < 28; ++x) {
      const bool shaft = x < 17 && std::abs(y - middle) <= 2;
      const bool head = x >= 17 && x - 17 <= 10 - std::abs(y - middle);
      if (shaft || head) picture.set(x, y, accent);
    }
  }
  return picture;
}

// The splash: the background with the title written over it, read back as one RGB picture.
std::optional<Picture> make_splash() {
  Picture background = splash_background();
  const Fl_Offscreen canvas = fl_create_offscreen(splash_width, splash_height);
  if (!canvas) return std::nullopt;
  fl_begin_offscreen(canvas);
  fl_draw_image(background.data(), 0, 0, splash_width, splash_height);
  fl_color(fl_rgb_color(title_text.red, title_text.green, title_text.blue));
  fl_font(FL_HELVETICA_BOLD, 44);
  fl_draw("Kestrune", 56, 96);
  fl_color(fl_rgb_color(subtitle_text.red, subtitle_text.green, subtitle_text.blue));
  fl_font(FL_HELVETICA, 18);
  fl_draw("Multivalue database engine", 60, 128);
  fl_font(FL_HELVETICA_BOLD, 13);
  fl_draw("Setup Launchpad", 61, 168);
  Picture splash(splash_width, splash_height);
  const bool read = fl_read_image(splash.data(), 0, 0, splash_width, splash_height) != nullptr;
  fl_end_offscreen();
  fl_delete_offscreen(canvas);
  if (!read) return std::nullopt;
  return splash;
}

// ---- Boxes and dialogs.

void error_box(Message id) {
  fl_message_title(box_title);
  fl_alert("%s", std::string(message_text(id)).c_str());
}

// The processor choice: the names in a list, the first selected; OK takes the selected one.
std::optional<std::string> ask_processor(std::span<const std::string_view> names) {
  Fl_Window dialog(360, 170, box_title);
  Fl_Box text(15, 10, 330, 60,
              "Setup is unable to detect the processor type used in your machine, please select correct type "
              "from the list below.");
  text.align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_WRAP);
  Fl_Choice list(110, 80, 120, 25, "Processor is:");
  for (std::string_view name : names) list.add(std::string(name).c_str());
  list.value(0);
  Fl_Return_Button ok(160, 125, 90, 28, "OK");
  Fl_Button cancel(260, 125, 90, 28, "Cancel");
  dialog.end();
  dialog.set_modal();
  std::optional<std::string> chosen;
  bool done = false;
  struct Answer {
    std::optional<std::string>* chosen;
    bool* done;
    Fl_Choice* list;
  } answer{&chosen, &done, &list};
  ok.callback(
      [](Fl_Widget*, void* data) {
        auto* a = static_cast<Answer*>(data);
        if (const Fl_Menu_Item* item = a->list->mvalue()) *a->chosen = item->label();
        *a->done = true;
      },
      &answer);
  cancel.callback([](Fl_Widget*, void* data) { *static_cast<Answer*>(data)->done = true; }, &answer);
  dialog.show();
  while (!done && dialog.shown()) Fl::wait();
  dialog.hide();
  return chosen;
}

// ---- The window.

class LauncherWindow : public Fl_Double_Window {
 public:
  LauncherWindow(Picture splash, Picture marker, const Platform& platform, const ItemTable& items,
                 int notice_top)
      : Fl_Double_Window(splash_width, splash_height, window_title),
        splash_pixels_(std::move(splash)),
        marker_pixels_(std::move(marker)),
        splash_(splash_pixels_.data(), splash_pixels_.width(), splash_pixels_.height()),
        marker_(marker_pixels_.data(), marker_pixels_.width(), marker_pixels_.height()),
        platform_(platform),
        items_(items),
        notice_top_(notice_top),
        directory_(launcher_directory()) {
    end();
    xclass(window_class);
    size_range(splash_width, splash_height, splash_width, splash_height);
  }

  void draw() override {
    splash_.draw(0, 0);
    for (int n = 1; n <= item_count; ++n)
      if (items_[n - 1].enabled) draw_caption(n);
    if (const int n = highlight_.item()) {
      draw_description(n);
      marker_.draw(marker_left, marker_top(n));
    }
    draw_notice();
  }

  int handle(int event) override {
    switch (event) {
      case FL_FOCUS:
      case FL_UNFOCUS:
      case FL_ENTER:
      case FL_LEAVE:
      case FL_PUSH: return 1;
      case FL_MOVE: respond(highlight_.track_mouse(items_, Fl::event_x(), Fl::event_y())); return 1;
      case FL_RELEASE:
        if (Fl::event_button() == FL_LEFT_MOUSE) respond(highlight_.release_left_button());
        return 1;
      case FL_KEYBOARD:
        if (const std::optional<Key> key = key_of_event()) {
          respond(highlight_.press(items_, *key));
          return 1;
        }
        return 0;
    }
    return Fl_Double_Window::handle(event);
  }

 private:
  static std::optional<Key> key_of_event() {
    switch (Fl::event_key()) {
      case FL_Tab: return Fl::event_state(FL_SHIFT) ? Key::shift_tab : Key::tab;
      case FL_Enter:
      case FL_KP_Enter: return Key::enter;
      case ' ': return Key::space;
      case FL_Escape: return Key::escape;
    }
    return std::nullopt;
  }

  void respond(const Response& response) {
    switch (response.kind) {
      case Response::Kind::nothing: break;
      case Response::Kind::redraw: redraw(); break;
      case Response::Kind::run: run(response.item); break;
      case Response::Kind::close: hide(); break;
    }
  }

  // A failed action shows its message; the launcher stays as it was.
  void run(int item) {
    const ItemAction action = run_item_action(items_, item, platform_, directory_);
    switch (action.kind) {
      case ItemAction::Kind::nothing: break;
      case ItemAction::Kind::close: hide(); break;
      case ItemAction::Kind::message: error_box(action.message); break;
      case ItemAction::Kind::start:
        if (const std::optional<Message> failure = start_program(action.start)) error_box(*failure);
        break;
    }
  }

  void draw_caption(int n) const {
    const Item& item = items_[n - 1];
    use(n == highlight_.item() ? bold_font : normal_font);
    fl_color(FL_BLACK);
    fl_draw(std::string(item.caption).c_str(), item.rectangle.left, item.rectangle.top, caption_box_width,
            caption_box_height, FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP, nullptr, 0);
  }

  void draw_description(int n) const {
    use(bold_font);
    fl_color(FL_BLACK);
    fl_draw(std::string(items_[n - 1].description).c_str(), description_left, row_top(n), description_width,
            row_height, FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_CLIP, nullptr, 0);
  }

  void draw_notice() const {
    use(small_bold_font);
    fl_color(FL_BLACK);
    fl_draw(std::string(message_text(Message::notice)).c_str(), notice_left, notice_top_,
            splash_width - notice_left, splash_height - notice_top_, FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE,
            nullptr, 0);
  }

  Picture splash_pixels_;
  Picture marker_pixels_;
  Fl_RGB_Image splash_;
  Fl_RGB_Image marker_;
  Platform platform_;
  ItemTable items_;
  int notice_top_;
  std::optional<std::string> directory_;
  Highlight highlight_;
};

TextSize text_size(std::string_view text, const Font& font) {
  use(font);
  int width = 0, height = 0;
  fl_measure(std::string(text).c_str(), width, height, 0);
  return {width, height};
}

}  // namespace

int launcher_main() {
  collect_children();
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    const char* name = std::getenv("DISPLAY");
    std::fprintf(stderr, "install: cannot open the X display \"%s\": the launcher needs a running X server\n",
                 name ? name : "");
    return 1;
  }
  fl_open_display(display);
  Fl::visual(FL_RGB);

  std::optional<Picture> splash = make_splash();
  if (!splash) {
    std::fprintf(stderr, "install: cannot make the launcher's pictures on this display\n");
    return 1;
  }

  ProcessorSources sources = machine_sources();
  sources.ask = ask_processor;
  ItemTable items = shipped_items();
  const std::optional<Platform> platform = detect_platform(sources, items);
  if (!platform) {
    error_box(Message::unknown_architecture);
    return 1;
  }
  const int notice_top = measure_items(
      items, [](std::string_view caption) { return text_size(caption, normal_font); },
      text_size(message_text(Message::notice), small_bold_font), splash_height);

  LauncherWindow window(std::move(*splash), marker_picture(), *platform, items, notice_top);
  Picture icon = icon_picture();
  Fl_RGB_Image icon_image(icon.data(), icon.width(), icon.height());
  window.icon(&icon_image);
  if (const std::optional<Position> position = fit_window(window.w(), window.h(), Fl::w(), Fl::h()))
    window.position(position->x, position->y);
  window.show();
  return Fl::run();
}

}  // namespace kestrune::launcher
