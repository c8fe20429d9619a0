#include "conv/codes/conversion.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "conv/settings.h"
#include "conv/text/translation.h"

namespace kestrune {
namespace {

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool is_element_end(char c) { return is_mark_at_least(c, static_cast<char>(mark::lowest)); }

bool has_mark(STR value) {
  for (char c : value)
    if (is_element_end(c)) return true;
  return false;
}

/// Whether a step sees the value whole, marks and all, rather than element by element.
bool whole_value(const ConversionStep& step) {
  if (const auto* radix = std::get_if<RadixCode>(&step)) return radix->whole_value();
  return std::holds_alternative<PluggedCode>(step);
}

ConvStatus apply_to_element(const ConversionStep& step, STR value, bool input, std::string& out) {
  return std::visit(
      [&](const auto& code) -> ConvStatus {
        using Code = std::decay_t<decltype(code)>;
        if constexpr (std::is_same_v<Code, CharClassCode>) {
          return code.apply(value, out);
        } else if constexpr (std::is_same_v<Code, PluggedCode>) {
          const ConversionSettings& s = conversion_settings();
          if (code.correlative && s.correlatives) return s.correlatives->evaluate(value, code.code, out);
          if (!code.correlative && s.translation)
            return s.translation->translate(value, code.code, input, out);
          out += value;
          return ConvStatus::bad_code;
        } else {
          return input ? code.input(value, out) : code.output(value, out);
        }
      },
      step);
}

/// Combines the statuses of the elements of one value.
struct StatusTally {
  bool any_ok = false;
  ConvStatus failure = ConvStatus::ok;
  void add(ConvStatus s) {
    if (s == ConvStatus::ok)
      any_ok = true;
    else if (failure == ConvStatus::ok || s == ConvStatus::bad_code)
      failure = s;
  }
  ConvStatus result() const {
    if (failure == ConvStatus::ok) return ConvStatus::ok;
    return any_ok ? ConvStatus::partial : failure;
  }
};

ConvStatus hook_status(const ConversionHookAnswer& answer, STR value, std::string& out, bool& answered) {
  answered = true;
  switch (answer.status) {
    case 0: out += answer.text; return ConvStatus::ok;
    case 1:
    case -1: answered = false; return ConvStatus::ok;
    case 3: out += value; return ConvStatus::bad_code;
    default: out += value; return ConvStatus::bad_data;
  }
}

ConvStatus convert(STR value, STR code, bool input, std::string& out) {
  if (LocaleConversionHook* hook = conversion_settings().locale_hook) {
    bool answered = false;
    const ConvStatus s =
        hook_status(input ? hook->iconv(value, code) : hook->oconv(value, code), value, out, answered);
    if (answered) return s;
  }
  if (code.empty()) {
    out += value;
    return ConvStatus::ok;
  }
  if (std::memchr(code.data(), mark::value, code.size()) == nullptr) {
    // Callers convert column after column by the same code: keep the last one read.
    static std::string last_code;
    static std::optional<ConversionStep> last_step;
    if (!last_step || code != last_code) {
      last_step = parse_conversion_step(code);
      last_code.assign(code);
      if (!last_step) {
        out += value;
        return ConvStatus::bad_code;
      }
    }
    if (std::holds_alternative<PluggedCode>(*last_step)) {
      // An evaluator may convert again, replacing the kept code: work on a copy.
      const ConversionStep step = *last_step;
      return apply_conversion_step(step, value, input, out);
    }
    return apply_conversion_step(*last_step, value, input, out);
  }
  const Conversion conversion = Conversion::parse(code);
  return input ? conversion.input(value, out) : conversion.output(value, out);
}

}  // namespace

std::optional<ConversionStep> parse_conversion_step(STR code) {
  if (code.empty()) return std::nullopt;
  const char first = upper(code[0]);
  const char second = code.size() > 1 ? upper(code[1]) : 0;
  switch (first) {
    case 'D':
      if (auto c = DateCode::parse(code)) return *c;
      return std::nullopt;
    case 'M':
      switch (second) {
        case 'T':
          if (auto c = TimeCode::parse(code)) return *c;
          return std::nullopt;
        case 'D':
        case 'L':
        case 'R':
          if (auto c = MaskedDecimal::parse(code)) return *c;
          return std::nullopt;
        case 'C':
          if (auto c = CharClassCode::parse(code)) return *c;
          return std::nullopt;
        case 'X':
        case 'O':
        case 'B':
          if (auto c = RadixCode::parse(code)) return *c;
          return std::nullopt;
        default: return std::nullopt;
      }
    case 'X':
      if (auto c = RadixCode::parse(code)) return *c;
      return std::nullopt;
    case 'B':
      if (auto c = BitCode::parse(code)) return *c;
      return std::nullopt;
    case 'Q':
      if (auto c = FloatCode::parse(code)) return *c;
      return std::nullopt;
    case 'A':
    case 'F': return PluggedCode{true, std::string(code)};
    case 'T': return PluggedCode{false, std::string(code)};
    default: return std::nullopt;
  }
}

ConvStatus apply_conversion_step(const ConversionStep& step, STR value, bool input, std::string& out) {
  return within_largest_result(value, out, [&] {
    if (whole_value(step) || !has_mark(value)) return apply_to_element(step, value, input, out);
    StatusTally tally;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= value.size(); ++i) {
      if (i < value.size() && !is_element_end(value[i])) continue;
      tally.add(apply_to_element(step, value.substr(start, i - start), input, out));
      check_result_room(out);
      if (i < value.size()) out += value[i];
      start = i + 1;
    }
    return tally.result();
  });
}

