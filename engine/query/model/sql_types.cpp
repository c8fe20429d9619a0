// SQL type codes, type texts, and the conversion and format codes of types.

#include "query/model/sql_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "query/model/column.h"

namespace kestrune {

namespace {

constexpr std::array<STR, 15> type_names = {
    "INTEGER",  "SMALLINT", "CHARACTER",  "FLOAT", "REAL", "DOUBLE PRECISION",
    "VARCHAR",  "DECIMAL",  "NUMERIC",    "DATE",  "TIME", "NATIONAL CHAR",
    "NVARCHAR", "BIT",      "BIT VARYING"};

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// The comma-separated numbers after a type name; an empty or non-numeric part is absent.
std::vector<std::optional<long>> type_numbers(STR text) {
  std::vector<std::optional<long>> out;
  std::size_t at = text.find(',');
  while (at != STR::npos) {
    const std::size_t end = text.find(',', at + 1);
    STR part = text.substr(at + 1, end == STR::npos ? STR::npos : end - at - 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    long n = 0;
    const auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    out.push_back(ec == std::errc() && p != part.data() ? std::optional<long>(n) : std::nullopt);
    at = end;
  }
  return out;
}

std::int32_t clamp_length(std::optional<long> given, long absent, long most, bool not_positive_is_absent) {
  if (!given || (not_positive_is_absent && *given <= 0)) return static_cast<std::int32_t>(absent);
  return static_cast<std::int32_t>(std::clamp(*given, 0L, most));
}

}  // namespace

STR sql_type_name(sql_type_code code) {
  const int i = static_cast<int>(code);
  return i >= 0 && i < static_cast<int>(type_names.size()) ? type_names[i] : STR();
}

bool is_character_type(sql_type_code code) {
  return code == sql_type_code::character || code == sql_type_code::varchar ||
         code == sql_type_code::national_char || code == sql_type_code::nvarchar;
}

bool is_bit_type(sql_type_code code) {
  return code == sql_type_code::bit || code == sql_type_code::bit_varying;
}

STR value_class_word(ValueClass c) {
  switch (c) {
    case ValueClass::bit: return "bit";
    case ValueClass::date: return "date";
    case ValueClass::time: return "time";
    case ValueClass::number:
    case ValueClass::integer:
    case ValueClass::floating_marker: return "number";
    case ValueClass::text: break;
  }
  return "character";
}

bool sql_type_record_check(SqlTypeRecord& type) {
  switch (type.code) {
    case sql_type_code::character:
      if (!type.length_given) type.length = 1;
      if (type.length < 1 || type.length > 254) {
        warning(msg::sql_char_length, type.length);
        return false;
      }
      break;
    case sql_type_code::varchar:
      if (!type.length_given) type.length = 254;
      if (type.length < 1 || type.length > 65535) {
        warning(msg::sql_varchar_length, type.length);
        return false;
      }
      break;
    case sql_type_code::float_:
      if (!type.length_given) type.length = 15;
      if (type.length == 0) {
        warning(msg::sql_float_precision);
        return false;
      }
      break;
    case sql_type_code::decimal:
    case sql_type_code::numeric:
      if (type.length_given && type.length < 1) {
        warning(msg::sql_decimal_precision, type.length);
        return false;
      }
      if (type.scale < 0 || type.scale > 9) {
        warning(msg::sql_decimal_scale, type.scale);
        return false;
      }
      if (type.length_given && type.length < type.scale) {
        warning(msg::sql_decimal_scale_above_precision, type.scale, type.length);
        return false;
      }
      break;
    default: break;
  }
  return true;
}

void sql_type_conversion(const SqlTypeRecord& type, query_column& column) {
  column.sql_type = type.code;
  column.sql_length = type.length;
  column.sql_scale = 0;
  std::string conversion, format;
  switch (type.code) {
    case sql_type_code::integer:
    case sql_type_code::smallint:
      conversion = "MD0";
      format = "10R";
      break;
    case sql_type_code::character:
    case sql_type_code::national_char: format = fmt::format("{}L", type.length); break;
    case sql_type_code::float_:
      conversion = "QX";
      format = fmt::format("{}R", type.length + 1);
      break;
    case sql_type_code::real:
      conversion = "QX";
      format = "10R";
      break;
    case sql_type_code::double_precision:
      conversion = "QX";
      format = "30R";
      break;
    case sql_type_code::varchar:
    case sql_type_code::nvarchar: format = "10T"; break;
    case sql_type_code::decimal:
    case sql_type_code::numeric:
      conversion = fmt::format("MD{}{}", type.scale, type.scale);
      column.sql_scale = static_cast<std::int16_t>(type.scale);
      if (type.length_given) {
        format = fmt::format("{}R", type.length + 1);
      } else {
        format = "10R";
        column.sql_length = type.scale != 0 ? 8 : 9;
      }
      break;
    case sql_type_code::date:
      conversion = "D";
      format = "11R";
      break;
    case sql_type_code::time:
      conversion = "MTS";
      format = "8R";
      break;
    case sql_type_code::bit:
    case sql_type_code::bit_varying: format = "10L"; break;
    case sql_type_code::none: break;
  }
  column.conversion = std::move(conversion);
  column.text = std::move(format);
}

ParsedSqlType sqltype_parse(STR text, std::string& conversion) {
  ParsedSqlType out;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty()) return out;
  const STR name = text.substr(0, text.find(','));
  const char first = upper(name[0]);
  const char second = name.size() > 1 ? upper(name[1]) : 0;
  const char fourth = name.size() > 3 ? upper(name[3]) : 0;
  const std::vector<std::optional<long>> numbers = type_numbers(text);
  const std::optional<long> length = numbers.empty() ? std::nullopt : numbers[0];
  bool decimal = false;
  switch (first) {
    case 'B':
      out.code = sql_type_code::bit;
      out.length = clamp_length(length, 1, 2032, false);
      break;
    case 'C':
      out.code = sql_type_code::character;
      out.length = clamp_length(length, 1, 65535, false);
      break;
    case 'D':
      if (second == 'O')
        out.code = sql_type_code::double_precision;
      else if (second == 'A')
        out.code = sql_type_code::date;
      else
        decimal = true;
      break;
    case 'F': {
      out.code = sql_type_code::float_;
      const bool absent = !length || *length == 0 || *length >= 16;
      out.length = absent ? 15 : static_cast<std::int32_t>(std::max(*length, 1L));
      break;
    }
    case 'I': out.code = sql_type_code::integer; break;
    case 'N':
      if (second == 'C') {
        out.code = sql_type_code::national_char;
        out.length = clamp_length(length, 1, 65535, false);
      } else if (second == 'V') {
        out.code = sql_type_code::nvarchar;
        out.length = clamp_length(length, 254, 65535, true);
      } else {
        decimal = true;
      }
      break;
    case 'R': out.code = sql_type_code::real; break;
    case 'S':
      out.code = sql_type_code::smallint;
      out.length = 5;
      break;
    case 'T': out.code = sql_type_code::time; break;
    case 'V':
      if (fourth == 'B') {
        out.code = sql_type_code::bit_varying;
        out.length = clamp_length(length, 2032, 524280, false);
      } else {
        out.code = sql_type_code::varchar;
        out.length = clamp_length(length, 254, 65535, true);
      }
      break;
    default: return out;
  }
  if (decimal) {
    const std::optional<long> scale = numbers.size() > 1 ? numbers[1] : std::nullopt;
    out.length = length ? static_cast<std::int32_t>(*length) : 0;
    if (scale && *scale != 0) {
      out.code = sql_type_code::decimal;
      out.scale = static_cast<std::int16_t>(*scale);
      if (conversion.empty()) conversion = fmt::format("MD{}", std::to_string(*scale).front());
    } else {
      out.code = sql_type_code::integer;
    }
  }
  return out;
}

char format_justification(STR format) {
  char quote = 0;
  for (char c : format) {
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    switch (upper(c)) {
      case 'L':
      case 'T': return 'L';
      case 'R': return 'R';
      case 'U': return 'U';
      default: break;
    }
  }
  return 'L';
}

int format_width(STR format) {
  int n = 0;
  std::from_chars(format.data(), format.data() + format.size(), n);
  return n;
}

}  // namespace kestrune
