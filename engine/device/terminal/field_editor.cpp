#include "device/terminal/field_editor.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "conv/codes/conversion.h"
#include "conv/numbers/format.h"
#include "device/console.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "device/terminal/cursor.h"
#include "device/terminfo.h"
#include "nls/map.h"
#include "nls/maps/map_stream.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "nls/text.h"
#include "os/terminal.h"
#include "platform/terminal/console.h"

namespace kestrune {
namespace {

// Capabilities of the standard order and the engine's own slots used here.
namespace fcap {
inline constexpr int bell = 1, clr_eol = 6, delete_character = 21, enter_insert = 31, enter_underline = 36,
                     exit_attributes = 39, exit_insert = 42, exit_underline = 44, insert_character = 52,
                     parm_left = 111, parm_right = 112;
inline constexpr int move_insert_mode = 13, move_standout_mode = 14;  // booleans
inline constexpr int magic_cookie = 4;                                // number
inline constexpr int left_one = 290, field_start = 292, field_end = 293, insert_one = 329;
}  // namespace fcap

constexpr int longest = 2048;
constexpr int missing_cost = 99;
constexpr unsigned char esc = 27;

// The process's terminal.
class ConsoleTerminal final : public FieldTerminal {
 public:
  int get(int timeout_seconds) override {
    if (!back_.empty()) {
      const int b = back_.back();
      back_.pop_back();
      return b;
    }
    for (;;) {
      const os::ByteRead r =
          os::read_byte(console.input_fd, timeout_seconds > 0 ? timeout_seconds * 1000 : -1);
      if (r.outcome == os::ReadOutcome::byte) return r.byte;
      if (r.outcome == os::ReadOutcome::interrupted) continue;
      return -1;
    }
  }
  bool pending() override { return !back_.empty() || os::input_waiting(console.input_fd); }
  void unget(unsigned char byte) override { back_.push_back(byte); }
  void capability(STR bytes) override { tputs_padded(bytes, *Pctrl[0].stream, output_switches.speed_code); }
  void text(STR bytes) override { Pctrl[0].stream->write(bytes); }
  void flush() override { Pctrl[0].stream->flush(); }
  bool screen() override { return terminal_settings.engine_mode && terminal_settings.have_line; }

 private:
  std::vector<unsigned char> back_;
};

ConsoleTerminal console_terminal;
FieldTerminal* field_terminal = &console_terminal;

FieldTerminal& io() { return *field_terminal; }

// Text between the engine's form and the terminal's, through `map`. Every byte is mapped, delimiters too: in
// a single-byte character set their codes are letters.
std::string map_text(STR internal, const nls_map* map) {
  std::string out;
  (void)NLSSTRmap(internal, map, map_mode::every_byte, out);
  return out;
}

// The terminal's maps while NLS is on. A map whose characters may take several bytes or columns
// leaves the field to INPUT at its place; any other lets the editor hold the terminal's bytes,
// one a character and a column.
struct TerminalMaps {
  const nls_map* output = nullptr;
  const nls_map* input = nullptr;
  bool wide = false;
};

TerminalMaps terminal_maps() {
  TerminalMaps m;
  if (!NLSon) return m;
  m.output = terminal_output_map();
  if (!m.output) return m;
  m.input = terminal_input_map();
  m.wide = (m.output->flags & (map_flag::multi_byte_output | map_flag::wide_characters)) != 0;
  return m;
}

// The keys as a stream of bytes for the character reader.
class KeyBytes final : public ByteStream {
 public:
  int timeout = 0;
  int get() override { return io().get(timeout); }
};

// A format read as the field editor reads it.
struct FieldFormat {
  bool valid = true;
  bool numeric = false;
  bool conversion = false;
  int width = 0;
  std::string mask;  // input positions have the top bit set
};

bool is_justification(char c) {
  const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u == 'L' || u == 'R' || u == 'T';
}

// Reads the template from `from`: "#", "%" and "*" are input positions, each optionally
// repeated by a count; "\" makes the next character a literal. The mask is bounded.
std::string read_template(STR f, std::size_t from) {
  std::string mask;
  std::size_t i = from;
  bool parenthesised = i < f.size() && f[i] == '(';
  if (parenthesised) ++i;
  while (i < f.size() && mask.size() < static_cast<std::size_t>(longest)) {
    char c = f[i++];
    if (parenthesised && c == ')' && i == f.size()) break;
    if (c == '\\' && i < f.size()) {
      mask += f[i++];
      continue;
    }
    const unsigned char position = c == '#' ? 255 : c == '%' ? 254 : c == '*' ? 253 : 0;
    if (!position) {
      mask += c;
      continue;
    }
    int count = 0;
    while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])) && count < longest)
      count = count * 10 + (f[i++] - '0');
    count = std::clamp(count, 1, longest - static_cast<int>(mask.size()));
    mask.append(static_cast<std::size_t>(count), static_cast<char>(position));
  }
  return mask;
}

