#pragma once
// The record a messaging session variable (type 20) holds. Copies of the variable share it and
// count as its references; when the last one lets go, a session still open is ended.

#include <memory>
#include <string>

#include "base/str.h"
#include "base/values/var.h"

namespace kestrune {

struct OVSESSION : VarHandle {
  OVSESSION(int number, std::string policy) : session_number(number), policy_name(std::move(policy)) {}
  std::shared_ptr<VarHandle> copy(const std::shared_ptr<VarHandle>& self) const override;
  void release() override;

  int session_number = 0;   // above 0: usable; 0, -1 and below are refused
  std::string policy_name;  // sent again when the last release ends the session
  mutable int reference_count = 1;
};

/// A new record with one reference; null when it cannot be made.
std::shared_ptr<OVSESSION> ov_session_new(int session_number, STR policy_name);
/// The release of a type-20 variable: one reference less; at none an open session is ended by a
/// terminate exchange with its policy name.
void ov_session_release(OVSESSION& record);
/// 0 for a session variable with a positive number, else 111 (no session variable), 112 (0),
/// 113 (-1) or 114 (below).
int ov_check_session(const VAR& variable);
/// The record of a session variable; null for any other value.
OVSESSION* ov_session_of(const VAR& variable);

}  // namespace kestrune
