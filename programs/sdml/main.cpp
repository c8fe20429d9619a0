// sdml: runs a definition statement (CREATE, ALTER or DROP of a table or an index) in the
// account of the current directory. The words of the statement are the arguments, the first
// being its verb; they are joined with blanks. The exit status is 0 when the statement was done,
// 1 when it was not (nothing of it is then left), 2 without a statement.

#include <cstdio>
#include <string>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "command/accounts/setup.h"
#include "command/session/session.h"
#include "ddl/statement.h"
#include "host/life/init.h"
#include "host/seams/command_seams.h"

int main(int argc, char** argv) {
  using namespace kestrune;
  std::string statement;
  for (int i = 0; i < argc; ++i) statement += (statement.empty() ? "" : " ") + std::string(argv[i]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: sdml CREATE|ALTER|DROP ...\n");
    return 2;
  }
  init(static_cast<int>(InitMode::exit));
  ze_init_global_function_pointers();
  ze_init_runtime_environment();
  if (clattach(0) != 0) {
    std::fprintf(stderr, "sdml: this directory has no VOC that can be opened\n");
    fin(-1);
  }
  int rc = 1;
  try {
    Layer layer(LayerKind::command_language);
    ddl::Session session = ddl::current_session();
    rc = ddl::run_statement(statement, session);
  } catch (const FatalUnwind&) {
    rc = 1;
  }
  ze_cleanup_runtime_environment();
  fin(rc == 0 ? 0 : -1);
}