FieldFormat parse_format(STR f) {
  FieldFormat r;
  if (f.empty()) return r;
  if (f[0] == 'D' || f[0] == 'd') {
    r.conversion = true;
    return r;
  }
  std::size_t i = 0;
  bool masked_decimal = false;
  if (f[i] == 'M' || f[i] == 'm') masked_decimal = true, ++i;
  int width = 0;
  while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])) && width < longest)
    width = width * 10 + (f[i++] - '0');
  // A justification letter, or one fill character (a quoted one too) before one.
  bool justified = false;
  if (i < f.size() && is_justification(f[i])) {
    ++i, justified = true;
  } else if (i + 2 < f.size() + 1 && (f[i] == '"' || f[i] == '\'') && i + 2 < f.size() && f[i + 2] == f[i] &&
             i + 3 < f.size() && is_justification(f[i + 3])) {
    i += 4, justified = true;
  } else if (i + 1 < f.size() && is_justification(f[i + 1])) {
    i += 2, justified = true;
  } else if (i + 1 == f.size() && i > 0) {
    ++i, justified = true;
  }
  if (!justified) {
    r.width = 0;
    r.mask = read_template(f, 0);
    return r;
  }
  r.width = width;
  bool numeric = masked_decimal;
  if (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) {
    numeric = true, ++i;
    if (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) ++i;
  }
  bool indicator = false;
  while (i < f.size()) {
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(f[i])));
    if (u == '$' || u == ',' || u == 'T' || u == 'Z') {
      numeric = true, ++i;
    } else if (std::string_view("BCDEMN").find(u) != std::string_view::npos) {
      if (indicator)
        return FieldFormat{.valid = false, .numeric = false, .conversion = false, .width = 0, .mask = {}};
      indicator = numeric = true, ++i;
    } else {
      break;
    }
  }
  r.numeric = numeric;
  if (i < f.size()) r.mask = read_template(f, i);
  return r;
}

bool input_position(char c) { return static_cast<unsigned char>(c) >= 253; }

class FieldEditor {
 public:
  FieldEditor(const FieldRequest& request, int exit_code) : rq_(request) { result_.exit_code = exit_code; }

  FieldResult run();

 private:
  enum class Step { go_on, accept, trapped, exit };

  const TerminalDescription& t() const { return *Terminfo; }
  STR cap(int slot) const { return t().string(slot); }
  bool boolean(int slot) const { return t().booleans[static_cast<std::size_t>(slot)]; }

  bool template_mode() const { return !mask_.empty(); }
  bool scrolling() const { return rq_.scroll_maximum > 0; }
  int length() const { return static_cast<int>(text_.size()); }

  void put_cap(STR bytes) {
    if (bytes.empty()) return;
    io().capability(bytes);
    out_known_ = false;
  }
  void put_text(STR bytes) {
    io().text(bytes);
    out_col_ += static_cast<int>(bytes.size());
    // At the right margin the terminal may hold the cursor or wrap it: the place is unknown.
    if (out_col_ >= term.width) out_known_ = false;
  }
  void bell() { cap(fcap::bell).empty() ? io().text("\a") : io().capability(cap(fcap::bell)); }

  void address(int col, int row) {
    io().capability(expand_cursor(col, row));
    out_col_ = col, out_row_ = row, out_known_ = true;
  }

  // The screen place of mask or text index `index`.
  std::pair<int, int> place(int index) const {
    if (scrolling()) return {column_ + std::min(index - scroll_first_, width_), row_};
    const int end = template_mode() ? static_cast<int>(mask_.size()) : maximum_;
    if (index >= end && end > 0) {
      const int last = end - 1;
      return {column_ + last % width_ + 1, row_ + last / width_};
    }
    return {column_ + index % width_, row_ + index / width_};
  }

  int screen_index() const { return template_mode() ? mask_cursor_ : cursor_; }

  void move_to(int col, int row);
  void move_cursor() {
    const auto [col, row] = place(screen_index());
    move_to(col, row);
  }

  int mask_of(int text_index) const {
    int n = 0;
    for (int m = 0; m < static_cast<int>(mask_.size()); ++m)
      if (input_position(mask_[m]) && n++ == text_index) return m;
    return static_cast<int>(mask_.size());
  }
  void sync_mask() {
    if (template_mode()) mask_cursor_ = mask_of(cursor_);
  }

  void show_all();
  void redraw_from(int index, int extra_blanks);
  void show_scroll_window(bool first = false);
  bool scroll_to_cursor();
  std::optional<std::string> read_plain_line();
  int get_key();
  Step control_key(unsigned char first);
  const KeyBinding* sequence_binding(int code, int offset, std::string& extra);
  Step unmatched_key(unsigned char first, const std::string& bytes);
  Step bound_key(const KeyBinding& taken, unsigned char first, const std::string& bytes);
  Step act(int action);
  Step printable(unsigned char c);
  bool check(std::string& accepted, std::string& message);
  void bottom_message(std::string text);
  void leave_modes();
  void merge_packed_table();
  void set_up_nls();
  bool set_up_field();
  void show_prompt();
  void edit_on_screen();
  void single_key_text();
  void close_screen(STR accepted);
  FieldResult finish(std::string accepted, int cursor);
  FieldResult run_wide();

  // What a trap gives back: the value the field had, a conversion field's as the caller gave it.
  std::string trapped_value() const {
    return format_.conversion ? std::string(rq_.value) : original_internal_;
  }

  // The text as the engine holds it: mapped back from the terminal's bytes.
  std::string internal_text() const {
    if (!mapped_ || plain_line_) return text_;
    if (text_ == original_) return original_internal_;
    return map_text(text_, maps_.input);
  }
  // Characters of the text, which the maximum counts.
  int characters() const {
    return NLSon && (!mapped_ || plain_line_) ? static_cast<int>(NLSSTRlen(text_)) : length();
  }
  std::string shown(STR internal) const {
    return maps_.output ? map_text(internal, maps_.output) : std::string(internal);
  }

