// Program values to SQL values and back, for connections to this system's engine, to a sibling
// engine's server and to ODBC sources.

#include "sqlclient/opcodes/values.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/numbers/number.h"
#include "base/process/text_locale.h"
#include "base/text/strings.h"
#include "conv/codes/conversion.h"
#include "sqlclient/diagnostics.h"

namespace kestrune {

namespace {

namespace sqlt {
inline constexpr int char_ = 1, numeric = 2, decimal = 3, integer = 4, smallint = 5, float_ = 6, real = 7,
                     double_ = 8, date = 9, time = 10, timestamp = 11, varchar = 12, longvarchar = -1,
                     binary = -2, varbinary = -3, longvarbinary = -4, bigint = -5, tinyint = -6, bit = -7,
                     wchar = -8, wvarchar = -9, wlongvarchar = -10;
}

namespace client {
inline constexpr int character = 1, fallback = 99, basic = 100, internal_date = 101, number = 102,
                     internal_time = 103, binary = -2;
}

constexpr double date_limit = 4000000000.0;

bool is_binary(int type) {
  return type == sqlt::binary || type == sqlt::varbinary || type == sqlt::longvarbinary;
}

bool is_numeric_type(int type) {
  return (type >= sqlt::numeric && type <= sqlt::double_) || type == sqlt::bit || type == sqlt::tinyint ||
         type == sqlt::bigint;
}

// Applies `each` to every value of a text parted by value marks; false when one fails.
template <class Each>
bool each_value(STR text, Each each) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find(mark::value, at);
    if (!each(text.substr(at, end == STR::npos ? STR::npos : end - at), end != STR::npos)) return false;
    if (end == STR::npos) return true;
    at = end + 1;
  }
}

// The conversion of every value of `text` by `code`, value marks kept.
bool convert_values(STR text, STR code, bool input, std::string& out) {
  out.clear();
  return each_value(text, [&](STR value, bool more) {
    std::string converted;
    const ConvStatus status = input ? iconv(value, code, converted) : oconv(value, code, converted);
    if (status != ConvStatus::ok) return false;
    out += converted;
    if (more) out += mark::value;
    return true;
  });
}

bool is_null_text(STR value) { return value == sql_null_text(); }

// Every value is a number (or empty, or the SQL null).
bool all_numeric(STR text) {
  return each_value(text, [](STR value, bool) {
    if (value.empty() || is_null_text(value)) return true;
    DigitCount digits;
    return !stfori(value).stop && numstr_scan(value, digits) == 0;
  });
}

bool date_dashes(STR text) { return text.size() >= 10 && text[4] == '-' && text[7] == '-'; }

}  // namespace

int numstr_scan(STR text, DigitCount& out) {
  out = {};
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  while (at < text.size() && text[at] == '0') ++at;
  int integer = 0;
  bool any = at > 0 && text[at - 1] == '0';
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++integer, ++at, any = true;
  std::string fraction;
  // The locale's decimal point when its numeric convention is in force, else the conversions'.
  const STR point = decimal_point();
  if (!point.empty() && text.substr(at).starts_with(point)) {
    at += point.size();
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (fraction.size() < 19) fraction += text[at];
      ++at;
      any = true;
    }
  }
  if (!any) return 1;
  int exponent = 0;
  if (at < text.size() && (text[at] == 'E' || text[at] == 'e')) {
    ++at;
    int sign = 1;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) sign = text[at++] == '-' ? -1 : 1;
    int digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 2)
      exponent = exponent * 10 + (text[at++] - '0'), ++digits;
    if (digits == 0) return 1;
    exponent *= sign;
  }
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at != text.size()) return 1;
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  int fraction_digits = static_cast<int>(fraction.size());
  // The exponent moves digits between the two parts.
  if (exponent > 0) {
    const int moved = std::min(exponent, fraction_digits);
    integer += exponent;
    fraction_digits -= moved;
  } else if (exponent < 0) {
    const int moved = std::min(-exponent, integer);
    integer -= moved;
    fraction_digits += -exponent;
  }
  out.integer = integer;
  out.significant = integer;
  out.total = integer + fraction_digits;
  return 0;
}

