// The transcendental functions of one argument. The trigonometric ones work in degrees, or in
// radians in the variant form; an argument outside a function's domain gives its warning and 0.

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <numbers>
#include <optional>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "builtins/operand_rules.h"
#include "interp/machine/frame.h"

namespace kestrune {
namespace {

constexpr double pi = std::numbers::pi;

bool in_degrees() { return !opcode_variant(); }
double argument_in_radians(double x) { return in_degrees() ? x / 180 * pi : x; }
double result_in_unit(double r) { return in_degrees() ? r / pi * 180 : r; }

// Reads the argument and hands it to `compute`, which gives the result or nothing after its
// warning (the result is then 0).
template <class Compute>
void maths_function(Compute compute) {
  const VAR& operand = next_operand();
  if (null_ends_handler(operand, 0)) return;
  const double x = float_coercion(operand);
  const std::optional<double> result = compute(x);
  store_float_result(next_operand(), result.value_or(0.0));
}

std::optional<double> refused(const Message& message) {
  warning(message);
  return std::nullopt;
}

template <double (*function)(double)>
void circular(const Message& too_large) {
  maths_function([&](double x) -> std::optional<double> {
    if (std::fabs(x) > 1e17) return refused(too_large);
    return function(argument_in_radians(x));
  });
}

template <double (*function)(double)>
void hyperbolic() {
  maths_function([](double x) -> std::optional<double> { return function(argument_in_radians(x)); });
}

template <double (*function)(double)>
void inverse(const Message& out_of_range) {
  maths_function([&](double x) -> std::optional<double> {
    if (std::fabs(x) > 1) return refused(out_of_range);
    return result_in_unit(function(x));
  });
}

double sine(double x) { return std::sin(x); }
double cosine(double x) { return std::cos(x); }
double arcsine(double x) { return std::asin(x); }
double arccosine(double x) { return std::acos(x); }
double sinh_of(double x) { return std::sinh(x); }
double cosh_of(double x) { return std::cosh(x); }
double tanh_of(double x) { return std::tanh(x); }

}  // namespace

void op_exp() {
  maths_function([](double x) -> std::optional<double> {
    errno = 0;
    std::feclearexcept(FE_ALL_EXCEPT);
    const double result = std::exp(x);
    if (errno == ERANGE || std::fetestexcept(FE_OVERFLOW) || std::isinf(result)) {
      return refused(msg::maths_range_error);
    }
    if (result == 0) return refused(msg::maths_result_vanished);
    return result;
  });
}

void op_ln() {
  maths_function([](double x) -> std::optional<double> {
    if (x == 0) return refused(msg::log_of_zero);
    if (x < 0) return refused(msg::log_of_negative);
    return std::log(x);
  });
}

void op_sqrt() {
  maths_function([](double x) -> std::optional<double> {
    if (x >= 0) return std::sqrt(x);
    warning(msg::root_of_negative);
    return -std::sqrt(-x);
  });
}

void op_sin() { circular<sine>(msg::sine_argument_too_large); }
void op_cos() { circular<cosine>(msg::cosine_argument_too_large); }

void op_tan() {
  maths_function([](double x) -> std::optional<double> {
    const double radians = argument_in_radians(x);
    double quarter_turns;
    const double fraction = std::modf(radians / (pi / 2), &quarter_turns);
    if (fraction == 0 && std::fmod(quarter_turns, 2) != 0) return refused(msg::tangent_undefined);
    if (std::fabs(radians) > 1e17) return refused(msg::tangent_argument_too_large);
    return std::tan(radians);
  });
}

void op_asin() { inverse<arcsine>(msg::arcsine_out_of_range); }
void op_acos() { inverse<arccosine>(msg::arccosine_out_of_range); }

void op_atan() {
  maths_function([](double x) -> std::optional<double> { return result_in_unit(std::atan(x)); });
}

void op_sinh() { hyperbolic<sinh_of>(); }
void op_cosh() { hyperbolic<cosh_of>(); }
void op_tanh() { hyperbolic<tanh_of>(); }

}  // namespace kestrune
