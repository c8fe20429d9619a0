#pragma once
// The operands of the security built-in functions, read in their order at `pc`: texts, numbers
// and contexts converted as every security function converts them, and the status that ends
// each one.

#include <cstdint>
#include <string>

#include "base/values/var.h"

namespace kestrune {

struct Sctx;

/// A text operand: a string as it is, a number as its text, the null value as the empty text.
std::string security_text();
/// A number operand: the null value is fatal 40022.
std::int32_t security_number();
/// A context operand: the context of a security-context variable, null for any other value.
Sctx* security_context();
/// An operand the function writes (it may stand among the inputs).
VAR& security_output();
/// Sets STATUS and the function's value (its last operand, read here) to `status`.
void security_finish(int status);

/// Writes a function's call line to the protocol log (level 1, a new line).
template <typename... Args>
void security_trace(const char* format, const Args&... args);

}  // namespace kestrune

#include "base/trace/protocol_log.h"

template <typename... Args>
void kestrune::security_trace(const char* format, const Args&... args) {
  Z_logmsg(log_new_line, 1, format, args...);
}