namespace {

// A parameter's client type must suit its SQL type. 0, or -1 with the diagnostic.
int check_client_type(DiagList& diags, const SQLPARAM& parameter) {
  const int type = parameter.sql_type;
  switch (parameter.client_type) {
    case client::internal_date:
      if (type != sqlt::date && type != sqlt::timestamp) return sql_post_error(diags, "07006", "ODB930005");
      return sql_rc::success;
    case client::internal_time:
      if (type != sqlt::time && type != sqlt::timestamp) return sql_post_error(diags, "07006", "ODB930005");
      return sql_rc::success;
    case client::binary:
      if (!is_binary(type)) return sql_post_error(diags, "07006", "ODB930005");
      return sql_rc::success;
    case client::basic: return sql_rc::success;
    default: return sql_post_error(diags, "S1003", "ODB930028");
  }
}

// A program value as the text that both kinds of engine start from: a number with 16 digits, a
// string as it is, a subroutine by its name, an integer in decimal. 0, or -1 with S1003 for a
// value of any other kind.
int program_text(DiagList& diags, const VAR& variable, std::string& text) {
  switch (variable.type()) {
    case VarType::number: text = dtoa(variable.number(), 16); return sql_rc::success;
    case VarType::string: text.assign(variable.string()); return sql_rc::success;
    case VarType::subroutine: text = str_load(variable).take(); return sql_rc::success;
    case VarType::integer: text = std::to_string(variable.integer()); return sql_rc::success;
    default: return sql_post_error(diags, "S1003", "ODB930028");
  }
}

// A number or a subroutine is no value for a binary type.
bool binary_refuses(int type, VarType held) {
  return is_binary(type) && (held == VarType::number || held == VarType::subroutine);
}

// The parameter's value as the engine takes it, into `parameter.value`.
int engine_value(SQLSTMT& statement, SQLPARAM& parameter) {
  DiagList& diags = statement.last;
  parameter.value.clear();
  const VAR& variable = parameter.variable[statement.param_row];
  if (variable.type() == VarType::null) {
    parameter.value.assign(sql_null_text());
    return sql_rc::success;
  }
  if (const int refused = check_client_type(diags, parameter); refused != 0) return refused;
  if (parameter.kind == 4) return sql_rc::success;
  const int type = parameter.sql_type;
  if (type < sqlt::wlongvarchar || type > sqlt::varchar || type == 0)
    return sql_post_error(diags, "S1004", "ODB930032");
  std::string text;
  if (const int refused = program_text(diags, variable, text); refused != 0) return refused;
  const VarType held = variable.type();
  if (is_numeric_type(type)) {
    if (!all_numeric(text)) return sql_post_error(diags, "22005", "ODB930037");
    parameter.value = std::move(text);
    return sql_rc::success;
  }
  const std::shared_ptr<SQLCONN> connection = statement.connection.lock();
  const STR date_form = connection ? STR(connection->profile.date_form) : STR("D2");
  if (type == sqlt::date) {
    if (held == VarType::number && variable.number() >= date_limit)
      return sql_post_error(diags, "22008", "ODB930041");
    std::string converted;
    if (parameter.client_type == client::internal_date) {
      if (!convert_values(text, date_form, false, converted))
        return sql_post_error(diags, "22008", "ODB930041");
      parameter.value = std::move(text);
      return sql_rc::success;
    }
    const bool ok = each_value(text, [&](STR value, bool more) {
      std::string one;
      if (!value.empty() &&
          iconv(value, value.size() >= 8 && value[4] == '-' && value[7] == '-' ? "D-YMD[4,2,2]" : "D2",
                one) != ConvStatus::ok)
        return false;
      converted += one;
      if (more) converted += mark::value;
      return true;
    });
    if (!ok) return sql_post_error(diags, "22008", "ODB930041");
    parameter.value = std::move(converted);
    return sql_rc::success;
  }
  if (type == sqlt::time) {
    std::string converted;
    const bool input = parameter.client_type != client::internal_time;
    if (!convert_values(text, "MTS", input, converted)) return sql_post_error(diags, "22008", "ODB930041");
    parameter.value = input ? std::move(converted) : std::move(text);
    return sql_rc::success;
  }
  if (binary_refuses(type, held)) return sql_post_error(diags, "S1003", "ODB930028");
  parameter.value = std::move(text);
  return sql_rc::success;
}

bool is_character_type(int type) {
  return type == sqlt::char_ || type == sqlt::varchar || type == sqlt::longvarchar || type == sqlt::wchar ||
         type == sqlt::wvarchar || type == sqlt::wlongvarchar;
}

bool is_morvesk(const SQLCONN* connection) { return connection && (connection->mode & conn_mode::morvesk); }

// A fraction that a value loses: a warning when option 997 is on, else an error.
int fraction_lost(SQLSTMT& statement, const SQLCONN& connection, const char* state, const char* id) {
  (void)sql_post_error(statement.last, state, id);
  return connection.fraction_warns ? sql_rc::with_info : sql_rc::error;
}

// The checks of a value for a sibling engine's server: the parameter's precision and scale,
// and the digits of its text.
struct MorveskCheck {
  SQLSTMT& statement;
  const SQLCONN& connection;
  const SQLPARAM& parameter;
  const VAR& variable;
  std::string& text;

