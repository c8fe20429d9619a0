#include "ddl/parse.h"

#include <charconv>
#include <optional>

namespace kestrune::ddl {

void syntax_error(const Tokens& tokens, std::string expected) {
  throw SyntaxError{std::move(expected), tokens.offset()};
}

std::string parse_name(Tokens& tokens, const char* what) {
  const Token& t = tokens.peek();
  if (t.kind != TokenKind::name && t.kind != TokenKind::quoted_name) syntax_error(tokens, what);
  if (t.text.empty()) syntax_error(tokens, what);
  return tokens.next().text;
}

std::vector<std::string> parse_name_list(Tokens& tokens, const char* what) {
  if (!tokens.accept_symbol('(')) syntax_error(tokens, "\"(\"");
  std::vector<std::string> names;
  do {
    names.push_back(parse_name(tokens, what));
  } while (tokens.accept_symbol(','));
  if (!tokens.accept_symbol(')')) syntax_error(tokens, "\",\" or \")\"");
  return names;
}

namespace {

int parse_number(Tokens& tokens, int lowest, int highest, const char* what) {
  const Token& t = tokens.peek();
  int n = 0;
  if (t.kind != TokenKind::number) syntax_error(tokens, what);
  const auto [end, error] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), n);
  if (error != std::errc() || end != t.text.data() + t.text.size() || n < lowest || n > highest)
    syntax_error(tokens, what);
  tokens.next();
  return n;
}

/// (n) when it comes, else nothing.
std::optional<int> given_size(Tokens& tokens, int lowest, int highest, const char* what) {
  if (!tokens.accept_symbol('(')) return std::nullopt;
  const int n = parse_number(tokens, lowest, highest, what);
  if (!tokens.accept_symbol(')')) syntax_error(tokens, "\")\"");
  return n;
}

/// (n) when it comes, else `otherwise`.
int optional_size(Tokens& tokens, int otherwise, int lowest, int highest, const char* what) {
  return given_size(tokens, lowest, highest, what).value_or(otherwise);
}

ColumnType sized_text(std::int16_t code, int size, bool fixed) {
  ColumnType t;
  t.code = code;
  t.size = static_cast<std::int16_t>(size);
  if (fixed && code == 2) t.format = std::to_string(size) + "L";
  if (!fixed && code == 6) t.format = "10T";
  return t;
}

/// VARCHAR(n) is shown n wide, folding at word ends; without a length 10 wide.
ColumnType varying_text(Tokens& tokens) {
  const std::optional<int> size = given_size(tokens, 1, 32767, "a length from 1 to 32767");
  ColumnType t = sized_text(6, size.value_or(254), false);
  if (size) t.format = std::to_string(*size) + "T";
  return t;
}

ColumnType decimal(Tokens& tokens, std::int16_t code) {
  ColumnType t;
  t.code = code;
  int precision = 0, scale = 0;
  bool given = false;
  if (tokens.accept_symbol('(')) {
    given = true;
    precision = parse_number(tokens, 1, 38, "a precision from 1 to 38");
    if (tokens.accept_symbol(',')) scale = parse_number(tokens, 0, 9, "a scale from 0 to 9");
    if (scale > precision) syntax_error(tokens, "a scale no greater than the precision");
    if (!tokens.accept_symbol(')')) syntax_error(tokens, "\")\"");
  }
  if (!given) precision = scale == 0 ? 9 : 8;
  t.size = static_cast<std::int16_t>(precision);
  t.scale = scale;
  t.conversion = "MD" + std::to_string(scale) + std::to_string(scale);
  t.format = given ? std::to_string(precision + 1) + "R" : "10R";
  return t;
}

ColumnType plain(std::int16_t code, std::string conversion, std::string format) {
  ColumnType t;
  t.code = code;
  t.conversion = std::move(conversion);
  t.format = std::move(format);
  return t;
}

}  // namespace

