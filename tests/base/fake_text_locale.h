#pragma once
// A text locale for tests, with national language support on while it exists: with a scripted hook answer and
// optional character types (upper and lower case of the Latin-1 letters written in UTF-8, and U+3000 as a
// space).

#include <optional>
#include <string>
#include <vector>

#include "base/process/settings.h"
#include "base/process/text_locale.h"

namespace kestrune::testing {

class FakeTextLocale : public TextLocale {
 public:
  FakeTextLocale() {
    set_text_locale(this);
    settings().nls_on = true;
  }
  ~FakeTextLocale() override {
    set_text_locale(nullptr);
    settings().nls_on = false;
  }

  /// The answer the next hook call gets, for the given slot; none answers nothing.
  std::optional<TextHook> hook_slot;
  HookAnswer hook_answer;
  bool character_types = false;
  std::string point;
  std::vector<int> hook_modes;

  std::optional<HookAnswer> call_hook(TextHook slot, STR, int mode) override {
    if (!hook_slot || *hook_slot != slot) return std::nullopt;
    hook_modes.push_back(mode);
    return hook_answer;
  }
  bool has_character_types() const override { return character_types; }
  bool change_case(std::string& text, CaseDirection direction) const override {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == 0xC3 && i + 1 < text.size()) {
        auto next = static_cast<unsigned char>(text[++i]);
        if (direction == CaseDirection::upper && next >= 0xA0 && next <= 0xBE) next -= 0x20;
        if (direction == CaseDirection::lower && next >= 0x80 && next <= 0x9E) next += 0x20;
        out += '\xC3';
        out += static_cast<char>(next);
      } else if (c >= 0xF0) {
        return false;  // a four-byte character cannot be converted
      } else {
        out += static_cast<char>(direction == CaseDirection::upper ? std::toupper(c) : std::tolower(c));
      }
    }
    text = out;
    return true;
  }
  bool is_space(STR character) const override {
    return character.starts_with("\xE3\x80\x80") || character.starts_with(" ") || character.starts_with("\t");
  }
  std::optional<STR> decimal_point() const override {
    if (point.empty()) return std::nullopt;
    return STR(point);
  }
};

}  // namespace kestrune::testing
