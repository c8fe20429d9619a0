#include "device/terminal/line_edit.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "device/console.h"
#include "device/input.h"
#include "device/keys.h"
#include "device/print_channel.h"
#include "device/terminal/cursor.h"
#include "device/terminfo.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "nls/text.h"
#include "os/terminal.h"

namespace kestrune {

namespace {

// Ctrl-D, the end of input in the engine's raw terminal mode.
constexpr std::string_view end_of_input_key = "\x04";

std::string read_one_key();
STR decode_key(std::string first, int& code);

constexpr int longest = 1024;
// The values of the job's word that remembers the mode of the line editor.
constexpr int insert_remembered = 0, overwrite_remembered = 5;
std::vector<std::string> cut_buffer;
std::string key_bytes;

std::vector<std::string> split_characters(STR text) {
  std::vector<std::string> chars;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n =
        NLSon ? std::min<std::size_t>(char_length(static_cast<unsigned char>(text[i])), text.size() - i) : 1;
    chars.emplace_back(text.substr(i, n));
    i += n;
  }
  return chars;
}

bool is_letter(const std::string& ch) {
  if (ch.size() > 1) return true;  // letters of other scripts
  return std::isalpha(static_cast<unsigned char>(ch[0])) != 0;
}

class Editor {
 public:
  Editor(unsigned flags, int column, int row, int width, std::string& text, int& cursor, int maximum)
      : flags_(flags), text_(text), cursor_(cursor) {
    chars_ = split_characters(text);
    insert_ = flags & edit_flag::insert_mode;
    display_ = !(flags & edit_flag::follow_echo) ||
               ((terminal_settings.echo & echo_bit::on) && !output_switches.hush);
    normal_ = std::string(cursor_string(-31));
    invisible_ = std::string(cursor_string(-32));
    maximum_ = maximum <= 0 ? longest : maximum;
    maximum_ = std::min(longest, std::max<int>(maximum_, static_cast<int>(chars_.size())));
    p_ = std::clamp(cursor, 1, length() + 1);
    if (column >= 0) {
      int w = width <= 0 ? maximum_ : width;
      if (column + w >= term.width) w = std::max(1, term.width - column - 1);
      window_ = Window{column, row, w, 1, std::string(cursor_string(column, row))};
    }
  }

  int run(const ExitSet* exits) {
    if (flags_ & edit_flag::cursor_sequences) out(normal_);
    show_start();
    int ended_by = 0;
    for (;;) {
      flush();
      int code = 0;
      std::string first = read_one_key();
      // Before the key trie, which may take Ctrl-D as the start of a longer sequence.
      if ((flags_ & edit_flag::end_of_input) && first == end_of_input_key && chars_.empty()) {
        ended_by = edit_ended_input;
        break;
      }
      const std::string key(decode_key(std::move(first), code));
      if (exits && exits->contains(code)) {
        ended_by = code;
        break;
      }
      if (code == 0 && (key == "\r" || key == "\n")) break;
      if (act(code, key)) break;
    }
    finish();
    return ended_by;
  }

 private:
  struct Window {
    int column, row, width, first;
    std::string position;
  };

  static STR cursor_string(int col, int row = 0) {
    static std::string copy;
    copy = expand_cursor(col, row);
    return copy;
  }

  int length() const { return static_cast<int>(chars_.size()); }
  int width_of(int i) const {  // 1-based
    if (!NLSon) return 1;
    return std::max(0, static_cast<int>(NLSDISlen(chars_[i - 1], terminal_output_map())));
  }
  int columns(int from, int to) const {  // characters from..to-1
    int n = 0;
    for (int i = from; i < to; ++i) n += width_of(i);
    return n;
  }
  void out(STR bytes) {
    if (display_) Pctrl[0].stream->write(bytes);
  }
  void flush() { Pctrl[0].stream->flush(); }
  void bell() { out("\a"); }
  void write_chars(int from, int to) {
    for (int i = from; i < to && i <= length(); ++i) out(display_form(chars_[i - 1]));
  }
  static std::string display_form(const std::string& ch) {
    const nls_map* map = terminal_output_map();
    if (!NLSon || !map) return ch;
    std::string mapped;
    NLSSTRmap(ch, map, 0, mapped);
    return mapped;
  }
  void back(int n) {
    if (n <= 0) return;
    out(invisible_);
    out(std::string(static_cast<std::size_t>(n), '\b'));
    out(normal_);
  }
  // Moves the inline cursor to character position `to`.
  void move_to(int to) {
    if (to < p_)
      back(columns(to, p_));
    else
      write_chars(p_, to);
    p_ = to;
  }

