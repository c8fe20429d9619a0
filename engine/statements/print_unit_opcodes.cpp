// Single settings of a print unit. Operand words:
//   ptr_unit_get  key, unit -> value
//   ptr_unit_set  key, unit, value
// STATUS() is then the call's status (0 done, 6 out of range, 10 cannot be set, 28 unknown
// key, 29 unit out of range).

#include <cstdint>

#include "device/tape/unit_keys.h"
#include "interp/machine/frame.h"
#include "statements/outcome.h"

namespace kestrune {

namespace {

UnitKeyValue value_for(int key, const VAR& operand) {
  switch (unit_key_kind(key)) {
    case UnitKeyKind::text: return string_coercion(operand).take();
    case UnitKeyKind::real: return float_coercion(operand);
    case UnitKeyKind::number: break;
  }
  return std::int64_t{integer_coercion(operand)};
}

}  // namespace

void op_ptr_unit_get() {
  const int key = integer_coercion(next_operand());
  const int unit = integer_coercion(next_operand());
  VAR& out = next_operand();
  UnitKeyValue value;
  int status = 0;
  (void)ptr_unit_get(key, unit, value, status);
  status_value = status;
  if (status != 0) return store_text_result(out, STR());
  if (const auto* n = std::get_if<std::int64_t>(&value))
    *n >= INT32_MIN&&* n <= INT32_MAX ? store_integer_result(out, static_cast<std::int32_t>(*n))
                                      : store_float_result(out, static_cast<double>(*n));
  else if (const auto* d = std::get_if<double>(&value))
    store_float_result(out, *d);
  else
    store_text_result(out, std::move(std::get<std::string>(value)));
}

void op_ptr_unit_set() {
  const int key = integer_coercion(next_operand());
  const int unit = integer_coercion(next_operand());
  const UnitKeyValue value = value_for(key, next_operand());
  int status = 0;
  (void)ptr_unit_set(key, unit, value, status);
  status_value = status;
}

}  // namespace kestrune
