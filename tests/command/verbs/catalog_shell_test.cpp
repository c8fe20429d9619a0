// CATALOG typed at a shell in the DEMO account (IDEAL, so catalogued as INFORMATION does): the
// program goes into the installation's catdir and runs by its catalogue name, or, LOCAL, into
// the VOC and runs by its own.

#include <gtest/gtest.h>

#include <string>

#include "command/shell_terminal.h"
#include "interp/code/object_codec.h"
#include "support/assembler.h"

namespace kestrune {
namespace {

std::string greeting() {
  test::Assembler code;
  code.emit("print", {code.text("hello from the catalogue"), code.integer(1)});
  code.emit("return", {});
  return encode_object_file(code.finish("HELLO"));
}

class CatalogAtAShell : public test::ShellOnATerminal {};

TEST_F(CatalogAtAShell, ACataloguedProgramRunsByName) {
  put_program("HELLO", greeting());
  start_shell();
  ASSERT_TRUE(wait_for("Type WHO")) << screen_;
  ASSERT_TRUE(wait_for(">")) << screen_;
  type("HELLO\r");
  ASSERT_TRUE(wait_for("HELLO is not a word")) << screen_;
  type("CATALOG BP HELLO\r");
  ASSERT_TRUE(wait_for("HELLO catalogued as HELLO.")) << screen_;
  type("*HELLO\r");
  EXPECT_TRUE(wait_for("hello from the catalogue")) << screen_;
  type("CATALOG BP HELLO LOCAL\r");
  ASSERT_TRUE(wait_for("HELLO catalogued in the VOC as HELLO.")) << screen_;
  type("HELLO\r");
  EXPECT_TRUE(wait_for("hello from the catalogue")) << screen_;
  type("LIMIT KB 64\r");
  type("LIMIT\r");
  EXPECT_TRUE(wait_for("64 KB")) << screen_;
}

}  // namespace
}  // namespace kestrune
