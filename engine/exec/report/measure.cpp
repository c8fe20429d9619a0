// Measuring report text by display columns under NLS, by bytes without it.

#include "exec/report/measure.h"

#include <algorithm>
#include <cstring>

#include "nls/map.h"
#include "nls/segment/segment.h"
#include "nls/session/map_walk.h"
#include "nls/text.h"

namespace kestrune {

// Only a map that cannot change while the process lives keeps its widths, and only while the
// segment it was found in stays attached: a segment attached later may put another map at the
// same address. Without a map a character's width is the character's own.
std::shared_ptr<ReportMeasure::AsciiWidths> ReportMeasure::ascii_widths_of(const nls_map* map) {
  struct Kept {
    const nls_map* map;
    std::shared_ptr<AsciiWidths> widths;
  };
  static std::vector<Kept> kept;
  static std::uint64_t generation = 0;
  if (generation != nls_segment_generation()) {
    kept.clear();
    generation = nls_segment_generation();
  }
  for (const Kept& k : kept)
    if (k.map == map) return k.widths;
  auto widths = std::make_shared<AsciiWidths>();
  if (!map || map_is_fixed(map)) kept.push_back({map, widths});
  return widths;
}

ReportMeasure::ReportMeasure(bool nls, const nls_map* map) : nls_(nls), map_(map) {
  if (nls_) ascii_ = ascii_widths_of(map_);
}

std::size_t ReportMeasure::character_length(STR text, std::size_t at) const {
  if (!nls_ || at >= text.size()) return 1;
  const auto n = static_cast<std::size_t>(char_length(static_cast<unsigned char>(text[at])));
  return std::min(n, text.size() - at);
}

int ReportMeasure::display_width(STR character) const {
  if (!nls_) return static_cast<int>(character.size());
  if (character.size() == 1 && static_cast<unsigned char>(character[0]) < ascii_->width.size()) {
    std::int8_t& known = ascii_->width[static_cast<unsigned char>(character[0])];
    if (known < 0) known = static_cast<std::int8_t>(std::clamp(NLSDISlen(character, map_), 0L, 127L));
    return known;
  }
  return static_cast<int>(std::max(0L, NLSDISlen(character, map_)));
}

bool ReportMeasure::printable_single() const {
  std::int8_t& printable = ascii_->printable_single;
  if (printable < 0) {
    printable = 1;
    for (char c = 0x20; c < 0x7F; ++c)
      if (!one_column(c)) printable = 0;
  }
  return printable == 1;
}

std::size_t ReportMeasure::one_column_run(STR text) const {
  if (!nls_) return text.size();
  const bool printable = printable_single();
  std::size_t at = 0;
  if (printable) {
    // Most report text is printable ASCII: eight bytes at a time.
    for (std::uint64_t word; at + 8 <= text.size(); at += 8) {
      std::memcpy(&word, text.data() + at, 8);
      if (!printable_word(word)) break;
    }
  }
  for (; at < text.size(); ++at) {
    const auto b = static_cast<unsigned char>(text[at]);
    if (!(printable && b >= 0x20 && b < 0x7F) && !one_column(text[at])) break;
  }
  return at;
}

std::int32_t ReportMeasure::width(STR text) const {
  if (!nls_) return static_cast<std::int32_t>(text.size());
  std::int32_t columns = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t run = one_column_run(text.substr(at));
    if (run > 0) {
      columns += static_cast<std::int32_t>(run);
      at += run;
      continue;
    }
    const std::size_t n = character_length(text, at);
    columns += display_width(text.substr(at, n));
    at += n;
  }
  return columns;
}

std::size_t ReportMeasure::fit(STR text, std::int32_t columns) const {
  if (columns <= 0) return 0;
  if (!nls_) return std::min(text.size(), static_cast<std::size_t>(columns));
  std::int32_t used = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t n = character_length(text, at);
    const int w = display_width(text.substr(at, n));
    if (used + w > columns) break;
    used += w;
    at += n;
  }
  return at;
}

std::string ReportMeasure::pad(STR text, std::int32_t columns) const {
  const std::size_t kept = fit(text, columns);
  std::string out(text.substr(0, kept));
  const std::int32_t room = columns - width(out);
  if (room > 0) out.append(static_cast<std::size_t>(room), ' ');
  return out;
}

