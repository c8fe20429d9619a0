// ALPHA, ASCII, EBCDIC, CHAR, SEQSUM, CHECKSUM, DOWNCASE and BCONVERT.

#include "builtins/text/characters.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/text_locale.h"
#include "base/text/string_functions.h"
#include "builtins/operand_rules.h"
#include "interp/machine/frame.h"
#include "nls/session/collate.h"
#include "nls/session/hooks.h"

namespace kestrune {

namespace {

using ByteTable = std::array<std::uint8_t, 256>;

constexpr ByteTable ebcdic_to_ascii = {
    0x00, 0x01, 0x02, 0x03, 0x80, 0x09, 0x81, 0x7F, 0x82, 0x83, 0x84, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,  //
    0x10, 0x11, 0x12, 0x85, 0x86, 0x87, 0x08, 0x88, 0x18, 0x19, 0x89, 0x8A, 0x1C, 0x1D, 0x1E, 0x1F,  //
    0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x0A, 0x17, 0x1B, 0x90, 0x91, 0x92, 0x93, 0x94, 0x05, 0x06, 0x07,  //
    0x95, 0x96, 0x16, 0x97, 0x98, 0x99, 0x9A, 0x04, 0x9B, 0x9C, 0x13, 0x9D, 0x14, 0x15, 0x9E, 0x1A,  //
    0x20, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0x2E, 0x3C, 0x28, 0x2B, 0xA9,  //
    0x26, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x5E,  //
    0x2D, 0x2F, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0x7C, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,  //
    0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,  //
    0x5B, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9,  //
    0x5D, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,  //
    0xD0, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,  //
    0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6,  //
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC,  //
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2,  //
    0x5C, 0xF3, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,  //
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

constexpr ByteTable invert(const ByteTable& table) {
  ByteTable out{};
  for (int i = 0; i < 256; ++i) out[table[i]] = static_cast<std::uint8_t>(i);
  return out;
}

constexpr ByteTable ascii_to_ebcdic = invert(ebcdic_to_ascii);

std::string translate(STR text, const ByteTable& table) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(table[static_cast<unsigned char>(c)]);
  return out;
}

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

/// A one-operand handler whose null operand gives the null result.
template <typename Compute>
void with_text(Compute compute) {
  VAR& in = next_operand();
  if (in.type() == VarType::null) {
    store_null_result(next_operand());
    return;
  }
  LoadedText text = string_coercion(in);
  compute(text.view(), next_operand());
}

// The BCONVERT machine. Bytes are compared unsigned; the table and the text each end at their
// first NUL, which `at` reports as 0 beyond the end.
class Rewriter {
 public:
  Rewriter(STR text, STR table)
      : s_(text.substr(0, text.find('\0'))), t_(table.substr(0, table.find('\0'))) {}

  std::string run() {
    while (p_ < s_.size()) {
      mark_ = p_;
      state_ = 1;
      tp_ = 0;
      if (!token()) break;
    }
    return std::move(out_);
  }

 private:
  unsigned char s_at(std::size_t i) const { return i < s_.size() ? static_cast<unsigned char>(s_[i]) : 0; }
  unsigned char t_at(std::size_t i) const { return i < t_.size() ? static_cast<unsigned char>(t_[i]) : 0; }

  /// What the machine does after an action.
  enum class Step { match_again, next_action, token_ends, conversion_ends };

  /// One token; false when the conversion ends.
  bool token() {
    bool matched = match_step();
    for (;;) {
      switch (act(matched)) {
        case Step::match_again: matched = match_step(); break;
        case Step::next_action: {
          // After D, F and R: the next action, the character counted as not matched.
          const unsigned char next = t_at(tp_);
          if (next == 0 || next >= 0xFC) return true;
          matched = false;
          break;
        }
        case Step::token_ends: return true;
        case Step::conversion_ends: return false;
      }
    }
  }

  /// Runs the action at `tp_`.
  Step act(bool matched) {
    switch (t_at(tp_)) {
      case 'C': return ChangeState(matched);
      case 'D': return emit_pending_and_more();
      case 'F': return emit_pending_low_bytes();
      case 'R': return skip_bytes();
      case 'K': return skip_to_byte();
      case 'T': return emit_text();
      default: return copy_one(matched);
    }
  }

