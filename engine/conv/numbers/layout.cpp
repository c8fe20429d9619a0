#include "conv/numbers/layout.h"

#include <algorithm>

#include "conv/settings.h"

namespace kestrune {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// One character of a text: where it starts, its length and its width on the display.
struct Glyph {
  std::size_t at;
  std::size_t length;
  int width;
};

std::vector<Glyph> glyphs_of(STR text, const TextMeasure* measure) {
  std::vector<Glyph> glyphs;
  glyphs.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    int width = 1;
    if (measure) {
      length = std::clamp<std::size_t>(measure->character_length(text, at), 1, text.size() - at);
      width = std::max(0, measure->display_width(text.substr(at, length)));
    }
    glyphs.push_back({at, length, width});
    at += length;
  }
  return glyphs;
}

int columns_of(STR text, const TextMeasure* measure) {
  return measure ? measure->columns(text) : static_cast<int>(text.size());
}

STR span(STR text, const std::vector<Glyph>& glyphs, std::size_t first, std::size_t end) {
  if (first >= end) return {};
  const std::size_t from = glyphs[first].at;
  const std::size_t to = glyphs[end - 1].at + glyphs[end - 1].length;
  return text.substr(from, to - from);
}

/// Cuts `text` into pieces of at most `room` columns (each piece at least one character). With
/// `at_blanks`, a piece ends at the last blank that lets the next word start a piece, the blank
/// being dropped, and the blanks after a piece are skipped.
std::vector<STR> fold(STR text, int room, bool at_blanks, const TextMeasure* measure) {
  const std::vector<Glyph> g = glyphs_of(text, measure);
  std::vector<STR> pieces;
  auto is_blank = [&](std::size_t i) { return g[i].length == 1 && text[g[i].at] == ' '; };
  std::size_t i = 0;
  while (i < g.size()) {
    std::size_t end = i;
    int used = 0;
    while (end < g.size() && (end == i || used + g[end].width <= room)) used += g[end++].width;
    std::size_t next = end;
    if (at_blanks && end < g.size() && !is_blank(end)) {
      for (std::size_t k = end; k > i + 1; --k) {
        if (is_blank(k - 1)) {
          end = k - 1;
          next = k;
          break;
        }
      }
    }
    pieces.push_back(span(text, g, i, end));
    i = next;
    if (at_blanks) {
      while (i < g.size() && is_blank(i)) ++i;
    }
  }
  return pieces;
}

}  // namespace

bool FieldLayout::take_mask(STR text) {
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') text = text.substr(1, text.size() - 2);
  mask.clear();
  positions = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      mask.push_back({false, text[++i]});
    } else if (c == '#' || c == '%' || c == '*') {
      const char filler = c == '#' ? fill : c == '%' ? '0' : '*';
      int count = 0;
      bool counted = false;
      while (i + 1 < text.size() && is_digit(text[i + 1]) && count < 100000) {
        count = count * 10 + (text[++i] - '0');
        counted = true;
      }
      if (!counted) count = 1;
      // A mask of more positions than a value can hold is no mask.
      if (static_cast<std::size_t>(positions) + static_cast<std::size_t>(count) > largest_text) return false;
      if (count > 0) mask.push_back({true, filler, count});
      positions += count;
    } else {
      mask.push_back({false, c});
    }
  }
  return positions > 0;
}

void FieldLayout::lay_out(STR text, std::string& out, const TextMeasure* measure) const {
  for (;;) {
    const std::size_t mark = text.find(kestrune::mark::text);
    lay_out_line(text.substr(0, mark), out, measure);
    if (mark == STR::npos) return;
    out += kestrune::mark::text;
    text.remove_prefix(mark + 1);
  }
}

void FieldLayout::lay_out_line(STR line, std::string& out, const TextMeasure* measure) const {
  const bool at_blanks = justify == FieldJustify::text;
  if (positions > 0) {
    const std::vector<Glyph> g = glyphs_of(line, measure);
    std::vector<STR> pieces;
    if (static_cast<int>(g.size()) <= positions)
      pieces.push_back(line);
    else
      pieces = fold(line, positions, at_blanks, measure);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) out += kestrune::mark::text;
      std::string placed;
      place_in_mask(pieces[i], placed, measure);
      pad(placed, width, out, measure);
    }
    return;
  }
  const int line_columns = columns_of(line, measure);
  if (width <= 0 || line_columns <= width) {
    pad_measured(line, line_columns, width, out);
    return;
  }
  const std::vector<STR> pieces = fold(line, width, at_blanks, measure);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += kestrune::mark::text;
    pad(pieces[i], width, out, measure);
  }
}

void FieldLayout::place_in_mask(STR piece, std::string& out, const TextMeasure* measure) const {
  const std::vector<Glyph> g = glyphs_of(piece, measure);
  const int count = static_cast<int>(g.size());
  // Right justification fills the last positions; the others fill from the first.
  int skip = justify == FieldJustify::right ? positions - count : 0;
  std::size_t next = 0;
  for (const MaskItem& item : mask) {
    if (!item.position) {
      out += item.character;
      continue;
    }
    int left = item.count;
    check_result_room(out, static_cast<std::size_t>(left));
    const int skipped = std::clamp(skip, 0, left);
    out.append(static_cast<std::size_t>(skipped), item.character);
    skip -= skipped;
    left -= skipped;
    for (; left > 0 && next < g.size(); --left, ++next) out += piece.substr(g[next].at, g[next].length);
    out.append(static_cast<std::size_t>(left), item.character);
  }
}

void FieldLayout::pad(STR piece, int columns, std::string& out, const TextMeasure* measure) const {
  pad_measured(piece, columns_of(piece, measure), columns, out);
}

void FieldLayout::pad_measured(STR piece, int piece_columns, int columns, std::string& out) const {
  const int room = columns - piece_columns;
  check_result_room(out, piece.size() + static_cast<std::size_t>(std::max(room, 0)));
  if (room <= 0) {
    out += piece;
  } else if (justify == FieldJustify::right) {
    out.append(static_cast<std::size_t>(room), fill);
    out += piece;
  } else {
    out += piece;
    out.append(static_cast<std::size_t>(room), fill);
  }
}

}  // namespace kestrune