  const FieldRequest& rq_;
  FieldResult result_;
  std::string text_;
  std::string original_;
  std::string mask_;
  FieldFormat format_;
  int column_ = 0, row_ = 0, width_ = 1, maximum_ = longest;
  int cursor_ = 0, mask_cursor_ = 0, scroll_first_ = 0;
  bool maximum_set_ = false;  // by the caller, the template or the scroll maximum
  int out_col_ = 0, out_row_ = 0;
  bool out_known_ = false;
  bool first_key_ = true, insert_ = false, underline_ = false, field_start_ = false, moved_ = false;
  bool message_shown_ = false;
  int timeout_ = 0;
  int prompt_column_ = -1;
  bool key_mode_ = false;
  std::vector<KeyBinding> merged_;
  // National-language mode.
  TerminalMaps maps_;
  bool mapped_ = false;      // the text is held in the terminal's bytes
  bool plain_line_ = false;  // the text was read as a plain line, in the engine's form
  std::string original_internal_;
  std::string prompt_;  // the prompt character as the terminal shows it
  int prompt_width_ = 0;
  KeyBytes key_bytes_;
};

void FieldEditor::move_to(int col, int row) {
  const bool leave_insert = insert_ && !boolean(fcap::move_insert_mode) && !cap(fcap::exit_insert).empty();
  const bool leave_underline =
      underline_ && !boolean(fcap::move_standout_mode) && t().numbers[fcap::magic_cookie] <= 0;
  if (out_known_ && out_col_ == col && out_row_ == row) return;
  if (leave_insert) io().capability(cap(fcap::exit_insert));
  if (leave_underline) io().capability(cap(fcap::exit_underline));
  auto cost = [](STR s) { return s.empty() ? missing_cost : static_cast<int>(s.size()); };
  const std::string addressed = expand_cursor(col, row);
  const int address_cost = addressed.empty() ? missing_cost : static_cast<int>(addressed.size());
  std::string best = addressed;
  if (out_known_ && out_row_ == row) {
    const int n = std::abs(col - out_col_);
    const long p[] = {n};
    const long c[] = {col};
    const std::string hpa =
        t().has(cap::column_address) ? terminfo_expand(cap(cap::column_address), c) : std::string();
    const int horizontal = std::min(cost(hpa), address_cost);
    const std::string& far = cost(hpa) < address_cost ? hpa : addressed;
    auto repeated = [n](STR s) {
      std::string r;
      for (int i = 0; i < n; ++i) r += s;
      return r;
    };
    if (col > out_col_) {
      const std::string parm =
          t().has(fcap::parm_right) ? terminfo_expand(cap(fcap::parm_right), p) : std::string();
      const int steps = t().has(cap::cursor_right) ? n * cost(cap(cap::cursor_right)) : missing_cost * n;
      if (cost(parm) < steps && cost(parm) < horizontal)
        best = parm;
      else if (steps < horizontal)
        best = repeated(cap(cap::cursor_right));
      else
        best = far;
    } else {
      const std::string parm =
          t().has(fcap::parm_left) ? terminfo_expand(cap(fcap::parm_left), p) : std::string();
      const int ones = t().has(fcap::left_one) ? n * cost(cap(fcap::left_one)) : missing_cost * n;
      const int steps = t().has(cap::cursor_left) ? n * cost(cap(cap::cursor_left)) : missing_cost * n;
      if (ones < cost(parm) && ones < steps && ones < horizontal)
        best = repeated(cap(fcap::left_one));
      else if (cost(parm) <= steps && cost(parm) < horizontal)
        best = parm;
      else if (steps < horizontal)
        best = repeated(cap(cap::cursor_left));
      else
        best = far;
    }
  }
  io().capability(best);
  out_col_ = col, out_row_ = row, out_known_ = true;
  if (leave_underline) io().capability(cap(fcap::enter_underline));
  if (leave_insert) io().capability(cap(fcap::enter_insert));
}

// The field shown from its first position: the template with the text in its input positions,
// or the text wrapped at the width, padded when underlined.
void FieldEditor::show_all() {
  address(column_, row_);
  if (underline_) {
    io().capability(cap(fcap::enter_underline));
    address(column_, row_);
  }
  if (scrolling()) {
    show_scroll_window(true);
    return;
  }
  int cells = template_mode() ? static_cast<int>(mask_.size()) : length();
  if (underline_ && !template_mode()) cells = std::max(1, (cells + width_ - 1) / width_) * width_;
  int n = 0;
  for (int i = 0; i < cells; ++i) {
    if (i > 0 && i % width_ == 0) {
      address(column_, row_ + i / width_);
      if (underline_) io().capability(cap(fcap::enter_underline));
    }
    char c = ' ';
    if (template_mode()) {
      if (!input_position(mask_[i]))
        c = mask_[i];
      else if (n < length())
        c = text_[n++];
    } else if (i < length()) {
      c = text_[i];
    }
    put_text(std::string_view(&c, 1));
  }
}

// Moves the window of a scrolling field so that it holds the cursor; true when it moved.
bool FieldEditor::scroll_to_cursor() {
  const int before = scroll_first_;
  if (cursor_ < scroll_first_) scroll_first_ = cursor_;
  if (cursor_ > scroll_first_ + width_) scroll_first_ = cursor_ - width_;
  return scroll_first_ != before;
}

void FieldEditor::show_scroll_window(bool first) {
  scroll_to_cursor();
  move_to(column_, row_);
  const bool blank = first && !(rq_.flags & field_flag::keep_scrolled_value);
  std::string window;
  for (int i = 0; i < width_; ++i) {
    const int k = scroll_first_ + i;
    window += k < length() && !blank ? text_[k] : ' ';
  }
  put_text(window);
}