  DiagList& diags() const { return statement.last; }
  int precision() const { return parameter.precision; }
  int scale() const { return parameter.scale; }
  VarType held() const { return variable.type(); }

  // The bound of a precision below 10 digits.
  bool beyond_precision(double magnitude) const {
    return precision() > 0 && precision() < 10 && std::fabs(magnitude) >= std::pow(10.0, precision());
  }

  // Texts go as they are, when they fit the precision.
  int character() const {
    if (binary_refuses(parameter.sql_type, held())) return sql_post_error(diags(), "S1003", "ODB930028");
    if (precision() > 0 && text.size() > static_cast<std::size_t>(precision()))
      return sql_post_error(diags(), "22003", "ODB930009");
    return sql_rc::success;
  }

  // The whole digits must fit the precision less the scale; more fraction digits than the
  // scale lose a fraction.
  int decimal(const DigitCount& digits) const {
    if (precision() > 0 && digits.integer > precision() - scale())
      return sql_post_error(diags(), "22003", "ODB930009");
    if (precision() > 0 && scale() != 0 && digits.total - digits.integer > scale())
      return fraction_lost(statement, connection, "22001", "ODB930034");
    return sql_rc::success;
  }

  // The whole digits must fit the precision; a fraction is lost, and the whole part goes.
  int integer(const DigitCount& digits) const {
    if (held() == VarType::integer ? beyond_precision(static_cast<double>(variable.integer()))
                                   : precision() > 0 && digits.integer > precision())
      return sql_post_error(diags(), "22003", "ODB930009");
    if (digits.total == digits.integer) return sql_rc::success;
    const int result = fraction_lost(statement, connection, "22001", "ODB930034");
    text = std::to_string(static_cast<std::int64_t>(std::trunc(stf(text))));
    return result;
  }

  int floating() const {
    if (held() != VarType::number && beyond_precision(stf(text)))
      return sql_post_error(diags(), "22003", "ODB930009");
    return sql_rc::success;
  }

  int number() const {
    DigitCount digits;
    if (stfori(text).stop || numstr_scan(text, digits) != 0)
      return sql_post_error(diags(), "22005", "ODB930037");
    switch (parameter.sql_type) {
      case sqlt::numeric:
      case sqlt::decimal: return decimal(digits);
      case sqlt::integer:
      case sqlt::smallint: return integer(digits);
      default: return floating();
    }
  }

