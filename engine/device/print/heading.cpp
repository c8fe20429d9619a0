// Headings and footings: coding the option letters of a text once, and expanding the coded text
// at every page top and bottom.
//
// The coded text is a string of text bytes and control bytes. A text byte that could be taken
// for a control (0xF4 and up, and NUL) is written after the escape byte 0xF4, so text and
// controls never mix: accented letters of one-byte sets print as themselves.

#include <array>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/time/dates.h"
#include "conv/dates.h"
#include "conv/locale_time.h"
#include "conv/times.h"
#include "device/console.h"
#include "device/print_channel.h"
#include "nls/segment/segment.h"
#include "nls/session/locale.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "nls/text.h"

namespace kestrune {
namespace {

namespace code {
constexpr unsigned char escape = 0xF4, reset_page = 0xF5, gap = 0xF6, line_break = 0xF7, record_id = 0xF8,
                        file_name = 0xF9, break_text = 0xFA, time_date = 0xFB, page = 0xFC,
                        page_taking = 0xFD, date = 0xFE, centre = 0xFF;
}

constexpr std::size_t text_limit = 2048;
constexpr std::size_t line_limit = 3072;
constexpr int information_style = 0x1, pi_open_style = 0x4;

// Today and the time of day by the conversion codes that headings use: "DL" and "MTHSL" for
// the page's own date and time, "D2-" and "MTS" for the texts set once under the INFORMATION
// and PI/Open styles. While the locale's time conventions are in force its codes stand in for
// them, and a date printed after a time takes the locale's second date code.
STR clock_code(const std::string& from_locale, STR standard) {
  return ConversionDateTimeText().locale_conventions() && !from_locale.empty() ? STR(from_locale) : standard;
}

std::string date_text(bool short_form, bool after_time = false) {
  const std::string& locale_code = NLSLCGlobal.conventions.time.date_code[after_time ? 1 : 0];
  std::string out;
  (void)date_oc(today(), clock_code(locale_code, short_form ? "D2-" : "DL"), out);
  return out;
}

std::string time_text(bool twelve_hour) {
  std::string out;
  (void)time_oc(now(), clock_code(NLSLCGlobal.conventions.time.time_code[0], twelve_hour ? "MTHSL" : "MTS"),
                out);
  return out;
}

void put_text(std::string& out, char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= code::escape || b == 0) out += static_cast<char>(code::escape);
  out += c;
}

void put_texts(std::string& out, STR text) {
  for (const char c : text) put_text(out, c);
}

struct Coded {
  std::string text;
  int breaks = 0;
  bool no_pause = false;
};

int read_width(STR text, std::size_t& j) {
  int width = 0;
  while (j < text.size() && text[j] >= '0' && text[j] <= '9') width = width * 10 + (text[j++] - '0');
  return width > 255 ? 255 : width;
}

// Codes one heading or footing text: the options between quotes, the short forms \ ] ^ and
// plain text, with the escape before any byte that could be read as a code.
class HeadingCoder {
 public:
  HeadingCoder(STR text, int bits, int margin)
      : text_(text), bits_(bits), margin_(margin), inserting_(bits & (information_style | pi_open_style)) {}

  Coded run() {
    std::size_t i = 0;
    while (i < text_.size()) {
      if (text_[i] == '\'')
        i = quoted(i);
      else
        i = short_form(i);
    }
    trim_final_margin();
    return std::move(c_);
  }

