#include "base/text/pattern/units.h"

#include "base/process/settings.h"

namespace kestrune::pattern {

std::size_t unit_length(STR text, std::size_t at, bool by_character) {
  if (!by_character) return 1;
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t wanted = lead >= 0xC0 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : 1;
  std::size_t length = 1;
  while (length < wanted && at + length < text.size() &&
         (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) {
    ++length;
  }
  return length;
}

Units::Units(STR text, bool by_character) : text_(text), by_character_(by_character) {
  if (!by_character_) return;
  starts_.reserve(text.size() + 1);
  for (std::size_t at = 0; at < text.size(); at += unit_length(text, at, true)) starts_.push_back(at);
  starts_.push_back(text.size());
}

bool Classes::is_letter(STR unit) const {
  if (locale_ != nullptr) return locale_->is_alphabetic(unit);
  const char c = unit.size() == 1 ? unit[0] : '\0';
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool Classes::is_digit(STR unit) const {
  if (locale_ != nullptr) return locale_->is_numeric(unit);
  return unit.size() == 1 && unit[0] >= '0' && unit[0] <= '9';
}

void FailedStates::insert(std::size_t pattern_at, std::size_t string_at) {
  if (!dense_) {
    states_.insert({pattern_at, string_at});
    return;
  }
  if (bits_.empty()) bits_.resize(words_);
  const std::size_t bit = pattern_at * width_ + string_at;
  bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

bool is_null_value(STR text) {
  return text.size() == 1 && static_cast<unsigned char>(text[0]) == settings().null_byte;
}

}  // namespace kestrune::pattern
