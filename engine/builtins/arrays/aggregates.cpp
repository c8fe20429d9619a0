// NUM, the aggregates of a dynamic array's elements (MAXIMUM, MINIMUM, SUMMATION, SUM) and
// REUSE. The aggregates take every byte from 0xF7 up as a separator, skip null elements and
// count an element that is not wholly numeric as 0, without a warning.

#include <cmath>
#include <optional>
#include <string>

#include "base/numbers/number.h"
#include "base/process/settings.h"
#include "base/records/dynamic_sum.h"
#include "base/values/decimal.h"
#include "builtins/operand_rules.h"
#include "interp/machine/frame.h"

namespace kestrune {
namespace {

bool is_null_byte(STR text) {
  return text.size() == 1 && static_cast<unsigned char>(text[0]) == settings().null_byte;
}

// A whole number within nine digits is an integer; any other result a float.
void store_typed(VAR& out, double value) {
  if (value == std::trunc(value) && std::fabs(value) <= 999999999) {
    return store_integer_result(out, static_cast<std::int32_t>(value));
  }
  store_float_result(out, value);
}

struct Total {
  double total = 0;
  int count = 0;
  bool none = false;
};

Total summation_total(STR list) {
  Total t;
  t.none = !list.empty();
  if (list.empty()) return t;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i < list.size() && static_cast<unsigned char>(list[i]) < 0xF7) continue;
    const STR element = list.substr(start, i - start);
    start = i + 1;
    std::optional<std::size_t> stop;
    double value = stf(element, &stop);
    if (stop) {
      if (is_null_byte(element)) continue;
      value = 0;
    }
    t.total += value;
    ++t.count;
    t.none = false;
  }
  return t;
}

// The aggregate's list, or nothing (with the null value stored) for a null operand.
struct Aggregate {
  LoadedText list;
  VAR* out;
};

std::optional<Aggregate> read_list() {
  const VAR& operand = next_operand();
  if (null_ends_handler(operand, 0)) return std::nullopt;
  LoadedText list = string_coercion(operand);
  return Aggregate{std::move(list), &next_operand()};
}

// Exact arithmetic: the set function over decimal text. Stores its result and returns true,
// or false when exact arithmetic is off.
bool exact_aggregate(const Aggregate& a, int code, bool always_float) {
  if (!exact_arithmetic()) return false;
  SetResult result = num_parse(a.list, code, false, false);
  if (result.none) {
    store_null_result(*a.out);
  } else if (!result.exact.empty()) {
    store_text_result(*a.out, std::move(result.exact));
  } else if (always_float) {
    store_float_result(*a.out, result.value);
  } else {
    store_typed(*a.out, result.value);
  }
  return true;
}

}  // namespace

void op_num() {
  const VAR& operand = next_operand();
  bool numeric = false;
  switch (operand.type()) {
    case VarType::number:
    case VarType::integer: numeric = true; break;
    case VarType::string: numeric = operand.string().empty() || numform(operand.string()); break;
    default: break;
  }
  store_integer_result(next_operand(), numeric ? 1 : 0);
}

void op_maximum() {
  std::optional<Aggregate> a = read_list();
  if (!a || exact_aggregate(*a, set_function::maximum, true)) return;
  const ListMaximum max = list_sum_real(a->list, false);
  if (max.none) return store_null_result(*a->out);
  store_float_result(*a->out, max.value);
}

void op_minimum() {
  std::optional<Aggregate> a = read_list();
  if (!a || exact_aggregate(*a, set_function::minimum, false)) return;
  const ListMinimum min = list_sum_int(a->list, false);
  if (min.none) return store_null_result(*a->out);
  if (min.is_integer) return store_integer_result(*a->out, min.integer);
  store_float_result(*a->out, min.real);
}

void op_summation() {
  std::optional<Aggregate> a = read_list();
  if (!a || exact_aggregate(*a, set_function::sum, false)) return;
  const Total total = summation_total(a->list);
  if (total.none) return store_null_result(*a->out);
  store_typed(*a->out, total.total);
}

void op_sum() {
  std::optional<Aggregate> a = read_list();
  if (!a) return;
  std::string sums = dyn_sum(a->list, settings().precision);
  if (is_null_byte(sums)) return store_null_result(*a->out);
  store_text_result(*a->out, std::move(sums));
}

void op_reuse() {
  const VAR& operand = next_operand();
  std::string text = operand.type() == VarType::null ? std::string(1, static_cast<char>(settings().null_byte))
                                                     : string_coercion(operand).take();
  VAR& out = next_operand();
  store_text_result(out, std::move(text));
  out.set_reuse(true);
}

}  // namespace kestrune