// Rewrites the field from text index `index` to the end of the text, then `extra_blanks`
// blanks where characters were removed.
void FieldEditor::redraw_from(int index, int extra_blanks) {
  if (scrolling()) {
    show_scroll_window();
    return;
  }
  const bool terminal_inserting = insert_ && !cap(fcap::exit_insert).empty();
  if (terminal_inserting) io().capability(cap(fcap::exit_insert));
  const int total = length() + extra_blanks;
  for (int i = index; i < total; ++i) {
    const int screen = template_mode() ? mask_of(i) : i;
    if (template_mode() && screen >= static_cast<int>(mask_.size())) break;
    const auto [col, row] = place(screen);
    if (!(out_known_ && out_col_ == col && out_row_ == row)) move_to(col, row);
    const char c = i < length() ? text_[i] : ' ';
    put_text(std::string_view(&c, 1));
  }
  if (terminal_inserting) io().capability(cap(fcap::enter_insert));
}

void FieldEditor::bottom_message(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (insert_) io().capability(cap(fcap::exit_insert));
  if (underline_) io().capability(cap(fcap::exit_underline));
  address(0, term.length - 1);
  put_text(shown(text));
  put_cap(cap(fcap::clr_eol));
  message_shown_ = true;
  out_known_ = false;
}

void FieldEditor::leave_modes() {
  if (insert_) io().capability(cap(fcap::exit_insert));
  if (field_start_) io().capability(cap(fcap::field_end));
  if (underline_) io().capability(cap(fcap::exit_underline));
  insert_ = field_start_ = false;
  underline_ = false;
}

// One key's byte, with the inactivity limit; the end of input ends the session. With NLS a key
// is a character read through the terminal's input map and shown through its output map; one
// that the terminal shows in more than one byte does not fit the field.
int FieldEditor::get_key() {
  auto ended = [this] {
    leave_modes();
    io().flush();
    fatal(msg::field_input_ended);
  };
  for (;;) {
    io().flush();
    if (!NLSon) {
      const int b = io().get(timeout_);
      if (b < 0) ended();
      std::string c(1, static_cast<char>(b));
      if (terminal_settings.invert_case) input_invert_case(c);
      return static_cast<unsigned char>(c[0]);
    }
    key_bytes_.timeout = timeout_;
    const MappedCharacter mc = NLSgetc_mapped(key_bytes_, maps_.input);
    if (mc.status == -1) ended();
    std::string c(mc.text);
    if (terminal_settings.invert_case) input_invert_case(c);
    const std::string key = maps_.output ? map_text(c, maps_.output) : c;
    if (key.size() == 1) return static_cast<unsigned char>(key[0]);
    bell();
  }
}

// A line of DATA or of standard input, in the engine's form, bounded to whole characters.
std::optional<std::string> FieldEditor::read_plain_line() {
  std::string line;
  auto keep = [&line](STR c) {
    if (line.size() + c.size() <= static_cast<std::size_t>(longest)) line += c;
  };
  if (Data_stack.pending && !Data_stack.bytes.empty()) {
    while (!Data_stack.bytes.empty()) {
      const auto lead = static_cast<unsigned char>(Data_stack.bytes.front());
      const std::size_t n =
          NLSon ? std::min<std::size_t>(char_length(lead), Data_stack.bytes.size()) : std::size_t{1};
      std::string c(Data_stack.bytes.begin(), Data_stack.bytes.begin() + static_cast<long>(n));
      Data_stack.bytes.erase(Data_stack.bytes.begin(), Data_stack.bytes.begin() + static_cast<long>(n));
      if (Data_stack.handover_count > 0)
        Data_stack.handover_count = std::max(0L, Data_stack.handover_count - static_cast<long>(n));
      if (c == "\n") break;
      keep(c);
    }
    if (Data_stack.bytes.empty()) DATAclear();
    return line;
  }
  for (;;) {
    std::string c;
    if (NLSon) {
      key_bytes_.timeout = timeout_;
      const MappedCharacter mc = NLSgetc_mapped(key_bytes_, maps_.input);
      if (mc.status != -1) c = mc.text;
    } else if (const int b = io().get(timeout_); b >= 0) {
      c = std::string(1, static_cast<char>(b));
    }
    if (c.empty()) {
      if (line.empty()) fatal(msg::field_input_ended);
      return line;
    }
    if (c == "\n" || c == "\r") return line;
    keep(c);
  }
}

FieldEditor::Step FieldEditor::act(int action) {
  static constexpr int key_mode_codes[] = {0, 0, 4, 1, 3, 0, 5, 19, 23, 83, 84, 51, 24, 21, 14};
  if (key_mode_) {
    result_.exit_code = action >= 0 && action <= 14 ? key_mode_codes[action] : -1;
    return Step::exit;
  }
  const int before = cursor_;
  auto left = [&] {
    if (cursor_ == 0) return false;
    --cursor_;
    return true;
  };
  switch (action) {
    case 2: left(); break;
    case 3: return Step::accept;
    case 4:
      if (left()) {
        text_.erase(static_cast<std::size_t>(cursor_), 1);
        sync_mask();
        redraw_from(cursor_, 1);
      }
      break;
    case 6:
      if (cursor_ < length()) ++cursor_;
      break;
    case 7:
      if (length() >= maximum_) {
        bell();
        break;
      }
      text_.insert(static_cast<std::size_t>(cursor_), 1, ' ');
      redraw_from(cursor_, 0);
      break;
    case 8:
      if (cursor_ < length()) {
        text_.erase(static_cast<std::size_t>(cursor_), 1);
        redraw_from(cursor_, 1);
      }
      break;
    case 9:
      if (!insert_) put_cap(cap(fcap::enter_insert));
      insert_ = true;
      break;
    case 10:
      if (insert_) put_cap(cap(fcap::exit_insert));
      insert_ = false;
      break;
    case 11: {
      const int removed = length() - cursor_;
      text_.resize(static_cast<std::size_t>(cursor_));
      redraw_from(cursor_, removed);
      break;
    }
    case 12: {
      const int removed = length();
      text_.clear();
      cursor_ = 0;
      redraw_from(0, removed);
      break;
    }
    case 13:
      put_cap(cap(insert_ ? fcap::exit_insert : fcap::enter_insert));
      insert_ = !insert_;
      break;
    case 14: bell(); break;
    default: bell(); break;
  }
  first_key_ = false;
  if (cursor_ != before) moved_ = true;
  sync_mask();
  return Step::go_on;
}

