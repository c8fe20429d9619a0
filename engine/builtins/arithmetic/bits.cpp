// The bit functions: numbers as 32-bit two's-complement words, bits numbered from 0 at the least
// significant end, a bit number taken modulo 32.

#include <cstdint>

#include "builtins/operand_rules.h"
#include "interp/machine/frame.h"

namespace kestrune {
namespace {

template <class Operation>
void bit_function(Operation operation) {
  const VAR& x = next_operand();
  if (null_ends_handler(x, 1)) return;
  const auto word = static_cast<std::uint32_t>(integer_coercion(x));
  const VAR& y = next_operand();
  VAR& out = next_operand();
  if (y.type() == VarType::null) return store_null_result(out);
  const std::int32_t n = integer_coercion(y);
  store_integer_result(out, static_cast<std::int32_t>(operation(word, n)));
}

std::uint32_t bit(std::int32_t n) { return 1u << (static_cast<std::uint32_t>(n) & 31u); }

}  // namespace

void op_bitand() {
  bit_function([](std::uint32_t x, std::int32_t y) { return x & static_cast<std::uint32_t>(y); });
}
void op_bitor() {
  bit_function([](std::uint32_t x, std::int32_t y) { return x | static_cast<std::uint32_t>(y); });
}
void op_bitxor() {
  bit_function([](std::uint32_t x, std::int32_t y) { return x ^ static_cast<std::uint32_t>(y); });
}
void op_bitnot() {
  bit_function([](std::uint32_t x, std::int32_t n) { return n < 0 ? ~x : x ^ bit(n); });
}
void op_bitset() {
  bit_function([](std::uint32_t x, std::int32_t n) { return x | bit(n); });
}
void op_bitreset() {
  bit_function([](std::uint32_t x, std::int32_t n) { return x & ~bit(n); });
}
void op_bittest() {
  bit_function([](std::uint32_t x, std::int32_t n) { return (x & bit(n)) != 0 ? 1u : 0u; });
}

}  // namespace kestrune