  /// C n: on to state n when it lies beyond the next one, else to the next state.
  Step ChangeState(bool matched) {
    ++tp_;
    const int n = number();
    while (t_at(tp_) != 0 && t_at(tp_) != 0xFE) ++tp_;
    const int target = n > state_ + 1 ? n : state_ + 1;
    if (t_at(tp_) == 0xFE) ++tp_;
    while (state_ + 1 < target && t_at(tp_) != 0) {
      while (t_at(tp_) != 0 && t_at(tp_) != 0xFE) ++tp_;
      if (t_at(tp_) == 0xFE) ++tp_;
      ++state_;
    }
    state_ = target;
    return matched ? Step::match_again : Step::token_ends;
  }

  /// D n: the pending bytes and n more, stopping at the end of the text.
  Step emit_pending_and_more() {
    ++tp_;
    const auto n = static_cast<std::size_t>(number());
    const std::size_t end = std::min(s_.size(), p_ + n);
    out_.append(s_.substr(mark_, end - mark_));
    p_ = end;
    mark_ = p_;
    return Step::next_action;
  }

  /// F: the pending bytes below 0x80.
  Step emit_pending_low_bytes() {
    ++tp_;
    for (std::size_t i = mark_; i < p_; ++i) {
      if (s_at(i) < 0x80) out_.push_back(s_[i]);
    }
    mark_ = p_;
    return Step::next_action;
  }

  /// R n: n bytes skipped, not past the end.
  Step skip_bytes() {
    ++tp_;
    const auto n = static_cast<std::size_t>(number());
    p_ = std::min(s_.size(), p_ + n);
    return Step::next_action;
  }

  /// K c: past the next byte and on beyond the byte c; the text ending first ends it all.
  Step skip_to_byte() {
    ++tp_;
    const unsigned char c = t_at(tp_);
    if (tp_ < t_.size()) ++tp_;
    if (p_ < s_.size()) ++p_;
    while (p_ < s_.size() && s_at(p_) != c) ++p_;
    if (p_ >= s_.size()) return Step::conversion_ends;
    ++p_;
    return Step::token_ends;
  }

  /// T text: the text up to the next subvalue mark or above.
  Step emit_text() {
    ++tp_;
    const std::size_t start = tp_;
    while (tp_ < t_.size() && t_at(tp_) < 0xFC) ++tp_;
    out_.append(t_.substr(start, tp_ - start));
    return Step::token_ends;
  }

  /// Any other action: the token's first byte is written alone and the next one matched afresh.
  Step copy_one(bool matched) {
    out_.push_back(s_[mark_]);
    p_ = mark_ + 1;
    return matched && p_ < s_.size() ? Step::match_again : Step::token_ends;
  }

  /// The match step in the state that starts at `tp_`; leaves `tp_` on the action to run.
  bool match_step() {
    int k = 0;
    bool matched = false;
    unsigned char c = s_at(p_);
    if (t_at(tp_) != 0 && t_at(tp_) < 0xFD) {
      while (t_at(tp_) != c && t_at(tp_) != 0 && t_at(tp_) != 0xFB && t_at(tp_) != 0xFE) {
        ++tp_;
        ++k;
      }
      matched = t_at(tp_) == c || t_at(tp_) == 0xFB;
    }
    if ((t_at(tp_) == 0xFB || t_at(tp_) == c) && c != 0) ++p_;
    while (t_at(tp_) != 0 && t_at(tp_) != 0xFD) ++tp_;
    if (t_at(tp_) == 0xFD) ++tp_;
    if (!matched) k = 999;
    for (int i = 0; i < k; ++i) {
      while (t_at(tp_) != 0 && t_at(tp_) < 0xFC) ++tp_;
      if (t_at(tp_) == 0xFC) ++tp_;
    }
    return matched;
  }

  int number() {
    int n = 0;
    while (t_at(tp_) >= '0' && t_at(tp_) <= '9') {
      if (n < 100000000) n = n * 10 + (t_at(tp_) - '0');
      ++tp_;
    }
    return n;
  }