// The binding of the longest sequence that begins with `code` (looked up under `offset`) of
// which the further bytes have come already. The bytes it takes beyond the first are appended to
// `extra`; those read but not taken are given back. Nothing, every byte read given back, when no
// sequence is bound.
const KeyBinding* FieldEditor::sequence_binding(int code, int offset, std::string& extra) {
  int n = 1;
  const KeyBinding* candidate = nullptr;
  std::size_t candidate_bytes = 0;
  for (;;) {
    bool prefix = false;
    const KeyBinding* full = nullptr;
    const long step = 1L << (8 * n);
    for (const KeyBinding& e : merged_) {
      if (e.key == code)
        full = &e;
      else if (e.key > code && (e.key - code) % step == 0)
        prefix = true;
    }
    if (full && offset == 0 && !prefix) return full;
    if (full) candidate = full, candidate_bytes = extra.size();
    if (!prefix || n >= 4 || !io().pending()) break;
    const int b = io().get(timeout_);
    if (b < 0) break;
    if (b == esc) {
      io().unget(static_cast<unsigned char>(b));
      break;
    }
    extra += static_cast<char>(b);
    code += b << (8 * n);
    ++n;
  }
  const std::size_t kept = candidate ? candidate_bytes : 0;
  for (std::size_t i = extra.size(); i > kept; --i) io().unget(static_cast<unsigned char>(extra[i - 1]));
  extra.resize(kept);
  return candidate;
}

// A key that nothing is bound to: in key mode it ends the input with its bytes, else it rings.
FieldEditor::Step FieldEditor::unmatched_key(unsigned char first, const std::string& bytes) {
  if (key_mode_) {
    result_.text = bytes;
    if (first == esc || first < 32) result_.exit_code = -1;
    return Step::exit;
  }
  bell();
  return Step::go_on;
}

// What a key bound to a trap, an exit or an edit does.
FieldEditor::Step FieldEditor::bound_key(const KeyBinding& taken, unsigned char first,
                                         const std::string& bytes) {
  const auto kind = static_cast<KeyKind>(taken.kind);
  if (kind == KeyKind::trap) {
    result_.exit_code = taken.argument;
    if (key_mode_) return result_.text = bytes, Step::exit;
    text_ = original_;
    result_.trapped = true;
    return Step::trapped;
  }
  if (kind == KeyKind::exit) {
    result_.exit_code = taken.argument;
    if (key_mode_) result_.text = bytes;
    return Step::exit;
  }
  if (kind == KeyKind::edit) {
    if (key_mode_) result_.text = bytes;
    return act(taken.argument);
  }
  return unmatched_key(first, bytes);
}

// Looks a control key up in the table: lead bytes, sequences that arrive together, and the
// short and long offsets under which a key not found is tried again.
FieldEditor::Step FieldEditor::control_key(unsigned char first) {
  int offset = 0;
  int base = first;
  std::string bytes(1, static_cast<char>(first));
  int tried_from = -1;
  for (int retries = 0;; ++retries) {
    std::string extra;
    const KeyBinding* taken = sequence_binding(base + offset, offset, extra);
    if (taken) {
      bytes += extra;
      const bool lead = static_cast<KeyKind>(taken->kind) == KeyKind::edit &&
                        (taken->argument == 1 || taken->argument == 5);
      if (!lead) return bound_key(*taken, first, bytes);
      // A lead: the next key, when it has come with this one, is looked up under its offset.
      if (!io().pending()) return unmatched_key(first, bytes);
      const int b = io().get(timeout_);
      if (b == esc) {
        io().unget(esc);
        return unmatched_key(first, bytes);
      }
      bytes += static_cast<char>(b);
      base = b;
      offset = taken->argument == 1 ? 160 : 32;
      retries = -1;
      tried_from = -1;
      continue;
    }
    // A code not found is tried under the other offset: c, c + 32, c + 160 for a plain key.
    const int next = offset == 32 ? 160 : 32;
    if (retries >= 2 || next == tried_from) return unmatched_key(first, bytes);
    if (retries == 0) tried_from = offset;
    offset = next;
  }
}