 private:
  // A quote at `i`: an escaped '\ ] ^ or quote, else a run of option letters up to the closing
  // quote. Returns where the text goes on.
  std::size_t quoted(std::size_t i) {
    if (i + 1 < text_.size() && STR("'\\]^").find(text_[i + 1]) != STR::npos) {
      put_text(c_.text, text_[i + 1]);
      return i + 2;
    }
    std::size_t j = i + 1;
    while (j < text_.size() && text_[j] != '\'') {
      const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text_[j++])));
      if (!option(letter, j)) {
        // Not an option: the quote and the letters read so far are text.
        put_texts(c_.text, text_.substr(i, j - i));
        c_.no_pause = pause_before_;
        literal_ = literal_before_;
        return j;
      }
    }
    return j + 1;
  }

  // One option letter; `j` is past it and moves past its width. False when it is no option.
  bool option(char letter, std::size_t& j) {
    switch (letter) {
      case 'C': with_width(code::centre, 0, j); return true;
      case 'D':
        if (inserting_)
          put_texts(c_.text, date_text(true));
        else
          c_.text += static_cast<char>(code::date);
        return true;
      case 'P': {
        int count = 1;
        if (inserting_)
          while (j < text_.size() && (text_[j] == 'P' || text_[j] == 'p')) ++count, ++j;
        with_width((bits_ & pi_open_style) ? code::page_taking : code::page, inserting_ ? count : 4, j);
        return true;
      }
      case 'S':
        c_.text += static_cast<char>(code::page);
        c_.text += '\1';
        return true;
      case 'T':
        if (inserting_)
          put_texts(c_.text, time_text(false) + "  " + date_text(true, true));
        else
          c_.text += static_cast<char>(code::time_date);
        return true;
      case 'B': with_width(code::break_text, 0, j); return true;
      case 'F': with_width(code::file_name, 0, j); return true;
      case 'R': with_width(code::record_id, 0, j); return true;
      case 'I':
        if (bits_ & pi_open_style)
          c_.text += static_cast<char>(code::reset_page);
        else
          with_width(code::record_id, 0, j);
        return true;
      case 'L': line_break(true); return true;
      case 'G': c_.text += static_cast<char>(code::gap); return true;
      case 'N':
        pause_before_ = c_.no_pause;
        c_.no_pause = true;
        return true;
      case 'Q':
        literal_before_ = literal_;
        literal_ = true;
        return true;
      default: return false;
    }
  }

  // A control code followed by its width: the digits after the letter, else `none`.
  void with_width(unsigned char control, int none, std::size_t& j) {
    c_.text += static_cast<char>(control);
    const std::size_t at = j;
    const int w = read_width(text_, j);
    c_.text += static_cast<char>(j == at ? none : w);
  }

  // A new line; the option form ('L') is followed by the report's margin.
  void line_break(bool with_margin) {
    c_.text += static_cast<char>(code::line_break);
    if (with_margin) c_.text.append(static_cast<std::size_t>(margin_ > 0 ? margin_ : 0), ' ');
    ++c_.breaks;
  }

  // A byte outside quotes: \ the time and date, ] a new line, ^ the page number (a run of them
  // its width in the styles that insert), unless a 'Q' made them literal. Returns the next place.
  std::size_t short_form(std::size_t i) {
    const char ch = text_[i];
    if (!literal_ && ch == '\\') {
      c_.text += static_cast<char>(code::time_date);
    } else if (!literal_ && ch == ']') {
      line_break(false);
    } else if (!literal_ && ch == '^') {
      int count = 1;
      if (inserting_)
        while (i + 1 < text_.size() && text_[i + 1] == '^') ++count, ++i;
      c_.text += static_cast<char>(code::page);
      c_.text += static_cast<char>(inserting_ ? count : 4);
    } else {
      put_text(c_.text, ch);
    }
    return i + 1;
  }

  // The report writer puts its margin before the text and after each L: the blanks after a
  // final L go, and nothing else.
  void trim_final_margin() {
    if (margin_ <= 0 || c_.text.size() <= static_cast<std::size_t>(margin_)) return;
    const std::size_t cut = c_.text.size() - static_cast<std::size_t>(margin_);
    if (static_cast<unsigned char>(c_.text[cut - 1]) == code::line_break &&
        c_.text.find_first_not_of(' ', cut) == std::string::npos)
      c_.text.resize(cut);
  }

  STR text_;
  int bits_;
  int margin_;
  bool inserting_;
  Coded c_;
  bool literal_ = false, literal_before_ = false, pause_before_ = false;
};

Coded code_text(STR text, int bits, int margin) { return HeadingCoder(text, bits, margin).run(); }

int display_width(STR text, const PrintUnit& u) {
  if (!NLSon) return static_cast<int>(text.size());
  return static_cast<int>(NLSDISlen(text, u.map));
}

// Where the line of a coded text that starts at `from` ends (past its line break), when every
// code in it is fixed: text, gaps and centring, and nothing that a page changes (its number, the
// date and time, a break value, a file name or record id, a page reset). Nothing for any other
// line, and for a last line without its line break.
std::optional<std::size_t> fixed_line_end(STR coded, std::size_t from) {
  for (std::size_t i = from; i < coded.size();) {
    switch (static_cast<unsigned char>(coded[i++])) {
      case code::escape:
      case code::centre: ++i; break;  // the escaped byte, the width
      case code::gap: break;
      case code::line_break: return i;
      case code::date:
      case code::time_date:
      case code::page:
      case code::page_taking:
      case code::break_text:
      case code::file_name:
      case code::record_id:
      case code::reset_page: return std::nullopt;
      default: break;
    }
  }
  return std::nullopt;
}

