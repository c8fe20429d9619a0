#include <algorithm>
#include "vec/elements.h"
#include "vec/vec.h"

namespace kestrune {
namespace {
using namespace vec_detail;

/// One of the arrays chosen from: its pieces are cut at the condition's current delimiter, so
/// that a piece holds the finer delimiters within it.
class Pieces {
 public:
  explicit Pieces(VecOperand operand) : text_(operand.text), reuse_(operand.reuse) {}

  STR next(char delimiter) {
    const unsigned char d = static_cast<unsigned char>(delimiter);
    std::size_t end = position_;
    while (end < text_.size() && static_cast<unsigned char>(text_[end]) < d) ++end;
    STR piece = text_.substr(position_, end - position_);
    position_ = end;
    if (end < text_.size() && text_[end] == delimiter) ++position_;
    if (piece.empty() && reuse_) return previous_;
    previous_ = piece;
    return piece;
  }

 private:
  STR text_;
  bool reuse_;
  std::size_t position_ = 0;
  STR previous_;
};

}  // namespace

void vec_build(STR condition, VecOperand then_array, VecOperand else_array, std::string& out) {
  out.reserve(out.size() + std::max(then_array.text.size(), else_array.text.size()));
  Pieces then_pieces(then_array), else_pieces(else_array);
  char d = mark::field;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = element_end(condition, start);
    const STR element = condition.substr(start, end - start);
    const bool last = end == condition.size();
    if (!last) d = condition[end];
    const STR then_piece = then_pieces.next(d);
    const STR else_piece = else_pieces.next(d);
    out += truth_of(element) == Truth::true_value ? then_piece : else_piece;
    if (last) return;
    out += d;
    start = end + 1;
  }
}

std::string vec_build(STR condition, VecOperand then_array, VecOperand else_array) {
  std::string out;
  vec_build(condition, then_array, else_array, out);
  return out;
}

}  // namespace kestrune