FieldEditor::Step FieldEditor::printable(unsigned char c) {
  if (key_mode_) {
    result_.text = std::string(1, static_cast<char>(c));
    result_.exit_code = 0;
    return Step::exit;
  }
  if (first_key_) {
    first_key_ = false;
    const int removed = length();
    text_.clear();
    cursor_ = 0;
    sync_mask();
    if (removed) redraw_from(0, removed);
  }
  const int limit = scrolling() ? length() : cursor_;
  if (limit >= maximum_ || (insert_ && length() >= maximum_)) {
    bell();
    return Step::go_on;
  }
  if (insert_ || cursor_ >= length())
    text_.insert(static_cast<std::size_t>(cursor_), 1, static_cast<char>(c));
  else
    text_[static_cast<std::size_t>(cursor_)] = static_cast<char>(c);
  const int at = cursor_;
  move_cursor();
  ++cursor_;
  moved_ = true;
  redraw_from(at, 0);
  sync_mask();
  return Step::go_on;
}

// The checks of an accepted text in the engine's form, which a conversion replaces; false with
// the message to show when editing must go on. The maximum counts characters.
bool FieldEditor::check(std::string& accepted, std::string& message) {
  if (accepted.empty()) return true;
  if (format_.numeric && !numform(accepted)) {
    message = zegetmsg(msg::field_not_number.number);
    return false;
  }
  const int count = NLSon ? static_cast<int>(NLSSTRlen(accepted)) : static_cast<int>(accepted.size());
  if (format_.conversion) {
    std::string out;
    if (iconv(accepted, rq_.format, out) == ConvStatus::bad_data) {
      message = zegetmsg(msg::field_conversion_failed.number);
      return false;
    }
    accepted = out;
  }
  if (count > maximum_) {
    message = zegetmsg(msg::field_too_long.number);
    return false;
  }
  return true;
}

// The packed table of the call: an entry of the global table with the same key and argument
// takes the packed entry's kind (and keeps it); any other packed entry counts for this call only.
void FieldEditor::merge_packed_table() {
  merged_ = Key_control.entries;
  if (!rq_.packed) return;
  const auto globals = static_cast<long>(Key_control.entries.size());
  for (const KeyBinding& p : rq_.packed->entries) {
    auto same = std::find_if(merged_.begin(), merged_.begin() + globals,
                             [&](const KeyBinding& g) { return g.key == p.key && g.argument == p.argument; });
    if (same != merged_.begin() + globals) {
      same->kind = p.kind;
      Key_control.entries[static_cast<std::size_t>(same - merged_.begin())].kind = p.kind;
    } else if (merged_.size() < Key_control.capacity) {
      merged_.push_back(p);
    }
  }
}

// With NLS, the terminal's maps and the prompt as the terminal shows it.
void FieldEditor::set_up_nls() {
  maps_ = terminal_maps();
  mapped_ = maps_.output && (key_mode_ || !maps_.wide);
  if (rq_.prompt <= 32) return;
  if (!NLSon) {
    if (rq_.prompt < 256) prompt_ = std::string(1, static_cast<char>(rq_.prompt)), prompt_width_ = 1;
    return;
  }
  char utf[4];
  const STR character(utf, static_cast<std::size_t>(NLSuc2utf(rq_.prompt, utf)));
  prompt_ = shown(character);
  prompt_width_ = static_cast<int>(NLSDISlen(character, maps_.output));
}

// The value and the format read into the field: its text, mask, width and maximum. False for a
// format that cannot be used.
bool FieldEditor::set_up_field() {
  if (rq_.statement == FieldStatement::editinput && result_.exit_code > 0) cursor_ = result_.exit_code - 1;
  column_ = std::max(0, rq_.column);
  row_ = std::max(0, rq_.row);
  const int caller_maximum = rq_.maximum > 0 ? std::min(rq_.maximum, longest) : 0;
  if (!key_mode_) {
    if (!rq_.format.empty() && (rq_.format[0] == 'D' || rq_.format[0] == 'd')) {
      format_.conversion = true;
      original_internal_ = oconv(rq_.value, rq_.format).text;
    } else {
      format_ = parse_format(mapped_ ? map_text(rq_.format, maps_.output) : std::string(rq_.format));
      if (!format_.valid) return false;
      original_internal_ = std::string(rq_.value);
      mask_ = format_.mask;
    }
    text_ = mapped_ ? map_text(original_internal_, maps_.output) : original_internal_;
    if (length() > longest) text_.resize(longest);
  }
  int maximum = caller_maximum;
  if (template_mode()) {
    const int positions =
        static_cast<int>(std::count_if(mask_.begin(), mask_.end(), [](char c) { return input_position(c); }));
    maximum = caller_maximum > 0 ? std::min(caller_maximum, positions) : positions;
  }
  maximum_set_ = maximum > 0 || scrolling();
  const int last_column = std::max(1, term.width);
  if (!template_mode() && format_.width == 0 && maximum == 0 && !scrolling())
    width_ = last_column - column_;
  else
    width_ = format_.width > 0 ? format_.width : template_mode() ? static_cast<int>(mask_.size()) : maximum;
  if (width_ < 1) width_ = 1;
  if (scrolling()) {
    maximum = std::min(rq_.scroll_maximum, longest);
    if (width_ > last_column - column_) width_ = std::max(1, last_column - column_);
  }
  maximum_ = maximum > 0 ? maximum : longest;
  const std::string whole = text_;
  if (length() > maximum_) text_.resize(static_cast<std::size_t>(maximum_));
  original_ = text_;
  if (text_ != whole) original_internal_ = mapped_ ? map_text(text_, maps_.input) : text_;
  cursor_ = std::clamp(cursor_, 0, length());
  if (template_mode() && cursor_ >= maximum_) cursor_ = std::max(0, maximum_ - 1);
  sync_mask();
  insert_ = rq_.flags & field_flag::insert_mode;
  return true;
}