// A fixed line of a heading or footing as it was laid out: the same at every page while the
// unit's width and map stand (a map is the same map only while the segment's generation stands),
// as a report's column headings are. It is written again from the
// rows kept rather than expanded again (a page of a report on a screen is a few lines).
struct LaidOutLine {
  std::string coded;  // the line's codes, its line break included
  int width = 0;
  const nls_map* map = nullptr;
  std::uint64_t maps_generation = 0;
  bool nls = false;
  bool heading = false;
  std::vector<std::string> rows;  // each followed by a line end; an empty row writes nothing before it
  int lines_added = 0;            // what the line added to the unit's count of lines
};

// The laid-out lines of each channel, the newest last; a few are enough for a heading and a
// footing.
std::vector<std::vector<LaidOutLine>> laid_out_lines;
constexpr std::size_t laid_out_kept = 8;

std::vector<LaidOutLine>& laid_out_of(int channel) {
  const auto at = static_cast<std::size_t>(channel);
  if (laid_out_lines.size() <= at) laid_out_lines.resize(at + 1);
  return laid_out_lines[at];
}

// The widths of the one-byte characters under one map, as far as they have been asked.
struct AsciiWidths {
  const nls_map* map = nullptr;
  std::uint64_t maps_generation = 0;
  std::array<int, 128> widths{};
  std::bitset<128> known;
};
AsciiWidths ascii_widths;

// Expands one coded text into lines on the channel.
class Expander {
 public:
  Expander(int channel, bool heading)
      : channel_(channel),
        unit_(*Pctrl[channel].unit),
        heading_(heading),
        generation_(nls_segment_generation()) {
    if (ascii_widths.map != unit_.map || ascii_widths.maps_generation != generation_)
      ascii_widths = AsciiWidths{unit_.map, generation_, {}, {}};
  }

  void run(STR coded, bool reset_armed) {
    reset_armed_ = reset_armed;
    expand(coded);
    end_line();
  }

 private:
  // The codes of `coded`; a fixed line among them is written as it was laid out, unless it is
  // the line being laid out now.
  void expand(STR coded) {
    std::size_t i = 0;
    bool line_start = true;
    while (i < coded.size()) {
      if (line_start && !recording_)
        if (const std::optional<std::size_t> end = fixed_line_end(coded, i)) {
          fixed_line(coded.substr(i, *end - i));
          i = *end;
          continue;
        }
      line_start = static_cast<unsigned char>(coded[i]) == code::line_break;
      const auto b = static_cast<unsigned char>(coded[i++]);
      const auto operand = [&]() { return i < coded.size() ? static_cast<unsigned char>(coded[i++]) : 0; };
      switch (b) {
        case code::escape: add_text(STR(&coded[i], i < coded.size() ? 1 : 0)), ++i; break;
        case code::centre:
          centre_ = operand(), centre_ = centre_ ? centre_ : unit_.width, centred_ = true;
          break;
        case code::date: insert(date_text(false)); break;
        case code::time_date: insert(time_text(true) + "  " + date_text(false, true)); break;
        case code::page: {
          const int w = operand();
          char buffer[32];
          std::snprintf(buffer, sizeof buffer, "%*d", w, unit_.page);
          add_text(buffer);
          strip_if_last(coded, i);
          break;
        }
        case code::page_taking: {
          const int w = operand();
          const std::string number = std::to_string(unit_.page);
          if (static_cast<int>(number.size()) > w) {
            const std::size_t take = std::min(line_.size(), number.size() - static_cast<std::size_t>(w));
            line_.resize(line_.size() - take);
            columns_ -= static_cast<int>(take);
            add_text(number);
          } else {
            add_text(std::string(static_cast<std::size_t>(w) - number.size(), ' ') + number);
          }
          strip_if_last(coded, i);
          break;
        }
        case code::break_text:
          slot(heading_ ? heading_texts.heading_break : heading_texts.footing_break, operand(), coded, i);
          break;
        case code::file_name: slot(heading_texts.file_name, operand(), coded, i); break;
        case code::record_id: slot(heading_texts.record_id, operand(), coded, i); break;
        case code::line_break:
          end_line();
          newline();
          break;
        case code::gap:
          line_ += '\0';  // a gap mark: the line's spare blanks are shared out among its gaps when it ends
          ++gaps_;
          break;
        case code::reset_page:
          if (heading_ && reset_armed_) {
            unit_.page = 1;
            reset_armed_ = false;
          }
          break;
        default: {
          // Text up to the next code, in one piece.
          const std::size_t from = i - 1;
          while (i < coded.size() && static_cast<unsigned char>(coded[i]) < code::escape) ++i;
          add_text(coded.substr(from, i - from));
          break;
        }
      }
    }
  }