  // ---- the window
  bool in_window(int p) const { return p >= window_->first && p < window_->first + window_->width; }
  void scroll() {
    Window& w = *window_;
    const int t = w.width / 3;
    w.first = p_ < w.first + t ? std::max(p_ - t, 1) : std::max(p_ + t - w.width, 1);
    redraw();
  }
  void redraw() {
    Window& w = *window_;
    out(w.position);
    int used = 0, i = w.first;
    for (; i <= length() && i < w.first + w.width; ++i) {
      out(display_form(chars_[i - 1]));
      used += width_of(i);
    }
    if (used < w.width) out(std::string(static_cast<std::size_t>(w.width - used), ' '));
    place();
  }
  void place() { out(cursor_string(window_->column + columns(window_->first, p_), window_->row)); }
  void window_follow() { in_window(p_) ? redraw() : scroll(); }

  void show_start() {
    if (window_) {
      if (chars_.empty()) return place();
      if (length() > window_->width) return scroll();
      out(window_->position);
      out(std::string(static_cast<std::size_t>(window_->width), ' '));
      return redraw();
    }
    if (chars_.empty()) return;
    write_chars(1, length() + 1);
    back(columns(p_, length() + 1));
  }

  // Redisplays after a change at position `from`; the old text was `old_columns` wide from there.
  void changed_from(int from, int old_columns) {
    if (window_) return window_follow();
    const int now = columns(from, length() + 1);
    out(invisible_);
    write_chars(from, length() + 1);
    const int blanks = std::max(0, old_columns - now);
    out(std::string(static_cast<std::size_t>(blanks), ' '));
    out(std::string(static_cast<std::size_t>(now + blanks - columns(from, p_)), '\b'));
    out(normal_);
  }

  void insert_at_cursor(const std::string& ch, bool force_insert) {
    const bool inserting = insert_ || force_insert || p_ > length();
    if (inserting && length() >= maximum_) return bell();
    const int old = columns(p_, length() + 1);
    if (inserting)
      chars_.insert(chars_.begin() + (p_ - 1), ch);
    else
      chars_[p_ - 1] = ch;
    ++p_;
    if (window_) return in_window(p_) ? redraw() : scroll();
    if (inserting) return changed_from(p_ - 1, old);
    out(display_form(ch));
  }

  void delete_range(int from, int to, bool keep) {  // characters from..to-1
    if (keep) cut_buffer.assign(chars_.begin() + (from - 1), chars_.begin() + (to - 1));
    const int old = columns(from, length() + 1);
    chars_.erase(chars_.begin() + (from - 1), chars_.begin() + (to - 1));
    changed_from(from, old);
  }

  // Acts on one key, by the edit function the key table binds it to (0 for a key that is text);
  // true when the edit ends.
  bool act(int code, const std::string& key) {
    switch (code) {
      case 0: return type_text(key);
      case 3: erase_before(); break;
      case 4: left(); break;
      case 5: right(); break;
      case 12: home(); break;
      case 13: end(); break;
      case 14: word_right(); break;
      case 15: word_left(); break;
      case 19: insert_at_cursor(" ", true); break;
      case 21: toggle_insert(); break;
      case 23: delete_here(); break;
      case 24: delete_line(); break;
      case 35: paste(); break;
      case 51: delete_to_end(); break;
      case 56: transpose(); break;
      case 57: delete_word(); break;
      case 60: redisplay(); break;
      default: bell();
    }
    return false;
  }

