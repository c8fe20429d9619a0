#pragma once
// The A and F correlatives: small programs in a dictionary's conversion field that compute a
// value from the record being listed (@RECORD, @ID) through the element-wise engines.
//
// An F correlative is a stack program, "F;element;element;...", the elements parted by
// semicolons outside quotes and parentheses. Operands push:
//   n, nR        field n of @RECORD (0 the id); inside an element-wise conversion, the value
//                at the element's value and subvalue position; R keeps its last element for
//                longer operands
//   Ctext, "text", 'text'   a literal        D, T   today's date, the time of day
//   NI NV NS NB ND          the counters @NI, @NV, @NS, @NB, @ND
//   LPV          the value being converted
// Operators pop their operands (the topmost is the right one) and push the result:
//   + - * / R    arithmetic in whole numbers (R the remainder)
//   :            concatenation          []   substring: string, start, length
//   = # < > [ ]  equal, not equal, less, greater, less or equal, greater or equal
//   & !          AND and OR             S    the sum of the values of each field
//   (code)       output conversion      I(code)   input conversion
//   IF           condition, then, else: the element-wise choice
//   NULL         "1" for each null element
//   P \ ^        duplicate, exchange and drop the topmost entry
// The result is the topmost entry at the end.
//
// An A correlative, "A;expression", writes the same in the usual infix form: field numbers,
// quoted literals, D, T, NI..ND, LPV; + - * / :, comparisons (= # <> < > <= >= and EQ NE LT GT
// LE GE), AND, OR, IF c THEN x ELSE y, R(x, y), S(x), ISNULL(x), x["start", "length"], and a
// conversion after an operand: 2(MD2).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "conv/hooks.h"

namespace kestrune {

/// One step of a correlative program.
struct CorrelativeStep {
  enum class Kind : std::uint8_t {
    field,
    literal,
    date,
    time,
    counter,
    previous,
    duplicate,
    swap,
    drop,
    add,
    subtract,
    multiply,
    divide,
    remainder,
    sum,
    concat,
    substring,
    equal,
    not_equal,
    less,
    greater,
    less_equal,
    greater_equal,
    logical_and,
    logical_or,
    select,
    is_null,
    output_conversion,
    input_conversion,
  };
  Kind kind;
  std::string text;  // literal, conversion code
  int number = 0;    // field number, @-variable slot
  bool reuse = false;
};
using CorrelativeProgram = std::vector<CorrelativeStep>;

/// Reads an A or F correlative (the code with its letter); nothing when it is not valid.
std::optional<CorrelativeProgram> parse_correlative(STR code);

/// Makes `value` the operand (LPV) of the next correlative evaluated.
void fcorr_store(STR value);

/// Runs a correlative program over @RECORD and @ID; `value` is what LPV loads unless
/// `fcorr_store` gave one. Appends the result.
void run_correlative(const CorrelativeProgram& program, STR value, std::string& out);

/// The conversions' evaluator of A and F codes. A code is read once and kept for the values
/// that follow.
class CorrelativeEvaluator final : public Correlatives {
 public:
  ConvStatus evaluate(STR value, STR code, std::string& out) override;

 private:
  std::string last_code_;
  std::shared_ptr<const CorrelativeProgram> last_program_;
};

/// Applies a chain of codes separated by value marks (outside quotes and parentheses) to
/// `value`, with `record` as @RECORD and `id` as @ID: A and F correlatives see the whole value,
/// other codes convert each element for output. @RECORD and @ID are restored afterwards.
std::string apply_correlatives(STR id, STR record, STR value, STR chain);

}  // namespace kestrune