  // A fixed line: written from the rows kept when it was laid out under the unit's width and
  // map as they stand, else laid out now and kept.
  void fixed_line(STR coded) {
    std::vector<LaidOutLine>& kept = laid_out_of(channel_);
    const nls_map* map = unit_.map;
    const std::uint64_t generation = generation_;
    const bool nls = NLSon != 0;
    for (const LaidOutLine& line : kept) {
      if (line.coded != coded || line.width != unit_.width || line.map != map ||
          line.maps_generation != generation || line.nls != nls || line.heading != heading_)
        continue;
      for (const std::string& row : line.rows) {
        if (!row.empty()) channel_write_line(channel_, row);
        channel_newline(channel_);
      }
      unit_.line += line.lines_added;
      return;
    }
    LaidOutLine line{std::string(coded), unit_.width, map, generation, nls, heading_, {}, 0};
    const int lines_before = unit_.line;
    recording_ = &line;
    expand(coded);
    recording_ = nullptr;
    line.lines_added = unit_.line - lines_before;
    if (kept.size() >= laid_out_kept) kept.erase(kept.begin());
    kept.push_back(std::move(line));
  }

  void write_line(const std::string& out) {
    if (recording_) pending_row_ = out;
    channel_write_line(channel_, out);
  }

  void newline() {
    if (recording_) recording_->rows.push_back(std::move(pending_row_)), pending_row_.clear();
    channel_newline(channel_);
  }

  void add_text(STR text) {
    for (std::size_t k = 0; k < text.size();) {
      // A run of characters of one column each, most of a heading, goes in as one piece, as far
      // as the line has room for it.
      std::size_t n = one_column_run(text, k);
      if (heading_) {
        const int room = columns_ > 0 ? unit_.width - columns_ : std::max(unit_.width, 1);
        n = std::min(n, static_cast<std::size_t>(std::max(room, 0)));
      }
      if (n > 0) {
        if (line_.size() < line_limit) line_.append(text.substr(k, std::min(n, line_limit - line_.size())));
        columns_ += static_cast<int>(n);
        k += n;
        continue;
      }
      const auto b = static_cast<unsigned char>(text[k]);
      int w = 1;
      if (NLSon)
        w = (b & 0xC0) == 0x80 ? 0
            : b < 0x80         ? ascii_width(b)
                               : display_width(text.substr(k, char_length(b)), unit_);
      if (heading_ && w > 0 && columns_ + w > unit_.width && columns_ > 0) break_line();
      if (line_.size() < line_limit) line_ += text[k];
      columns_ += w;
      ++k;
    }
  }