  // A key that is text goes in at the cursor; the edit ends when it fills the line and the
  // caller asked for that.
  bool type_text(const std::string& key) {
    insert_at_cursor(key, false);
    return (flags_ & edit_flag::end_when_full) && length() >= maximum_;
  }

  void left() {
    if (p_ > 1) step(p_ - 1);
  }

  void right() {
    if (p_ <= length()) step(p_ + 1);
  }

  // To the start; without the home and end keys, to whichever end of the text is farther.
  void home() {
    if (chars_.empty()) return;
    if (flags_ & edit_flag::home_end)
      step(1);
    else
      step(p_ > (length() + 1) / 2 ? 1 : length() + 1);
  }

  void end() {
    if (flags_ & edit_flag::home_end)
      step(length() + 1);
    else
      bell();
  }

  // To the start of the next word.
  void word_right() {
    int q = p_;
    while (q <= length() && is_letter(chars_[q - 1])) ++q;
    while (q <= length() && !is_letter(chars_[q - 1])) ++q;
    step(q);
  }

  // To the start of this word, or of the one before.
  void word_left() {
    int q = p_ - 1;
    while (q >= 1 && !is_letter(chars_[q - 1])) --q;
    while (q >= 1 && is_letter(chars_[q - 1])) --q;
    step(std::max(q + 1, 1));
  }

  void toggle_insert() {
    // The job remembers the mode, so that the next INPUT starts in it.
    insert_ = !insert_;
    input_statement_settings.first = insert_ ? insert_remembered : overwrite_remembered;
  }

  void delete_here() {
    if (!chars_.empty() && p_ <= length()) delete_range(p_, p_ + 1, false);
  }

  // The whole text goes to the cut buffer.
  void delete_line() {
    if (chars_.empty()) return;
    if (!window_) move_to(1);
    p_ = 1;
    if (window_) window_->first = 1;
    delete_range(1, length() + 1, true);
  }

  // The cut buffer goes in at the cursor, when the line has room for it.
  void paste() {
    if (cut_buffer.empty()) return;
    if (length() + static_cast<int>(cut_buffer.size()) > maximum_) return bell();
    const int old = columns(p_, length() + 1);
    chars_.insert(chars_.begin() + (p_ - 1), cut_buffer.begin(), cut_buffer.end());
    const int from = p_;
    p_ += static_cast<int>(cut_buffer.size());
    changed_from(from, old);
  }

  void delete_to_end() {
    if (!chars_.empty() && p_ <= length()) delete_range(p_, length() + 1, true);
  }

  // The two characters before the cursor change places.
  void transpose() {
    if (length() < 2 || p_ < 3) return;
    const int at = p_ - 2;
    if (!window_) back(columns(at, p_));
    std::swap(chars_[at - 1], chars_[at]);
    if (window_)
      redraw();
    else
      write_chars(at, p_);
  }

  // From the cursor to the end of the next word, into the cut buffer.
  void delete_word() {
    if (chars_.empty() || p_ > length()) return;
    int q = p_ + 1;
    while (q <= length() && !is_letter(chars_[q - 1])) ++q;
    while (q <= length() && is_letter(chars_[q - 1])) ++q;
    delete_range(p_, std::min(q, length() + 1), true);
  }

  void redisplay() {
    if (chars_.empty()) return;
    if (window_) {
      length() > window_->width ? scroll() : redraw();
      return;
    }
    back(columns(1, p_));
    write_chars(1, length() + 1);
    p_ = length() + 1;
  }

  void step(int to) {
    if (window_) {
      p_ = to;
      return in_window(p_) ? place() : scroll();
    }
    move_to(to);
  }

  void erase_before() {
    if (p_ == 1) return;
    --p_;
    if (window_ && p_ < window_->first) {
      if (insert_ || p_ == length())
        chars_.erase(chars_.begin() + (p_ - 1));
      else
        chars_[p_ - 1] = " ";
      return scroll();
    }
    if (!window_) back(width_of(p_));
    if (!insert_ && p_ < length()) {
      const int w = width_of(p_);
      chars_[p_ - 1] = " ";
      if (window_) return redraw();
      out(std::string(static_cast<std::size_t>(w), ' '));
      back(w);
      return;
    }
    delete_range(p_, p_ + 1, false);
  }

