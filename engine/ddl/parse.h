#pragma once
// The parser of the definition statements' shared parts: names, column lists, types, column
// definitions and table constraints. A mistake throws `SyntaxError`.

#include <stdexcept>
#include <string>
#include <vector>

#include "ddl/definition.h"
#include "ddl/lexer.h"

namespace kestrune::ddl {

/// A statement that does not parse: what was expected, and where.
struct SyntaxError {
  std::string expected;
  std::size_t offset = 0;
};

[[noreturn]] void syntax_error(const Tokens& tokens, std::string expected);

/// A name (plain or quoted); `what` says what it names in the error.
std::string parse_name(Tokens& tokens, const char* what);
/// ( name, ... )
std::vector<std::string> parse_name_list(Tokens& tokens, const char* what);
/// An SQL type with its size, and the conversion and format codes it gives.
ColumnType parse_type(Tokens& tokens);
/// A condition between parentheses: the text as written, without them.
std::string parse_condition(Tokens& tokens);
/// REFERENCES table [(columns)] [ON DELETE action] [ON UPDATE action], REFERENCES already read.
Reference parse_reference(Tokens& tokens);
/// A column definition.
ColumnDefinition parse_column(Tokens& tokens);
/// True when a table constraint comes next.
bool at_table_constraint(const Tokens& tokens);
TableConstraint parse_table_constraint(Tokens& tokens);
/// Requires the statement to end here (a closing ";" is allowed).
void expect_end(Tokens& tokens);

}  // namespace kestrune::ddl