ColumnType parse_type(Tokens& tokens) {
  if (tokens.accept("INTEGER") || tokens.accept("INT")) return plain(0, "MD0", "10R");
  if (tokens.accept("SMALLINT")) return plain(1, "MD0", "10R");
  if (tokens.accept("REAL")) return plain(4, "QX", "10R");
  if (tokens.accept_all("DOUBLE PRECISION")) return plain(5, "QX", "30R");
  if (tokens.accept("FLOAT")) {
    const int p = optional_size(tokens, 15, 1, 15, "a precision from 1 to 15");
    ColumnType t = plain(3, "QX", std::to_string(p + 1) + "R");
    t.size = static_cast<std::int16_t>(p);
    return t;
  }
  if (tokens.accept("DATE")) return plain(9, "D", "11R");
  if (tokens.accept("TIME")) return plain(10, "MTS", "8R");
  if (tokens.accept("DECIMAL") || tokens.accept("DEC")) return decimal(tokens, 7);
  if (tokens.accept("NUMERIC")) return decimal(tokens, 8);
  if (tokens.accept("VARCHAR") || tokens.accept_all("CHARACTER VARYING") || tokens.accept_all("CHAR VARYING"))
    return varying_text(tokens);
  if (tokens.accept_all("NATIONAL CHARACTER VARYING") || tokens.accept_all("NATIONAL CHAR VARYING") ||
      tokens.accept("NVARCHAR") || tokens.accept_all("NCHAR VARYING"))
    return sized_text(12, optional_size(tokens, 254, 1, 32767, "a length from 1 to 32767"), false);
  if (tokens.accept_all("NATIONAL CHARACTER") || tokens.accept_all("NATIONAL CHAR") || tokens.accept("NCHAR"))
    return sized_text(11, optional_size(tokens, 1, 1, 32767, "a length from 1 to 32767"), false);
  if (tokens.accept("CHARACTER") || tokens.accept("CHAR"))
    return sized_text(2, optional_size(tokens, 1, 1, 254, "a length from 1 to 254"), true);
  if (tokens.accept_all("BIT VARYING"))
    return sized_text(14, optional_size(tokens, 2032, 1, 32767, "a length from 1 to 32767"), false);
  if (tokens.accept("BIT"))
    return sized_text(13, optional_size(tokens, 1, 1, 2032, "a length from 1 to 2032"), false);
  syntax_error(
      tokens,
      "an SQL data type (INTEGER, SMALLINT, REAL, DOUBLE PRECISION, FLOAT(p), DECIMAL(p,s), "
      "NUMERIC(p,s), DATE, TIME, CHAR(n), VARCHAR(n), NCHAR(n), NVARCHAR(n), BIT(n) or BIT VARYING(n))");
}

std::string parse_condition(Tokens& tokens) {
  if (!tokens.at_symbol('(')) syntax_error(tokens, "\"(\" before the condition");
  tokens.next();
  const std::size_t from = tokens.offset();
  int depth = 1;
  while (!tokens.at_end()) {
    if (tokens.at_symbol('(')) ++depth;
    if (tokens.at_symbol(')') && --depth == 0) break;
    tokens.next();
  }
  if (depth != 0) syntax_error(tokens, "\")\" after the condition");
  std::string text = tokens.text_since(from);
  tokens.next();
  if (text.empty()) syntax_error(tokens, "a condition");
  return text;
}

namespace {

RefAction parse_action(Tokens& tokens) {
  if (tokens.accept("CASCADE")) return RefAction::cascade;
  if (tokens.accept_all("SET NULL")) return RefAction::set_null;
  if (tokens.accept_all("SET DEFAULT")) return RefAction::set_default;
  if (tokens.accept_all("NO ACTION") || tokens.accept("RESTRICT")) return RefAction::none;
  syntax_error(tokens, "CASCADE, SET NULL, SET DEFAULT, NO ACTION or RESTRICT");
}

}  // namespace

Reference parse_reference(Tokens& tokens) {
  Reference r;
  r.table = parse_name(tokens, "the name of the table referenced");
  if (tokens.at_symbol('(')) r.columns = parse_name_list(tokens, "a column name");
  bool deleted = false, updated = false;
  while (tokens.at("ON")) {
    tokens.next();
    if (!deleted && tokens.accept("DELETE")) {
      r.on_delete = parse_action(tokens);
      deleted = true;
    } else if (!updated && tokens.accept("UPDATE")) {
      r.on_update = parse_action(tokens);
      updated = true;
    } else {
      syntax_error(tokens, "DELETE or UPDATE");
    }
  }
  return r;
}