  STR s_;
  STR t_;
  std::string out_;
  std::size_t p_ = 0;
  std::size_t mark_ = 0;
  std::size_t tp_ = 0;
  int state_ = 1;
};

}  // namespace

namespace {

bool all_ascii_letters(STR text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return is_letter(static_cast<unsigned char>(c)); });
}

// The locale's alpha hook, when the locale has one and the caller opened its gate: its answer,
// 0 after warning 47077 when it fails, or nothing when it declines or is not to be asked.
std::optional<int> alpha_hook(STR text) {
  if (!hook_gates_live() || !hook_present(HookSlot::alphabetic)) return std::nullopt;
  if (((NLSflags >> hook_gate::alpha) & 3u) != 1) return std::nullopt;
  set_hook_gate(hook_gate::alpha, 2);
  int code = -1;
  const int answer = NLShook_alpha(text, code);
  set_hook_gate(hook_gate::alpha, 1);
  if (code == 0) return answer != 0 ? 1 : 0;
  if (code == -1) return std::nullopt;
  warning(msg::alpha_hook_failed, code);
  return 0;
}

// Every character alphabetic by the locale's character classes.
bool all_locale_letters(STR text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = character_length(text, at);
    if (NLSLCIsAlphabetic(text.substr(at, length)) != 1) return false;
    at += length;
  }
  return true;
}

}  // namespace

int alphaform(STR text) {
  if (text.empty()) return 0;
  if (nls_on()) {
    if (const std::optional<int> answer = alpha_hook(text)) return *answer;
    const TextLocale* locale = text_locale();
    if (locale != nullptr && locale->has_character_types()) return all_locale_letters(text) ? 1 : 0;
  }
  return all_ascii_letters(text) ? 1 : 0;
}

std::string bconvert(STR text, STR table) { return Rewriter(text, table).run(); }

int checksum(STR text) {
  std::uint32_t crc = 0;
  for (char c : text) {
    crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
  }
  return static_cast<int>(crc & 0xFFFF);
}

void op_alpha() {
  with_text([](STR text, VAR& out) {
    int letters;
    {
      const HookGate gate(hook_gate::alpha);
      letters = alphaform(text);
    }
    store_integer_result(out, letters);
  });
}

void op_ascii() {
  with_text([](STR text, VAR& out) { store_text_result(out, translate(text, ebcdic_to_ascii)); });
}

void op_ebcdic() {
  VAR& in = next_operand();
  LoadedText text = text_not_null(in);
  store_text_result(next_operand(), translate(text.view(), ascii_to_ebcdic));
}

void op_char() {
  VAR& in = next_operand();
  if (in.type() == VarType::null) {
    store_null_result(next_operand());
    return;
  }
  auto byte = static_cast<unsigned char>(integer_coercion(in) & 0xFF);
  std::string out;
  if (nls_on() && !opcode_variant() && byte > 0x80 && byte < 0xF8) {
    out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
  } else {
    out.push_back(static_cast<char>(byte));
  }
  store_text_result(next_operand(), std::move(out));
}

void op_seqsum() {
  with_text([](STR text, VAR& out) {
    std::int32_t sum = 0;
    for (char c : text) {
      auto b = static_cast<unsigned char>(c);
      if (b < 0xFB) sum += b;
    }
    store_integer_result(out, sum);
  });
}

void op_checksum() {
  with_text([](STR text, VAR& out) { store_integer_result(out, checksum(text)); });
}

void op_downcase() {
  with_text([](STR text, VAR& out) {
    std::string copy(text);
    if (!copy.empty()) {
      const HookGate gate(hook_gate::case_change);
      str_fold_case(copy);
    }
    store_text_result(out, std::move(copy));
  });
}

void op_bconvert() {
  VAR& s = next_operand();
  VAR& t = next_operand();
  VAR& out = next_operand();
  if (s.type() == VarType::null || t.type() == VarType::null) {
    store_null_result(out);
    return;
  }
  LoadedText text = string_coercion(s);
  LoadedText table = string_coercion(t);
  store_text_result(out, bconvert(text.view(), table.view()));
}

}  // namespace kestrune
