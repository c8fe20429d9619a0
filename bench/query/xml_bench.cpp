// The XML side of the query benchmark, one whole process a run as the sentences of zesh are
// (scripts/query_bench.py times them):
//
//   kestrune_xml_bench execute ACCOUNT_DIR SENTENCE OUT   XMLExecute of SENTENCE, the document
//                                                         written to OUT for the check
//   kestrune_xml_bench sentence ACCOUNT_DIR SENTENCE      SENTENCE as XMLExecute runs it (the
//                                                         same query TOXML TO a file)
//   kestrune_xml_bench open FILE                          XDOMOpen of the document FILE and
//                                                         the release of its handle; prints the
//                                                         milliseconds they took
//   kestrune_xml_bench count FILE                         the same, printing the count of the
//                                                         root's elements, for the check

#include <libxml/tree.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "base/values/var.h"
#include "command/accounts/setup.h"
#include "command/session/session.h"
#include "host/life/init.h"
#include "interp/run/sentences.h"
#include "xml/dom/dom.h"
#include "xml/dom/validate.h"
#include "xml/errors.h"
#include "xml/library.h"
#include "xml/output/execute.h"

namespace kestrune::bench {
namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "kestrune_xml_bench: %s\n", what.c_str());
  std::exit(2);
}

void attach(const std::string& account) {
  if (::chdir(account.c_str()) != 0) fail("cannot enter " + account);
  init(static_cast<int>(InitMode::exit));
  ze_init_runtime_environment();
  if (clattach(0) != 0) fail("cannot attach " + account);
  ze_init_SQL_environment();
}

void detach() {
  ze_cleanup_runtime_environment();
  fin(0);
}

int execute(const std::string& account, const std::string& sentence, const std::string& out) {
  attach(account);
  const XmlExecuteResult result = xml_execute(sentence, "");
  if (result.status != 0) fail("XMLExecute failed: " + xml_last_error().text);
  std::ofstream(out) << result.document;
  detach();
  return 0;
}

int run_sentence(const std::string& account, const std::string& sentence) {
  attach(account);
  execute_sentence(sentence, false);
  detach();
  return 0;
}

// As XDOMOpen opens a file: its document held by a handle, released with the handle. The time is
// taken inside the process, as `xmllint --timing` gives its parse and free: what the process does
// after (the C library folding the freed heap together at its next large allocation) is no part
// of either. The timed run does nothing else: the count walks the whole tree.
int open(const std::string& file, bool count) {
  init(static_cast<int>(InitMode::exit));
  unsigned long elements = 0;
  const auto start = std::chrono::steady_clock::now();
  {
    const std::optional<std::string> path = xml_existing_file(file);
    xmlDocPtr parsed = path ? xml_parse_file(*path) : nullptr;
    if (!parsed) fail("XDOMOpen failed: " + xml_last_error().text);
    if (count) elements = xmlChildElementCount(xmlDocGetRootElement(parsed));
    VAR document;
    dom_store_document(document, parsed);
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  if (count)
    std::printf("%lu\n", elements);
  else
    std::printf("%.0f\n", took.count());
  fin(0);
  return 0;
}

}  // namespace
}  // namespace kestrune::bench

int main(int argc, char** argv) {
  using namespace kestrune::bench;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "execute" && argc == 5) return execute(argv[2], argv[3], argv[4]);
  if (mode == "sentence" && argc == 4) return run_sentence(argv[2], argv[3]);
  if ((mode == "open" || mode == "count") && argc == 3) return open(argv[2], mode == "count");
  fail(
      "usage: kestrune_xml_bench execute ACCOUNT SENTENCE OUT | sentence ACCOUNT SENTENCE | open|count FILE");
}