namespace {

void parse_default(Tokens& tokens, ColumnDefinition& c) {
  const Token& t = tokens.peek();
  if (t.kind == TokenKind::text || t.kind == TokenKind::number) {
    c.default_kind = DefaultKind::literal;
    c.default_literal = tokens.next().text;
  } else if (tokens.at_symbol('-') && tokens.peek(1).kind == TokenKind::number) {
    tokens.next();
    c.default_kind = DefaultKind::literal;
    c.default_literal = "-" + tokens.next().text;
  } else if (tokens.accept("NULL")) {
    c.default_kind = DefaultKind::null;
  } else if (tokens.accept("USER") || tokens.accept("CURRENT_DATE") || tokens.accept("CURRENT_TIME") ||
             tokens.accept("NEXT.AVAILABLE") || tokens.accept_all("NEXT AVAILABLE")) {
    // Which value is taken at insert time follows from the column's type.
    c.default_kind = DefaultKind::at_insert;
  } else {
    syntax_error(tokens, "a literal, NULL, USER, CURRENT_DATE, CURRENT_TIME or NEXT AVAILABLE");
  }
}

/// One column constraint, CONSTRAINT name already read into `name`. False when none comes.
bool parse_column_constraint(Tokens& tokens, ColumnDefinition& c, const std::string& name) {
  if (tokens.accept_all("NOT NULL")) {
    c.not_null = true;
    c.not_null_name = name;
    if (tokens.accept("UNIQUE")) c.unique = true;
    if (tokens.accept("ROWUNIQUE")) c.row_unique = true;
    if (c.unique && c.unique_name.empty()) c.unique_name = name;
  } else if (tokens.accept_all("NOT EMPTY")) {
    c.not_empty = true;
  } else if (tokens.accept("UNIQUE")) {
    c.unique = true;
    c.unique_name = name;
  } else if (tokens.accept("ROWUNIQUE")) {
    c.row_unique = true;
  } else if (tokens.accept_all("PRIMARY KEY")) {
    c.primary_key = true;
  } else if (tokens.accept("REFERENCES")) {
    c.reference = parse_reference(tokens);
    c.reference_name = name;
  } else if (tokens.accept("CHECK")) {
    c.checks.emplace_back(name, parse_condition(tokens));
  } else {
    return false;
  }
  return true;
}

std::string parse_text(Tokens& tokens, const char* what) {
  if (tokens.peek().kind != TokenKind::text) syntax_error(tokens, what);
  return tokens.next().text;
}

}  // namespace

ColumnDefinition parse_column(Tokens& tokens) {
  ColumnDefinition c;
  c.name = parse_name(tokens, "a column name");
  c.type = parse_type(tokens);
  for (;;) {
    if (tokens.accept("MULTIVALUED")) {
      c.multivalued = true;
    } else if (tokens.accept("SINGLEVALUED")) {
      c.multivalued = false;
    } else if (tokens.accept("DEFAULT")) {
      parse_default(tokens, c);
    } else if (tokens.accept("ASSOC") || tokens.accept("ASSOCIATION")) {
      c.association = parse_name(tokens, "an association name");
      c.multivalued = true;
      if (tokens.accept("KEY")) c.association_key = true;
    } else if (tokens.accept("CONV")) {
      c.display_conversion = parse_text(tokens, "a conversion code between quotes");
    } else if (tokens.accept("FORMAT") || tokens.accept("FMT")) {
      c.display_format = parse_text(tokens, "a format code between quotes");
    } else if (tokens.accept("CONSTRAINT")) {
      const std::string name = parse_name(tokens, "a constraint name");
      if (!parse_column_constraint(tokens, c, name)) syntax_error(tokens, "a column constraint");
    } else if (!parse_column_constraint(tokens, c, "")) {
      break;
    }
  }
  return c;
}

bool at_table_constraint(const Tokens& tokens) {
  return tokens.at("CONSTRAINT") || tokens.at("PRIMARY KEY") || tokens.at("FOREIGN KEY") ||
         (tokens.at("UNIQUE") && tokens.peek(1).kind == TokenKind::symbol) ||
         (tokens.at("CHECK") && tokens.peek(1).kind == TokenKind::symbol);
}

TableConstraint parse_table_constraint(Tokens& tokens) {
  TableConstraint k;
  if (tokens.accept("CONSTRAINT")) k.name = parse_name(tokens, "a constraint name");
  if (tokens.accept_all("PRIMARY KEY")) {
    k.kind = ConstraintKind::primary_key;
    k.columns = parse_name_list(tokens, "a column name");
  } else if (tokens.accept("UNIQUE")) {
    k.kind = ConstraintKind::unique;
    k.columns = parse_name_list(tokens, "a column name");
  } else if (tokens.accept_all("FOREIGN KEY")) {
    k.kind = ConstraintKind::foreign_key;
    k.columns = parse_name_list(tokens, "a column name");
    if (!tokens.accept("REFERENCES")) syntax_error(tokens, "REFERENCES");
    k.reference = parse_reference(tokens);
  } else if (tokens.accept("CHECK")) {
    k.kind = ConstraintKind::check;
    k.condition = parse_condition(tokens);
  } else {
    syntax_error(tokens, "PRIMARY KEY, UNIQUE, FOREIGN KEY or CHECK");
  }
  return k;
}

void expect_end(Tokens& tokens) {
  tokens.accept_symbol(';');
  if (!tokens.at_end()) syntax_error(tokens, "the end of the statement");
}

}  // namespace kestrune::ddl