// The prompt character before the field, never left of the screen's edge.
void FieldEditor::show_prompt() {
  int at = column_ - prompt_width_ - std::max(0, t().numbers[fcap::magic_cookie]);
  if (at < 0) column_ -= at, at = 0;
  address(at, row_);
  put_text(prompt_);
  prompt_column_ = at;
}

// The field shown with its attributes, and its keys read until one ends the input.
void FieldEditor::edit_on_screen() {
  underline_ = !key_mode_ && t().has(fcap::enter_underline) && t().has(fcap::exit_underline);
  if (!key_mode_) {
    if (!(rq_.flags & field_flag::keep_scrolled_value) && scrolling() && cursor_ > width_)
      scroll_first_ = cursor_ - width_;
    show_all();
    if (t().has(fcap::field_start)) {
      io().capability(cap(fcap::field_start));
      field_start_ = true;
    }
    if (insert_) put_cap(cap(fcap::enter_insert));
    move_cursor();
  }
  for (;;) {
    if ((rq_.flags & field_flag::accept_at_maximum) && !first_key_ && cursor_ >= maximum_) return;
    const auto c = static_cast<unsigned char>(get_key());
    const Step step = c < 32 || c == 127 ? control_key(c) : printable(c);
    if (step != Step::go_on) {
      if (step == Step::accept && !key_mode_) result_.exit_code = 0;
      return;
    }
    if (!key_mode_) {
      if (scrolling() && scroll_to_cursor()) show_scroll_window();
      move_cursor();
    }
  }
}

// A text of one character that the table binds as a null input or a trap.
void FieldEditor::single_key_text() {
  if (key_mode_ || length() != 1) return;
  const int bound = static_cast<unsigned char>(text_[0]) + 256;
  for (const KeyBinding& e : merged_) {
    if (e.key != bound) continue;
    if (e.kind == static_cast<int>(KeyKind::null_input)) {
      text_.clear();
    } else if (e.kind == static_cast<int>(KeyKind::trap)) {
      result_.exit_code = e.argument;
      text_ = original_;
      result_.trapped = true;
    }
    return;
  }
}

// After the value is taken: the attributes off, the message line and the prompt cleared, and
// the value shown once more as the format shows it (a template already shows its literals).
void FieldEditor::close_screen(STR accepted) {
  leave_modes();
  if (message_shown_) {
    address(0, term.length - 1);
    put_cap(cap(fcap::clr_eol));
    message_shown_ = false;
  }
  if (prompt_column_ >= 0) {
    address(prompt_column_, row_);
    put_text(std::string(static_cast<std::size_t>(prompt_width_), ' '));
  }
  if (scrolling())
    show_scroll_window();
  else if (!template_mode())
    input_display(column_, row_, accepted, rq_.format, 0, 0);
}

// What the statement gets back: the cursor's place with EDITINPUT's code, and an empty text
// from the @-positioned INPUT for a value taken untouched.
FieldResult FieldEditor::finish(std::string accepted, int cursor) {
  if (rq_.statement == FieldStatement::editinput && result_.exit_code >= 0) result_.exit_code += 256 * cursor;
  if (rq_.flags & field_flag::newline_after) io().text("\r\n");
  io().flush();
  result_.text = std::move(accepted);
  if ((rq_.statement == FieldStatement::atinput || rq_.statement == FieldStatement::inputret) && !moved_ &&
      cursor == 0 && !result_.trapped && result_.text.size() == original_internal_.size())
    result_.text.clear();
  return result_;
}

// A terminal whose characters may take several bytes or columns: the value is shown at the
// field and a line is read there by INPUT, counted in characters (or display columns); an empty
// line keeps the value. Such a field neither wraps nor scrolls, so it takes no more than its
// width. Without a terminal (DATA, a pipe) the line is read as it comes, and nothing is shown.
FieldResult FieldEditor::run_wide() {
  const bool screen = io().screen() && !(Data_stack.pending && !Data_stack.bytes.empty());
  if (width_ < maximum_ && !format_.numeric && !format_.conversion) {
    if (maximum_set_ && screen) bottom_message(zegetmsg(msg::field_cut_to_width.number, width_));
    maximum_ = width_;
  }
  const unsigned flags = input_flag::clear_field | input_flag::no_final_newline |
                         (rq_.statement == FieldStatement::atinputdp ? input_flag::display_width : 0u);
  std::string accepted;
  for (;;) {
    if (screen) {
      input_display(column_, row_, rq_.value, rq_.format, 0, 0);
      input_set_len(input_display_width);
      address(std::max(0, column_ - prompt_width_), row_);
      io().flush();
    }
    text_ = std::string(input(prompt_width_ > 0 ? rq_.prompt : 0, maximum_, flags));
    plain_line_ = true;
    if (text_.empty()) {
      text_ = original_internal_;
    } else {
      moved_ = true;
      cursor_ = characters();
    }
    single_key_text();
    accepted = result_.trapped ? trapped_value() : text_;
    std::string message;
    if (result_.trapped || check(accepted, message)) break;
    if (screen) bottom_message(message);
  }
  prompt_column_ = prompt_width_ > 0 ? std::max(0, column_ - prompt_width_) : -1;
  if (screen) close_screen(accepted);
  return finish(accepted, cursor_);
}

