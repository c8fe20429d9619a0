#pragma once
// How a report measures its text. With national language support on, widths, padding, folding
// and cutting count display columns through the output map of the report's channel (characters
// when it has none), so that "Zoë" and wide characters line up; with it off every byte is one
// column.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/str.h"
#include "conv/hooks.h"

namespace kestrune {

struct nls_map;

/// Whether each byte of `word` (eight or four of them) is a printable ASCII character (0x20 to 0x7E).
template <typename Word>
inline bool printable_word(Word word) {
  constexpr Word ones = static_cast<Word>(0x0101010101010101ULL),
                 highs = static_cast<Word>(0x8080808080808080ULL);
  const Word below_blank = (word - ones * 0x20) & ~word & highs;
  const Word del = word ^ (ones * 0x7F);
  const Word is_del = (del - ones) & ~del & highs;
  return ((word & highs) | below_blank | is_del) == 0;
}

/// Whether every byte of `text` is a printable ASCII character: eight at a time, then four.
inline bool printable_ascii(STR text) {
  std::size_t at = 0;
  for (std::uint64_t word; at + 8 <= text.size(); at += 8) {
    std::memcpy(&word, text.data() + at, 8);
    if (!printable_word(word)) return false;
  }
  if (at + 4 <= text.size()) {
    std::uint32_t word;
    std::memcpy(&word, text.data() + at, 4);
    if (!printable_word(word)) return false;
    at += 4;
  }
  for (; at < text.size(); ++at)
    if (static_cast<unsigned char>(text[at] - 0x20) >= 0x5F) return false;
  return true;
}

class ReportMeasure final : public TextMeasure {
 public:
  ReportMeasure() = default;
  ReportMeasure(bool nls, const nls_map* map);

  bool nls() const { return nls_; }
  std::size_t character_length(STR text, std::size_t at) const override;
  int display_width(STR character) const override;

  /// What the formats are handed: this measure under NLS, none (bytes) otherwise.
  const TextMeasure* for_format() const { return nls_ ? this : nullptr; }
  /// Whether `byte` is a character of its own that takes one column: any byte without NLS, a
  /// byte below 0x80 that the map shows in one column with it.
  bool one_column(char byte) const {
    if (!nls_) return true;
    const auto b = static_cast<unsigned char>(byte);
    return b < ascii_->width.size() &&
           (ascii_->width[b] >= 0 ? ascii_->width[b] : display_width(STR(&byte, 1))) == 1;
  }
  int columns(STR text) const override { return width(text); }
  /// The length of the start of `text` whose every byte is a character of one column.
  std::size_t one_column_run(STR text) const;
  /// Whether every printable ASCII character is a character of one column: asked of the map
  /// once, and then known inline.
  bool printable_one_column() const {
    if (!nls_) return true;
    const std::int8_t known = ascii_->printable_single;
    return known >= 0 ? known == 1 : printable_single();
  }
  /// The display columns of `text`: under NLS a run of one-column ASCII characters counts its
  /// bytes, and only other characters ask the map.
  std::int32_t width(STR text) const;
  /// The bytes of the longest start of `text` that takes at most `columns` columns.
  std::size_t fit(STR text, std::int32_t columns) const;
  /// `text` cut to at most `columns` columns and padded with blanks to exactly that many.
  std::string pad(STR text, std::int32_t columns) const;
  /// The bytes to drop from the front of `text` so that the rest takes at most `columns`.
  std::size_t drop_to_fit(STR text, std::int32_t columns) const;

 private:
  bool nls_ = false;
  const nls_map* map_ = nullptr;
  // The widths of the one-byte characters below 0x80 as the map gives them, found when first
  // asked (-1 until then): reports ask for them for every character they print. A map that
  // cannot change shares them with every later measure of the process through that map, so a
  // report does not ask the map again for what the report before it asked.
  struct AsciiWidths {
    std::array<std::int8_t, 128> width = filled_unknown();
    // Whether the map shows every printable ASCII character in one column: -1 until asked.
    std::int8_t printable_single = -1;
  };
  std::shared_ptr<AsciiWidths> ascii_;  // set under NLS
  bool printable_single() const;
  static std::shared_ptr<AsciiWidths> ascii_widths_of(const nls_map* map);
  static constexpr std::array<std::int8_t, 128> filled_unknown() {
    std::array<std::int8_t, 128> a{};
    a.fill(-1);
    return a;
  }
};

/// A printed line laid out by display column: text is written at a column and overwrites what
/// stood there, a wide character taking two places. Starts as blanks.
class ReportLineText {
 public:
  ReportLineText(const ReportMeasure& measure, std::size_t columns);
  /// Starts again as `columns` blanks, keeping the room of the lines before.
  void reset(std::size_t columns);

  /// Writes `text` from `column` on, stopping before the column `limit`; a character that would
  /// cross the limit is left out. Returns the column after the text.
  std::size_t put(std::size_t column, STR text, std::size_t limit = static_cast<std::size_t>(-1));
  /// The same for a text whose every byte is a character of one column, known already.
  std::size_t put_one_column(std::size_t column, STR text, std::size_t limit = static_cast<std::size_t>(-1)) {
    if (!simple_) return put(column, text, limit);
    const std::size_t n = std::min(text.size(), limit > column ? limit - column : 0);
    if (bytes_.size() < column + n) bytes_.resize(column + n, ' ');
    if (n > 0) std::memcpy(bytes_.data() + column, text.data(), n);
    laid_ = std::max(laid_, column + n);
    return column + n;
  }
  std::size_t columns() const { return simple_ ? bytes_.size() : places_.size(); }
  /// Keeps at most the first `columns` columns.
  void cut(std::size_t columns);
  std::string text() const;
  /// Puts the text into `out`, in place of what it held.
  void text_into(std::string& out) const;
  /// The same without the blanks after the last text written, where every character is one
  /// column; the whole text otherwise.
  void laid_text_into(std::string& out) const;

 private:
  void clear_place(std::size_t column);
  void leave_simple();
  const ReportMeasure* measure_;
  // While every character written is one byte in one column, the line is its bytes; the
  // column after the last of them written is `laid_`.
  bool simple_ = true;
  std::string bytes_;
  std::size_t laid_ = 0;
  // Otherwise one entry per column: the bytes of the character that starts there, or
  // `continues` for the second place of a wide character.
  std::vector<std::string> places_;
  std::vector<bool> continues_;
};

}  // namespace kestrune