  // The bytes from `at` on that are characters of one column each: every byte without NLS,
  // one-byte characters that the map shows one column wide under it.
  std::size_t one_column_run(STR text, std::size_t at) {
    if (!NLSon) return text.size() - at;
    std::size_t end = at;
    while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80 &&
           ascii_width(static_cast<unsigned char>(text[end])) == 1)
      ++end;
    return end - at;
  }

  int text_width(STR text) {
    if (one_column_run(text, 0) == text.size()) return static_cast<int>(text.size());
    return display_width(text, unit_);
  }

  // The width of a one-byte character as the channel's map shows it, asked of the map once for
  // each character while the map stands (the expansion begins by checking that it does): a
  // heading is expanded again at every page.
  int ascii_width(unsigned char b) {
    AsciiWidths& known = ascii_widths;
    if (!known.known[b]) {
      known.widths[b] = display_width(STR(&text_byte(b), 1), unit_);
      known.known[b] = true;
    }
    return known.widths[b];
  }
  static const char& text_byte(unsigned char b) {
    static constexpr auto bytes = [] {
      std::array<char, 128> a{};
      for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(i);
      return a;
    }();
    return bytes[b];
  }

  void insert(const std::string& text) {
    if (heading_ && columns_ > 0 && columns_ + text_width(text) > unit_.width) break_line();
    add_text(text);
  }

  void slot(const std::string& value, int width, STR coded, std::size_t i) {
    std::string text = value;
    if (width > 0) {
      std::size_t end = NLSon ? NLSSTRskip(text, width).position : std::min<std::size_t>(text.size(), width);
      text.resize(end);
      const int shown = display_width(text, unit_);
      if (shown < width) text.append(static_cast<std::size_t>(width - shown), ' ');
    }
    insert(text);
    strip_if_last(coded, i);
  }

  void strip_if_last(STR coded, std::size_t i) {
    if (i >= coded.size() || static_cast<unsigned char>(coded[i]) == code::line_break) {
      while (!line_.empty() && line_.back() == ' ') line_.pop_back(), --columns_;
    }
  }

  void break_line() {
    end_line();
    newline();
    ++unit_.line;
  }

  void end_line() {
    // A line without gaps or centring, most of them, is written as it was put together.
    if (!gaps_ && !centred_ && line_.find('\0') == std::string::npos) return end_line_as(line_);
    std::string out;
    const int spare = std::max(0, unit_.width - columns_);
    int share = gaps_ ? spare / gaps_ : 0;
    if (gaps_ && centred_ && share > 1) share /= 2;
    for (const char ch : line_) {
      if (ch == '\0')
        out.append(static_cast<std::size_t>(share), ' ');
      else
        out += ch;
    }
    const int width = columns_ + share * gaps_;
    if (centred_ && (centre_ - width) / 2 > 0)
      out.insert(0, static_cast<std::size_t>((centre_ - width) / 2), ' ');
    end_line_as(out);
  }

  // Writes the line laid out as `out` and begins the next.
  void end_line_as(const std::string& out) {
    if (unit_.width > 0) unit_.line += static_cast<int>(out.size() > 0 ? (out.size() - 1) / unit_.width : 0);
    if (!out.empty()) write_line(out);
    line_.clear();
    columns_ = 0;
    gaps_ = 0;
    centred_ = false;
  }

  int channel_;
  PrintUnit& unit_;
  bool heading_;
  bool reset_armed_ = false;
  std::string line_;
  int columns_ = 0;
  int gaps_ = 0;
  bool centred_ = false;
  int centre_ = 0;
  std::uint64_t generation_;          // of the maps, when the expansion began
  LaidOutLine* recording_ = nullptr;  // the fixed line being laid out, which keeps what it writes
  std::string pending_row_;
};

}  // namespace

void Phfset(int channel, bool is_heading, STR text, int option_bits, int margin) {
  if (text.size() > text_limit) fatal(msg::heading_too_long, static_cast<int>(text.size()));
  while (!Pctrl[channel].unit || !(Pctrl[channel].unit->flags & pu::open)) Popen(channel);
  PrintUnit& u = *Pctrl[channel].unit;
  (is_heading ? u.heading : u.footing).reset();
  (is_heading ? u.heading_lines : u.footing_lines) = 0;
  if (text.empty()) {
    compute_body_lines(u);
    if (!u.heading && !u.footing) u.flags &= ~(pu::paging | pu::top_pending);
    return;
  }
  Coded c = code_text(text, option_bits, margin);
  if (is_heading) c.text += static_cast<char>(code::line_break);
  const int lines = c.breaks + 1;
  const bool follows_terminal = (option_bits & 0xA) && channel == 0 && console.output_is_terminal;
  if ((u.flags & pu::pause) || follows_terminal) {
    if (channel == 0 && !c.no_pause)
      u.flags |= pu::pause;
    else
      u.flags &= ~pu::pause;
  }
  if (!(u.flags & pu::paging)) {
    u.line = 0;
    u.flags |= pu::paging | pu::top_pending;
  }
  (is_heading ? u.heading : u.footing) = std::move(c.text);
  (is_heading ? u.heading_lines : u.footing_lines) = lines;
  compute_body_lines(u);
  if ((option_bits & 0x10) && !u.path.empty() && !(u.flags & pu::printed)) Pnewpage(channel);
}

void Pheading(int channel, bool is_heading) {
  const bool reset_armed = heading_texts.page_reset;
  while (!Pctrl[channel].unit || !(Pctrl[channel].unit->flags & pu::open)) Popen(channel);
  PrintUnit& u = *Pctrl[channel].unit;
  const std::optional<std::string>& coded = is_heading ? u.heading : u.footing;
  if (!coded) return;
  if (!is_heading) channel_newline(channel);
  const std::string text = *coded;  // the expansion may not outlive a change of the heading
  Expander(channel, is_heading).run(text, reset_armed);
}

}  // namespace kestrune