  // A date goes written with DATEFORM: a number as the day it holds, a basic value read with
  // "D2" first.
  int date() const {
    int result = sql_rc::success;
    if (held() == VarType::number) {
      const double day = variable.number();
      if (day >= date_limit) return sql_post_error(diags(), "22008", "ODB930041");
      if (day != std::trunc(day)) result = fraction_lost(statement, connection, "22001", "ODB930034");
      if (result == sql_rc::error) return result;
      text = std::to_string(static_cast<std::int64_t>(std::trunc(day)));
    }
    if (parameter.client_type == client::basic) {
      std::string internal;
      if (iconv(text, "D2", internal) != ConvStatus::ok) return sql_post_error(diags(), "22008", "ODB930041");
      text = std::move(internal);
    }
    std::string written;
    if (oconv(text, connection.profile.date_form, written) != ConvStatus::ok)
      return sql_post_error(diags(), "22008", "ODB930041");
    if (precision() > 0 && written.size() > static_cast<std::size_t>(precision()))
      return sql_post_error(diags(), "22003", "ODB930009");
    text = std::move(written);
    return result;
  }

  int by_type() const {
    const int type = parameter.sql_type;
    if (is_character_type(type) || is_binary(type)) return character();
    if (is_numeric_type(type) && type != sqlt::bit && type != sqlt::tinyint && type != sqlt::bigint)
      return number();
    if (type == sqlt::date) return date();
    return sql_post_error(diags(), "S1004", "ODB930032");
  }
};

// The parameter's value for a sibling engine's server, into `parameter.value`: texts as they are,
// numbers checked against the parameter's precision and scale and sent as their text, dates
// written with DATEFORM.
int morvesk_value(SQLSTMT& statement, SQLPARAM& parameter, const SQLCONN& connection) {
  DiagList& diags = statement.last;
  parameter.value.clear();
  const VAR& variable = parameter.variable[statement.param_row];
  if (variable.type() == VarType::null) {
    // Such a server keeps no lengths of its own for the null value: it gets the null byte, as
    // this system's engine does.
    parameter.value.assign(sql_null_text());
    return sql_rc::success;
  }
  if (const int refused = check_client_type(diags, parameter); refused != 0) return refused;
  std::string text;
  if (const int refused = program_text(diags, variable, text); refused != 0) return refused;
  const int result = MorveskCheck{statement, connection, parameter, variable, text}.by_type();
  if (result == sql_rc::error) return result;
  parameter.value = std::move(text);
  return result;
}

// Text as UTF-16 code units in the process's order, for the wide types of an ODBC driver; a byte
// that does not begin a character of UTF-8 stands for itself.
std::string wide_text(STR text) {
  std::string out;
  const auto unit = [&out](std::uint32_t code) {
    const auto two = static_cast<std::uint16_t>(code);
    out.append(reinterpret_cast<const char*>(&two), 2);
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t more = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    std::uint32_t code = lead;
    if (more > 0 && at + more < text.size()) {
      std::uint32_t decoded = lead & (0x3Fu >> more);
      bool whole = true;
      for (std::size_t i = 1; i <= more && whole; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        whole = (next & 0xC0) == 0x80;
        decoded = (decoded << 6) | (next & 0x3F);
      }
      if (whole) {
        code = decoded;
        at += more;
      }
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      unit(0xD800 + (code >> 10));
      unit(0xDC00 + (code & 0x3FF));
    } else {
      unit(code);
    }
  }
  return out;
}

// The row's element of an ODBC parameter's buffer: its value, dates and times as text, the null
// value as its length; a number that does not fit is refused, a text cut with a warning.
int odbc_element(SQLSTMT& statement, SQLPARAM& parameter, bool null) {
  const std::size_t row = static_cast<std::size_t>(statement.param_row);
  if (row >= parameter.odbc_lengths.size()) return sql_post_error(statement.last, "S1001", "ODB930056");
  if (null) {
    parameter.odbc_lengths[row] = -1;
    return sql_rc::success;
  }
  const int type = parameter.sql_type;
  std::string value = std::move(parameter.value);
  std::string text;
  if (type == sqlt::date && convert_values(value, "D-YMD[4,2,2]", false, text)) value = std::move(text);
  if (type == sqlt::time && convert_values(value, "MTS", false, text)) value = std::move(text);
  if (type == sqlt::wchar || type == sqlt::wvarchar || type == sqlt::wlongvarchar) value = wide_text(value);
  const std::size_t room = static_cast<std::size_t>(parameter.element_size);
  int result = sql_rc::success;
  if (value.size() > room) {
    if (is_numeric_type(type)) return sql_post_error(statement.last, "IM974", "ODB930075");
    value.resize(room);
    (void)sql_post_error(statement.last, "01004", "ODB930012");
    result = sql_rc::with_info;
  }
  std::copy(value.begin(), value.end(),
            parameter.odbc_values.begin() + static_cast<std::ptrdiff_t>(row * room));
  parameter.odbc_lengths[row] = static_cast<std::int64_t>(value.size());
  parameter.value = std::move(value);
  return result;
}

}  // namespace