std::size_t ReportMeasure::drop_to_fit(STR text, std::int32_t columns) const {
  std::int32_t excess = width(text) - std::max(columns, 0);
  std::size_t at = 0;
  while (excess > 0 && at < text.size()) {
    const std::size_t n = character_length(text, at);
    excess -= display_width(text.substr(at, n));
    at += n;
  }
  return at;
}

ReportLineText::ReportLineText(const ReportMeasure& measure, std::size_t columns)
    : measure_(&measure), bytes_(columns, ' ') {}

void ReportLineText::reset(std::size_t columns) {
  simple_ = true;
  bytes_.assign(columns, ' ');
  laid_ = 0;
  places_.clear();
  continues_.clear();
}

void ReportLineText::leave_simple() {
  simple_ = false;
  places_.reserve(bytes_.size());
  for (const char byte : bytes_) places_.emplace_back(1, byte);
  continues_.assign(bytes_.size(), false);
  bytes_.clear();
}

void ReportLineText::clear_place(std::size_t column) {
  // Overwriting half of a wide character leaves a blank in its other half.
  if (continues_[column]) {
    if (column > 0) places_[column - 1] = " ";
  } else if (column + 1 < places_.size() && continues_[column + 1]) {
    places_[column + 1] = " ";
    continues_[column + 1] = false;
  }
  places_[column].clear();
  continues_[column] = false;
}

std::size_t ReportLineText::put(std::size_t column, STR text, std::size_t limit) {
  std::size_t at = 0;
  if (simple_) {
    // A run of bytes of one column each, most text, goes in as one copy.
    const std::size_t run = measure_->one_column_run(text);
    const std::size_t n = std::min(run, limit > column ? limit - column : 0);
    if (bytes_.size() < column + n) bytes_.resize(column + n, ' ');
    if (n > 0) std::memcpy(bytes_.data() + column, text.data(), n);
    column += n;
    laid_ = std::max(laid_, column);
    if (n < run) return column;  // the limit is reached
    at = n;
  }
  while (at < text.size()) {
    const std::size_t n = measure_->character_length(text, at);
    const STR character = text.substr(at, n);
    at += n;
    const auto w = static_cast<std::size_t>(std::max(0, measure_->display_width(character)));
    if (simple_ && n == 1 && w == 1) {
      if (column + 1 > limit) break;
      if (bytes_.size() <= column) bytes_.resize(column + 1, ' ');
      bytes_[column++] = character[0];
      laid_ = std::max(laid_, column);
      continue;
    }
    if (simple_) leave_simple();
    if (w == 0) {
      // A character without width joins the one before it.
      if (column > 0 && column - 1 < places_.size()) {
        std::size_t lead = column - 1;
        while (lead > 0 && continues_[lead]) --lead;
        places_[lead].append(character);
      }
      continue;
    }
    if (column + w > limit) break;
    if (places_.size() < column + w) {
      places_.resize(column + w, " ");
      continues_.resize(column + w, false);
    }
    for (std::size_t k = 0; k < w; ++k) clear_place(column + k);
    places_[column].assign(character);
    for (std::size_t k = 1; k < w; ++k) continues_[column + k] = true;
    column += w;
  }
  return column;
}

void ReportLineText::cut(std::size_t columns) {
  if (simple_) {
    if (columns < bytes_.size()) bytes_.resize(columns);
    laid_ = std::min(laid_, bytes_.size());
    return;
  }
  if (columns >= places_.size()) return;
  // A wide character cut in half is dropped whole.
  if (continues_[columns]) {
    std::size_t lead = columns;
    while (lead > 0 && continues_[lead]) --lead;
    for (std::size_t k = lead; k < columns; ++k) {
      places_[k] = " ";
      continues_[k] = false;
    }
  }
  places_.resize(columns);
  continues_.resize(columns);
}

std::string ReportLineText::text() const {
  std::string out;
  text_into(out);
  return out;
}

void ReportLineText::laid_text_into(std::string& out) const {
  if (!simple_) return text_into(out);
  out.assign(bytes_.data(), std::min(laid_, bytes_.size()));
}

void ReportLineText::text_into(std::string& out) const {
  if (simple_) {
    out.assign(bytes_);
    return;
  }
  out.clear();
  for (std::size_t i = 0; i < places_.size(); ++i)
    if (!continues_[i]) out += places_[i];
}

}  // namespace kestrune
