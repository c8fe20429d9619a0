#include "conv/numbers/format.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/text_locale.h"
#include "conv/settings.h"

namespace kestrune {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<FieldJustify> justification(char c) {
  switch (std::toupper(static_cast<unsigned char>(c))) {
    case 'L': return FieldJustify::left;
    case 'R': return FieldJustify::right;
    case 'T': return FieldJustify::text;
    case 'U': return FieldJustify::unlimited;
    default: return std::nullopt;
  }
}

bool is_format_option(char c) {
  return STR("$,TZBCDEMN").find(static_cast<char>(std::toupper(static_cast<unsigned char>(c)))) != STR::npos;
}

// A whole number as the plain style writes it: "0", or an optional minus and digits without a
// leading zero.
bool is_plain_whole_number(STR value) {
  if (value == "0") return true;
  if (!value.empty() && value.front() == '-') value.remove_prefix(1);
  if (value.empty() || value.front() == '0') return false;
  return std::all_of(value.begin(), value.end(), is_digit);
}

// The style that writes a whole number as it stands: no decimals or scaling, no separators,
// currency or sign marks of its own, no field to lay out.
bool writes_whole_numbers_plainly(const NumberStyle& style, const FieldLayout& layout) {
  return style.decimals == 0 && style.scale == 0 && !style.thousands && !style.currency &&
         !style.fixed_currency && !style.custom && style.sign == SignStyle::minus && layout.width == 0 &&
         layout.positions == 0;
}

std::string number_text(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

FormatCode FormatCode::parse(STR code) {
  FormatCode f;
  std::size_t i = 0;
  const bool masked = !code.empty() && std::toupper(static_cast<unsigned char>(code[0])) == 'M';
  if (masked) ++i;
  int width = 0;
  while (i < code.size() && is_digit(code[i])) {
    if (width > 100000) return f;
    width = width * 10 + (code[i++] - '0');
  }
  f.layout_.width = width;
  if (i < code.size() && justification(code[i])) {
    f.layout_.justify = *justification(code[i++]);
  } else if (i + 1 < code.size() && justification(code[i + 1])) {
    f.layout_.fill = code[i];
    f.layout_.justify = *justification(code[i + 1]);
    i += 2;
  } else {
    return f;
  }
  bool numeric = masked;
  if (i < code.size() && is_digit(code[i])) {
    f.style_.decimals = code[i++] - '0';
    numeric = true;
    if (i < code.size() && is_digit(code[i]))
      f.style_.scale = code[i++] - '0';
    else
      f.style_.scale = masked ? f.style_.decimals : 0;
  }
  int signs = 0;
  while (i < code.size() && is_format_option(code[i])) {
    f.style_.take_option(code[i++], signs);
    numeric = true;
  }
  if (signs > 1) return f;
  if (i < code.size() && !f.layout_.take_mask(code.substr(i))) return f;
  f.numeric_ = numeric;
  f.valid_ = true;
  return f;
}

bool format_amount(STR value, const NumberStyle& style, const FieldLayout& layout, const TextMeasure* measure,
                   std::string& out) {
  // The common case of a whole number in the plain style comes out as it went in.
  if (writes_whole_numbers_plainly(style, layout) && is_plain_whole_number(value) &&
      !(style.zero_empty && value == "0")) {
    out += value;
    return true;
  }
  const NumberConventions& conventions = conversion_settings().numbers;
  std::optional<DecimalText> amount = DecimalText::parse_scientific(value, conventions.decimal);
  if (!amount) return false;
  amount->shift(-style.scale);
  amount->round_to(style.decimals, style.truncate);
  const std::size_t start = out.size();
  const bool shown = !(style.zero_empty && amount->is_zero());
  if (layout.width == 0 && layout.positions == 0) {
    if (shown) render_amount(*amount, style, conventions, out);
  } else {
    std::string text;
    if (shown) render_amount(*amount, style, conventions, text);
    layout.lay_out(text, out, measure);
  }
  if (style.fixed_currency && shown) {
    // The currency sign takes the first places of the field when they are fill, else it goes
    // in front.
    const STR currency = conventions.currency;
    bool room = out.size() - start >= currency.size();
    for (std::size_t i = start; room && i < start + currency.size(); ++i)
      room = out[i] == layout.fill || out[i] == ' ';
    if (room)
      out.replace(start, currency.size(), currency);
    else
      out.insert(start, currency);
  }
  return true;
}

ConvStatus FormatCode::apply(STR value, std::string& out, const FormatOptions& options) const {
  if (!valid_) {
    out += value;
    return ConvStatus::bad_code;
  }
  return within_largest_result(value, out, [&] { return apply_valid(value, out, options); });
}

ConvStatus FormatCode::apply_valid(STR value, std::string& out, const FormatOptions& options) const {
  if (!numeric_) {
    layout_.lay_out(value, out, options.measure);
    return ConvStatus::ok;
  }
  if (value.empty() && options.ultix) return ConvStatus::bad_data;
  std::string from_number;
  if (options.value_number && *options.value_number != 0) {
    const std::optional<DecimalText> parsed = DecimalText::parse_scientific(value, conversion_point());
    if (parsed && parsed->is_zero()) {
      from_number = number_text(*options.value_number);
      value = from_number;
    }
  }
  if (value.empty()) value = "0";
  if (!format_amount(value, style_, layout_, options.measure, out)) {
    out += value;
    return ConvStatus::bad_data;
  }
  return ConvStatus::ok;
}

ConvStatus format(STR value, STR code, std::string& out, const FormatOptions& options) {
  if (LocaleConversionHook* hook = conversion_settings().locale_hook) {
    ConversionHookAnswer answer = hook->format(value, code);
    switch (answer.status) {
      case 0: out += answer.text; return ConvStatus::ok;
      case 1:
      case -1: break;
      case 2: return ConvStatus::bad_data;
      case 3: return ConvStatus::bad_code;
      default: warning(msg::format_hook_failed); return ConvStatus::bad_data;
    }
  }
  return FormatCode::parse(code).apply(value, out, options);
}

Converted format(STR value, STR code, const FormatOptions& options) {
  Converted result;
  result.status = format(value, code, result.text, options);
  return result;
}

namespace {

class CharacterMeasure final : public TextMeasure {
 public:
  std::size_t character_length(STR text, std::size_t at) const override {
    return kestrune::character_length(text, at);
  }
  int display_width(STR) const override { return 1; }
};

}  // namespace

const TextMeasure& character_measure() {
  static const CharacterMeasure measure;
  return measure;
}

}  // namespace kestrune
