#pragma once
// A subroutine reference: the value a variable takes when CALL @X has loaded the subroutine that
// X named. Copies share the loaded program; its text is the subroutine's name.

#include "base/values/var.h"
#include "interp/machine/program.h"

namespace kestrune {

class SubroutineHandle final : public VarHandle {
 public:
  explicit SubroutineHandle(ProgramRef program) : program_(std::move(program)) {}
  std::shared_ptr<VarHandle> copy(const std::shared_ptr<VarHandle>& self) const override { return self; }
  std::optional<std::string> text() const override { return program_->name; }
  const ProgramRef& program() const { return program_; }

 private:
  ProgramRef program_;
};

/// The program that a subroutine value refers to; null for any other value.
ProgramRef subroutine_program(const VAR& value);

}  // namespace kestrune