FieldResult FieldEditor::run() {
  timeout_ = input_settings.inactivity_seconds;
  key_mode_ = rq_.flags & field_flag::key_mode;
  merge_packed_table();
  set_up_nls();
  if (!set_up_field()) return result_;
  if (output_switches.exec_mode_flags & exec_mode::no_terminal_paging) fatal(msg::field_needs_terminal);
  if (maps_.wide && !key_mode_) return run_wide();
  if (input_settings.request_marker) {
    io().text("\x04");
    io().flush();
  }
  const bool screen = io().screen() && !(Data_stack.pending && !Data_stack.bytes.empty());
  if (screen && !key_mode_ && !prompt_.empty()) show_prompt();
  std::string accepted;
  for (;;) {
    if (!screen) {
      text_ = *read_plain_line();
      plain_line_ = true;
      cursor_ = length();
      moved_ = true;
    } else {
      edit_on_screen();
      if (key_mode_) {
        io().flush();
        if (mapped_) result_.text = map_text(result_.text, maps_.input);
        return result_;
      }
    }
    single_key_text();
    accepted = result_.trapped ? trapped_value() : internal_text();
    std::string message;
    if (result_.trapped || check(accepted, message)) break;
    if (!screen) continue;
    bottom_message(message);
    first_key_ = false;
  }
  if (screen) close_screen(accepted);
  return finish(accepted, cursor_);
}

}  // namespace

void set_field_terminal(FieldTerminal* terminal) { field_terminal = terminal ? terminal : &console_terminal; }

namespace {

bool line_editor_on() {
  return input_statement_settings.second == 3 && !input_pending(-1) && zent_isatty(console.input_fd);
}

// A field in a window of the line editor: the @-positioned INPUT starts in the job's insert mode,
// EDITINPUT in its own, at its starting position, and returns 256 x (position - 1) + the code.
FieldResult edit_in_window(const FieldRequest& rq, int exit_code) {
  const bool editinput = rq.statement == FieldStatement::editinput;
  unsigned flags = edit_flag::follow_echo | edit_flag::home_end;
  if (rq.flags & field_flag::newline_after) flags |= edit_flag::newline_at_end;
  if (rq.flags & field_flag::accept_at_maximum) flags |= edit_flag::end_when_full;
  const bool insert =
      editinput ? (rq.flags & field_flag::insert_mode) != 0 : input_statement_settings.first == 0;
  if (insert) flags |= edit_flag::insert_mode;
  if (rq.prompt != 0 && !output_switches.hush) {
    std::string prompt(1, static_cast<char>(rq.prompt));
    if (NLSon) {
      char utf[4];
      prompt.assign(utf, static_cast<std::size_t>(NLSuc2utf(rq.prompt, utf)));
    }
    io().capability(expand_cursor(std::max(0, rq.column - 1), rq.row));
    io().text(prompt);
  }
  FieldResult r;
  r.text = std::string(rq.value);
  int cursor = editinput && exit_code > 0 ? exit_code : 1;
  const int maximum = editinput && rq.scroll_maximum > 0 ? rq.scroll_maximum : rq.maximum;
  r.exit_code = line_edit(flags, std::max(0, rq.column), std::max(0, rq.row), rq.maximum, r.text, cursor,
                          maximum, editinput ? rq.exits : nullptr);
  if (editinput && r.exit_code >= 0) r.exit_code += 256 * (cursor - 1);
  return r;
}

// GETKEY while the line editor reads: a key or key sequence of its bindings, with the function
// it invokes (-1 for none).
FieldResult line_editor_key() {
  FieldResult r;
  r.text = std::string(line_edit_getkey(r.exit_code));
  return r;
}

}  // namespace

FieldResult input_line_edit(const FieldRequest& request, int exit_code) {
  if (line_editor_on())
    return request.statement == FieldStatement::getkey ? line_editor_key()
                                                       : edit_in_window(request, exit_code);
  FieldEditor editor(request, exit_code);
  return editor.run();
}

int input_display_width = 0;

void input_display(int column, int row, STR value, STR format, int left_pad, int right_pad) {
  if (output_switches.hush || output_switches.divert_only) return;
  std::string shown;
  if (!format.empty() && (format[0] == 'D' || format[0] == 'd'))
    shown = oconv(value, format).text;
  else if (!format.empty())
    shown = kestrune::format(value, format).text;
  else
    shown = std::string(value);
  const nls_map* map = NLSon ? terminal_output_map() : nullptr;
  const bool divert = output_switches.divert;
  const int col = std::max(0, column - left_pad);
  const std::string left(static_cast<std::size_t>(std::max(0, left_pad)), ' ');
  const std::string right(static_cast<std::size_t>(std::max(0, right_pad)), ' ');
  auto cursor_to = [&](int r) {
    const std::string at = expand_cursor(col, r);
    io().capability(at);
    if (divert) divert_write(at, 0);
  };
  auto write = [&](STR internal, STR external) {
    io().text(external);
    if (divert) divert_write(internal, 0);
  };
  input_display_width = 0;
  cursor_to(row);
  write(left, left);
  std::string run, run_shown;
  auto put_run = [&] {
    write(run, run_shown);
    run.clear();
    run_shown.clear();
  };
  for (std::size_t i = 0; i < shown.size();) {
    const auto lead = static_cast<unsigned char>(shown[i]);
    if (lead == 251) {
      put_run();
      write(right, right);
      cursor_to(++row);
      write(left, left);
      ++i;
      continue;
    }
    const std::size_t n = NLSon ? std::min<std::size_t>(char_length(lead), shown.size() - i) : 1;
    const STR character(shown.data() + i, n);
    run += character;
    run_shown += map ? map_text(character, map) : std::string(character);
    input_display_width += NLSon ? static_cast<int>(NLSDISlen(character, map)) : 1;
    i += n;
  }
  put_run();
  write(right, right);
  io().flush();
}

}  // namespace kestrune
