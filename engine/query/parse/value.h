#pragma once
// The semantic value of a grammar symbol. A token carries none (its text is the lexer's current
// word); a rule's value is what its action made: a value node, a condition, a table, a file
// entry, a cursor, or a small code (a token number, a comparison code, a direction, a list
// number, -1 for failure).

#include <memory>
#include <variant>

namespace kestrune {

struct query_column;
struct query_node;
struct table_ref;
struct file_entry;
struct SQCURSOR;

struct ParseValue {
  std::variant<std::monostate, int, std::shared_ptr<query_column>, std::shared_ptr<query_node>, table_ref*,
               file_entry*, SQCURSOR*>
      value;

  static ParseValue code(int number) { return ParseValue{number}; }
  bool empty() const { return std::holds_alternative<std::monostate>(value); }
  /// The code held, or `otherwise` when the value is not a code.
  int code_or(int otherwise) const {
    const int* number = std::get_if<int>(&value);
    return number ? *number : otherwise;
  }
};

}  // namespace kestrune
