#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "base/messages/fatal.h"
#include "base/process/process_hooks.h"
#include "interp/machine/opcodes.h"

namespace {

// A fatal error raised outside any recovery layer ends the process. Tests raise them freely, so
// in a test program ending the process becomes an exception that EXPECT_THROW sees, carrying the
// exit status the fatal error stored. Tests of the real ending plug in hooks of their own.
class TestProgram : public kestrune::ProcessHooks {
 public:
  void set_exit_status(int status) override { status_ = status; }
  std::optional<int> exit_status() const override { return status_; }
  void end_process(int code) override {
    throw kestrune::FatalUnwind{std::exchange(status_, std::nullopt).value_or(code)};
  }

 private:
  std::optional<int> status_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  TestProgram program;
  kestrune::set_process_hooks(&program);
  // The process set-up fills the dispatch table; tests that run code without it need it too.
  kestrune::install_opcode_handlers();
  const int result = RUN_ALL_TESTS();
  kestrune::set_process_hooks(nullptr);
  return result;
}
