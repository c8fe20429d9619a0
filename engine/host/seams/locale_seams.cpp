#include "host/seams/locale_seams.h"

#include "nls/session/collate.h"
#include "nls/session/hooks.h"
#include "nls/session/locale.h"
#include "nls/session/session.h"
#include "nls/text.h"

namespace kestrune {
namespace {

std::uint32_t gate_state(int shift) { return (NLSflags >> shift) & 3u; }

// A hook runs only when the locale has it and the caller opened its gate; its gate reads 2 for
// the call, so that the hook cannot re-enter itself, and 1 again afterwards.
class OpenGate {
 public:
  OpenGate(HookSlot slot, int shift)
      : shift_(shift), open_(hook_gates_live() && hook_present(slot) && gate_state(shift) == 1) {
    if (open_) set_hook_gate(shift_, 2);
  }
  ~OpenGate() {
    if (open_) set_hook_gate(shift_, 1);
  }
  OpenGate(const OpenGate&) = delete;
  OpenGate& operator=(const OpenGate&) = delete;
  bool open() const { return open_; }

 private:
  int shift_;
  bool open_;
};

bool category_loaded(int category) {
  return NLSLCGlobal.current[static_cast<std::size_t>(category)].type != CategoryType::none;
}

}  // namespace

bool locale_character_types() { return hook_gates_live() && category_loaded(locale_category::ctype); }

std::optional<HookAnswer> NlsTextLocale::call_hook(TextHook slot, STR text, int mode) {
  HookAnswer answer;
  switch (slot) {
    case TextHook::case_change: {
      const OpenGate gate(HookSlot::case_conversion, hook_gate::case_change);
      if (!gate.open()) return std::nullopt;
      answer.text = NLShook_case(text, mode, answer.code);
      return answer;
    }
    case TextHook::soundex: {
      const OpenGate gate(HookSlot::soundex, hook_gate::soundex);
      if (!gate.open()) return std::nullopt;
      answer.text = NLShook_soundex(text, answer.code);
      return answer;
    }
    case TextHook::trim: {
      const OpenGate gate(HookSlot::trim, hook_gate::trim);
      if (!gate.open()) return std::nullopt;
      answer.text = NLShook_trim(text, mode, answer.code);
      return answer;
    }
  }
  return std::nullopt;
}

bool NlsTextLocale::change_case(std::string& text, CaseDirection direction) const {
  const bool upper = direction == CaseDirection::upper;
  std::string converted;
  if ((upper ? NLSLCStrToUpper(text, converted) : NLSLCStrToLower(text, converted)) == 0) {
    text = std::move(converted);
    return true;
  }
  // Some character lies beyond the case tables (one of four bytes, or bytes that form none):
  // it stays as it is, and the others still change.
  converted.clear();
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = 0;
    const int decoded = NLSutf2uc(STR(text).substr(i), code);
    const std::size_t length = decoded > 0 ? static_cast<std::size_t>(decoded) : 1;
    const STR character = STR(text).substr(i, length);
    if ((upper ? NLSLCMapCharIn(character, &converted) : NLSLCMapCharOut(character, &converted)) != 0)
      converted.append(character);
    i += length;
  }
  text = std::move(converted);
  return true;
}

bool NlsTextLocale::is_space(STR character) const { return NLSLCIsSpace(character) == 1; }

std::optional<STR> NlsTextLocale::decimal_point() const {
  if (!hook_gates_live() || !category_loaded(locale_category::numeric)) return std::nullopt;
  const std::string& point = NLSLCGlobal.conventions.numeric.texts[0];
  if (point.empty()) return std::nullopt;
  return STR(point);
}

bool NlsPatternLocale::by_character() const { return NLSon != 0; }

bool NlsPatternLocale::is_alphabetic(STR character) const { return NLSLCIsAlphabetic(character) == 1; }

bool NlsPatternLocale::is_numeric(STR character) const { return NLSLCIsNumeric(character) == 1; }

std::optional<PatternHookAnswer> NlsPatternLocale::call_hook(STR string, STR pattern, int element) {
  const OpenGate gate(HookSlot::matches, hook_gate::matches);
  if (!gate.open()) return std::nullopt;
  // The hook tells through its context whether the string matched.
  int matched = 0;
  PatternHookAnswer answer;
  answer.text = NLShook_matches(string, pattern, element, &matched, answer.code);
  answer.matched = matched != 0;
  return answer;
}

LocaleCompare::Answer NlsLocaleCompare::compare(STR left, STR right, Relation relation, int precision) {
  const OpenGate gate(HookSlot::compare, hook_gate::compare);
  if (!gate.open()) return {-1, false};
  int code = -1;
  const int value = NLShook_compare(left, right, static_cast<int>(relation), precision, code);
  return {code, value != 0};
}

}  // namespace kestrune