int sqlc_param_to_sql(SQLSTMT& statement, SQLPARAM& parameter) {
  const std::shared_ptr<SQLCONN> connection = statement.connection.lock();
  if (is_morvesk(connection.get())) return morvesk_value(statement, parameter, *connection);
  const int result = engine_value(statement, parameter);
  if (result == sql_rc::error || !connection || !(connection->mode & conn_mode::odbc) ||
      (connection->mode & conn_mode::engine) || parameter.kind == 4)
    return result;
  const bool null = parameter.variable[statement.param_row].type() == VarType::null;
  const int placed = odbc_element(statement, parameter, null);
  return placed == sql_rc::success ? result : placed;
}

namespace {

std::string hex_of(STR bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A number column stored as a number.
int store_number(SQLSTMT& statement, SQLCOLUMN& column) {
  DiagList& diags = statement.last;
  if (column.values > 1) {
    column.variable->store_string(column.value);
    (void)sql_post_error(diags, "IM981", "ODB930055");
    return sql_rc::with_info;
  }
  DigitCount digits;
  const ParsedNumber parsed = stfori(column.value);
  if (parsed.stop || numstr_scan(column.value, digits) != 0)
    return sql_post_error(diags, "22005", "ODB930037");
  if (digits.integer > 15) return sql_post_error(diags, "22003", "ODB930009");
  if (parsed.is_integer)
    column.variable->store_integer(parsed.integer);
  else
    column.variable->store_number(parsed.real);
  if (digits.total > 15) {
    (void)sql_post_error(diags, "01004", "ODB930012");
    return sql_rc::with_info;
  }
  return sql_rc::success;
}

// A column of a sibling engine's server into its variable, by the column's SQL type.
int morvesk_column(SQLSTMT& statement, SQLCOLUMN& column, const SQLCONN& connection) {
  DiagList& diags = statement.last;
  VAR& variable = *column.variable;
  const STR value = column.value;
  const int client_type = column.client_type;
  const auto refused = [&] { return sql_post_error(diags, "07006", "ODB930005"); };
  const int type = column.sql_type;
  const bool numeric_type = type == sqlt::numeric || type == sqlt::decimal || type == sqlt::float_ ||
                            type == sqlt::real || type == sqlt::double_;
  if (numeric_type || type == sqlt::integer || type == sqlt::smallint) {
    if (client_type != client::character && client_type != client::fallback && client_type != client::number)
      return refused();
    const ParsedNumber parsed = stfori(value);
    if (parsed.stop) return sql_post_error(diags, "22005", "ODB930037");
    if (numeric_type) {
      const double real = parsed.is_integer ? parsed.integer : parsed.real;
      if (client_type == client::character)
        variable.store_string(dtoa(real, 16));
      else
        variable.store_number(real);
      return sql_rc::success;
    }
    const double whole = std::trunc(parsed.is_integer ? parsed.integer : parsed.real);
    if (client_type == client::character)
      variable.store_string(std::to_string(static_cast<std::int64_t>(whole)));
    else if (whole >= INT32_MIN && whole <= INT32_MAX)
      variable.store_integer(static_cast<std::int32_t>(whole));
    else
      variable.store_number(whole);
    return sql_rc::success;
  }
  if (type == sqlt::date) {
    if (client_type == client::character || client_type == client::fallback) {
      variable.store_string(value);
      return sql_rc::success;
    }
    if (client_type != client::internal_date) return refused();
    const int first = std::min(connection.profile.date_fetch, connection.profile.date_prec);
    std::string internal;
    if (iconv(first > 0 ? value.substr(0, static_cast<std::size_t>(first)) : value,
              connection.profile.date_form, internal) != ConvStatus::ok)
      return sql_post_error(diags, "22008", "ODB930041");
    variable.store_string(std::move(internal));
    return sql_rc::success;
  }
  if (is_binary(type)) {
    if (client_type != client::character && client_type != client::fallback && client_type != client::binary)
      return refused();
    variable.store_string(value);
    return sql_rc::success;
  }
  // The character types; any type of no other row reads as one, so that every row stores.
  switch (client_type) {
    case client::character:
    case client::fallback:
    case client::binary: variable.store_string(value); return sql_rc::success;
    case client::number: {
      DigitCount digits;
      const ParsedNumber parsed = stfori(value);
      if (parsed.stop || numstr_scan(value, digits) != 0) return sql_post_error(diags, "22005", "ODB930037");
      if (digits.integer > 15) {
        (void)sql_post_error(diags, "01004", "ODB930012");
        return sql_rc::error;
      }
      int result = sql_rc::success;
      if (digits.total - digits.integer > 15) {
        result = fraction_lost(statement, connection, "22001", "ODB930034");
        if (result == sql_rc::error) return result;
      }
      if (parsed.is_integer)
        variable.store_integer(parsed.integer);
      else
        variable.store_number(parsed.real);
      return result;
    }
    default: return refused();
  }
}

}  // namespace

namespace {

// Where a column's value goes: the variable, as the client type asks.
struct ColumnTarget {
  VAR& variable;
  int client_type;
  bool as_text;   // a character type, or one of no other row
  STR date_form;  // the connection's DATEFORM
};

enum class Stored { stored, refused, bad_date };

// The value with its dashes left out.
std::string without_dashes(STR value) {
  std::string plain;
  for (const char c : value)
    if (c != '-') plain += c;
  return plain;
}

bool is_clock_time(STR value) { return value.size() >= 8 && value[2] == ':' && value[5] == ':'; }

Stored store_date(const ColumnTarget& to, STR value) {
  std::string out;
  if (to.as_text) {
    // An ODBC driver gives dates as year, month and day: read, then written with DATEFORM.
    std::string internal;
    const STR date =
        date_dashes(value) && convert_values(value, "D-YMD[4,2,2]", true, internal) ? STR(internal) : value;
    if (!convert_values(date, to.date_form, false, out)) return Stored::bad_date;
    to.variable.store_string(std::move(out));
  } else if (to.client_type == client::internal_date) {
    if (date_dashes(value)) {
      if (iconv(without_dashes(value), "D2", out) != ConvStatus::ok) return Stored::bad_date;
      to.variable.store_string(std::move(out));
    } else {
      if (!convert_values(value, to.date_form, false, out)) return Stored::bad_date;
      to.variable.store_string(value);
    }
  } else {
    return Stored::refused;
  }
  return Stored::stored;
}

Stored store_time(const ColumnTarget& to, STR value) {
  std::string out;
  if (to.as_text) {
    // An ODBC driver gives times as hours, minutes and seconds: read, then written again.
    std::string internal;
    const STR time =
        is_clock_time(value) && convert_values(value, "MTS", true, internal) ? STR(internal) : value;
    if (!convert_values(time, "MTS", false, out)) return Stored::bad_date;
    to.variable.store_string(std::move(out));
  } else if (to.client_type == client::internal_time) {
    if (is_clock_time(value)) {
      if (iconv(value, "MTS", out) != ConvStatus::ok) return Stored::bad_date;
      to.variable.store_string(std::move(out));
    } else {
      if (!convert_values(value, "MTS", false, out)) return Stored::bad_date;
      to.variable.store_string(value);
    }
  } else {
    return Stored::refused;
  }
  return Stored::stored;
}

Stored store_timestamp(const ColumnTarget& to, STR value) {
  std::string out;
  if (to.as_text) {
    to.variable.store_string(value);
  } else if (to.client_type == client::internal_date) {
    if (iconv(without_dashes(value.substr(0, value.find(' '))), "D2", out) != ConvStatus::ok)
      return Stored::bad_date;
    to.variable.store_string(std::move(out));
  } else if (to.client_type == client::internal_time) {
    if (value.size() < 19 || iconv(value.substr(11, 8), "MTS", out) != ConvStatus::ok)
      return Stored::bad_date;
    to.variable.store_string(std::move(out));
  } else {
    return Stored::refused;
  }
  return Stored::stored;
}

// Binary and character values, and numbers read as text. BIGINT, TINYINT and BIT are numeric;
// a type of no other row reads as a character type, so that every row stores into the variable.
Stored store_bytes(const ColumnTarget& to, STR value, int type) {
  if (is_binary(type)) {
    if (to.as_text)
      to.variable.store_string(hex_of(value));
    else if (to.client_type == client::binary)
      to.variable.store_string(value);
    else
      return Stored::refused;
  } else if (to.as_text || (to.client_type == client::binary && !is_numeric_type(type))) {
    to.variable.store_string(value);
  } else {
    return Stored::refused;
  }
  return Stored::stored;
}

}  // namespace

int sqlc_column_to_var(SQLSTMT& statement, SQLCOLUMN& column) {
  DiagList& diags = statement.last;
  VAR& variable = *column.variable;
  if (variable.type() == VarType::SqlHandle) return sql_post_error(diags, "IM996", "ODB930039");
  const STR value = column.value;
  if (is_null_text(value)) {
    variable.store_null();
    return sql_rc::success;
  }
  if (value.empty()) {
    variable.store_string(STR());
    return sql_rc::success;
  }
  // A fetch names the connection; any other caller looks it up.
  SQLCONN* connection = statement.converting_on;
  std::shared_ptr<SQLCONN> held;
  if (!connection) {
    held = statement.connection.lock();
    connection = held.get();
  }
  if (is_morvesk(connection)) return morvesk_column(statement, column, *connection);
  const int client_type = (column.flags & bind_flag::unsupported) ? client::character : column.client_type;
  const bool as_text = client_type == client::character || client_type == client::fallback;
  const ColumnTarget to{variable, client_type, as_text,
                        connection ? STR(connection->profile.date_form) : STR("D2")};
  const int type = column.sql_type;
  Stored stored = Stored::stored;
  if (type == sqlt::date) {
    stored = store_date(to, value);
  } else if (type == sqlt::time) {
    stored = store_time(to, value);
  } else if (type == sqlt::timestamp) {
    stored = store_timestamp(to, value);
  } else if (!is_binary(type) && !as_text && client_type == client::number) {
    return store_number(statement, column);
  } else {
    stored = store_bytes(to, value, type);
    if (stored == Stored::stored && (column.flags & bind_flag::truncated)) {
      (void)sql_post_error(diags, "01004", "ODB930012");
      return sql_rc::with_info;
    }
  }
  switch (stored) {
    case Stored::refused: return sql_post_error(diags, "07006", "ODB930005");
    case Stored::bad_date: return sql_post_error(diags, "22008", "ODB930041");
    case Stored::stored: break;
  }
  return sql_rc::success;
}

}  // namespace kestrune
