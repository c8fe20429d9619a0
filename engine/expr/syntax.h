#pragma once
// The expressions of dictionary items, EVAL and SQL conditions, as the parser leaves them.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::expr {

/// What a node is. Operators keep the spelling they were written with in `text` (upper case).
enum class NodeKind {
  number,       // a numeric literal; `text` its digits
  string,       // a quoted literal
  name,         // a dictionary name or another bare word
  at_variable,  // @ID, @RECORD, ...; `text` the name as written, upper case
  call,         // a function; `text` its name, `children` its arguments
  unary,        // - or +, NOT
  binary,       // arithmetic, ':', comparisons, AND, OR, MATCHES
  condition,    // IF children[0] THEN children[1] ELSE children[2]
  substring,    // children[0][children[1]] or [children[1], children[2]]
  extraction,   // children[0]<f> or <f, v> or <f, v, s>
};

struct Node {
  NodeKind kind;
  std::string text;
  std::size_t position = 0;  // the offset of the node's first character in the expression
  std::vector<std::unique_ptr<Node>> children;
};
using NodePtr = std::unique_ptr<Node>;

/// How deep an expression may nest, so that reading and compiling it keep to the stack. The
/// parser counts the parentheses, arguments, conditions and prefix operators it is inside; the
/// compiler counts the nodes above the one in hand, so a chain of operators (1 + 2 + ... ) is as
/// deep as it is long.
inline constexpr int deepest_parse = 256;
inline constexpr int deepest_tree = 1000;

/// A mistake in an expression, with where it was found.
struct SyntaxError {
  std::string message;
  std::size_t position = 0;
};

/// Parses `text` whole. A mistake is thrown as `SyntaxError`.
NodePtr parse(const std::string& text);

}  // namespace kestrune::expr
