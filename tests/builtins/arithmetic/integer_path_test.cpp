// The integer path of the operators allocates nothing: the handler is run directly over a
// variable table, with every allocation of the process counted.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "base/values/var.h"
#include "interp/machine/registers.h"

namespace {
long allocations = 0;
}

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kestrune {
void op_add();
void op_sub();
void op_mul();
void op_bitand();
void op_eq();
void op_abs();
}  // namespace kestrune

namespace kestrune::test {
namespace {

TEST(IntegerPath, AllocatesNothing) {
  VAR a = VAR::of_integer(40000), b = VAR::of_integer(2), out = VAR::of_integer(0);
  VAR* table[] = {nullptr, &a, &b, &out};
  const struct {
    void (*handler)();
    int opcode;
    std::uint16_t words[3];
  } cases[] = {{op_add, 2, {1, 2, 3}},    {op_sub, 202, {1, 2, 3}}, {op_mul, 129, {2, 2, 3}},
               {op_bitand, 8, {1, 2, 3}}, {op_eq, 55, {1, 2, 3}},   {op_abs, 1, {1, 3, 0}}};
  for (const auto& c : cases) {
    Vartab = table;
    pc = c.words;
    opword = static_cast<std::uint16_t>(2 * c.opcode);
    const long before = allocations;
    c.handler();
    EXPECT_EQ(allocations, before) << c.opcode;
    EXPECT_EQ(out.type(), VarType::integer) << c.opcode;
  }
  EXPECT_EQ(out.integer(), 40000);  // the last case stores ABS(40000)
}

}  // namespace
}  // namespace kestrune::test