Conversion Conversion::parse(STR code) {
  Conversion c;
  if (code.empty()) return c;
  for (;;) {
    const std::size_t mark_at = code.find(mark::value);
    const std::optional<ConversionStep> step = parse_conversion_step(code.substr(0, mark_at));
    if (!step) {
      c.valid_ = false;
      c.steps_.clear();
      return c;
    }
    c.steps_.push_back(*step);
    if (mark_at == STR::npos) return c;
    code.remove_prefix(mark_at + 1);
  }
}

ConvStatus Conversion::run(STR value, bool input, std::string& out) const {
  if (!valid_) {
    out += value;
    return ConvStatus::bad_code;
  }
  if (steps_.empty()) {
    out += value;
    return ConvStatus::ok;
  }
  if (steps_.size() == 1) return apply_conversion_step(steps_.front(), value, input, out);
  std::string current(value);
  std::string next;
  bool partial = false;
  for (std::size_t k = 0; k < steps_.size(); ++k) {
    const ConversionStep& step = steps_[input ? steps_.size() - 1 - k : k];
    next.clear();
    const ConvStatus s = apply_conversion_step(step, current, input, next);
    if (s == ConvStatus::bad_data || s == ConvStatus::bad_code) {
      out += value;
      return s;
    }
    partial = partial || s == ConvStatus::partial;
    current.swap(next);
  }
  out += current;
  return partial ? ConvStatus::partial : ConvStatus::ok;
}

ConvStatus Conversion::output(STR value, std::string& out) const { return run(value, false, out); }
ConvStatus Conversion::input(STR value, std::string& out) const { return run(value, true, out); }

ConvStatus oconv(STR value, STR code, std::string& out) { return convert(value, code, false, out); }
ConvStatus iconv(STR value, STR code, std::string& out) { return convert(value, code, true, out); }

Converted oconv(STR value, STR code) {
  Converted result;
  result.status = oconv(value, code, result.text);
  return result;
}

Converted iconv(STR value, STR code) {
  Converted result;
  result.status = iconv(value, code, result.text);
  return result;
}

std::string trans(STR file, STR ids, STR field, STR code, int& status) {
  if (FileTranslation* translation = conversion_settings().translation)
    return translation->trans(file, ids, field, code, status);
  status = trans_status::no_file;
  return {};
}

}  // namespace kestrune