  void finish() {
    cursor_ = p_;
    if (window_) {
      p_ = length() + 1;
      if (!in_window(p_))
        scroll();
      else
        place();
    } else {
      move_to(length() + 1);
    }
    text_.clear();
    for (const std::string& ch : chars_) text_ += ch;
    if (output_switches.divert) divert_write(text_, 0);
    if ((flags_ & edit_flag::newline_at_end) && display_) {
      if (!terminal_settings.translate_newline_output) out("\r");
      out("\n");
      if (output_switches.divert) divert_write("\n", 0);
    }
    if (flags_ & edit_flag::cursor_sequences) out(invisible_);
    flush();
  }

  unsigned flags_;
  std::string& text_;
  int& cursor_;
  std::vector<std::string> chars_;
  bool insert_ = true;
  bool display_ = true;
  int maximum_ = longest;
  int p_ = 1;
  std::string normal_, invisible_;
  std::optional<Window> window_;
};

// Reads one key with the erase, kill and continuation keys and case inversion off; empty at a
// line end.
std::string read_one_key() {
  TerminalSettings& s = terminal_settings;
  const auto saved = s.special;
  const bool invert = s.invert_case;
  s.special[special::erase] = 0;
  s.special[special::kill] = 0;
  s.special[special::continuation] = 0;
  s.invert_case = false;
  std::string key;
  try {
    key = std::string(input(0, 1, input_flag::echo_off | input_flag::end_at_maximum));
  } catch (...) {
    s.special = saved;
    s.invert_case = invert;
    throw;
  }
  s.special = saved;
  s.invert_case = invert;
  return key;
}

// The function that the key read as `first` (and the keys after it that the trie asks for)
// invokes; see `line_edit_getkey`.
STR decode_key(std::string first, int& code) {
  const TerminalSettings& s = terminal_settings;
  key_bytes = std::move(first);
  if (key_bytes.empty()) {
    key_bytes = "\r";
    code = 0;
    return key_bytes;
  }
  if (s.invert_case && key_bytes.size() == 1 && std::isalpha(static_cast<unsigned char>(key_bytes[0])))
    key_bytes[0] = static_cast<char>(key_bytes[0] ^ 0x20);
  const auto b = static_cast<unsigned char>(key_bytes[0]);
  if (s.special[special::erase] && b == s.special[special::erase]) return code = 3, key_bytes;
  if (s.special[special::kill] && b == s.special[special::kill]) return code = 24, key_bytes;
  if (key_bytes.size() > 1 || (b >= 32 && b < 127)) return code = 0, key_bytes;
  if (!key_trie || key_trie->nodes.empty()) return code = -1, key_bytes;
  int node = 0;
  std::string last = key_bytes;
  for (;;) {
    const KeyTrie::Node& n = key_trie->nodes[node];
    const std::size_t k = last.size() == 1 ? n.bytes.find(last[0]) : std::string::npos;
    if (k == std::string::npos) {
      os::discard_typeahead(console.input_fd);
      return code = -1, key_bytes;
    }
    if (n.next[k] < 0) return code = -n.next[k], key_bytes;
    node = n.next[k];
    if (node >= static_cast<int>(key_trie->nodes.size())) return code = -1, key_bytes;
    last = read_one_key();
    if (last.empty()) last = "\r";
    key_bytes += last;
  }
}

}  // namespace

STR line_edit_getkey(int& code) { return decode_key(read_one_key(), code); }

int line_edit(unsigned flags, int column, int row, int width, std::string& text, int& cursor, int maximum,
              const ExitSet* exits) {
  if (!Pctrl[0].unit) Popen(0);
  Editor editor(flags, column, row, width, text, cursor, maximum);
  return editor.run(exits);
}

}  // namespace kestrune
