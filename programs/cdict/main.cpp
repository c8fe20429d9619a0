// cdict: compiles the expressions of dictionary items into object code kept in the item.
//
//   cdict PATH KEY                          compiles item KEY of the dictionary at PATH in place
//                                           (a data file's path finds its dictionary; a name
//                                           that is no path is looked up in the VOC)
//   cdict -D|-N DICTIONARY ITEM EXPRESSION  compiles an expression (the environment's CDICTENV
//                                           when set) as item ITEM of the dictionary of the file
//                                           DICTIONARY: -D writes it into that dictionary, -N
//                                           writes it to standard output and leaves it alone
//   cdict -I TABLE OUTPUT CONDITION         compiles a condition of the table TABLE (its VOC
//                                           name, or the path of its dictionary), true, false
//                                           or unknown, and writes the item to OUTPUT
//   cdict -L|-M TABLE                       lists the SQL catalog area of the table TABLE (its
//                                           VOC name): -L as a report, -M as value-marked
//                                           fields for tools
//
// The directory is the account's. A mistake is shown with its place in the expression, and
// the exit status is 1; 2 for wrong arguments.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/str.h"
#include "ddl/area_listing.h"
#include "expr/compiler.h"
#include "expr/dictionary_file.h"
#include "expr/item.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "host/life/init.h"
#include "os/file.h"
#include "record/files/open_by_name.h"
#include "sql_condition.h"
#include "sqlcat/stored.h"

namespace kestrune {
namespace {

int usage() {
  std::fprintf(stderr,
               "usage: cdict PATH KEY\n"
               "       cdict -D|-N DICTIONARY ITEM EXPRESSION\n"
               "       cdict -I TABLE OUTPUT CONDITION\n"
               "       cdict -L|-M TABLE\n");
  return 2;
}

int report(const expr::CompileError& error) {
  std::fprintf(stderr, "cdict: %s\n", expr::describe(error).c_str());
  return 1;
}

bool write_item(FDESC& dictionary, STR key, STR item) {
  int status = 0;
  if (DBwrite(dictionary, key, item, 0, status) != WriteResult::written) {
    std::fprintf(stderr, "cdict: cannot write %.*s into the dictionary\n", static_cast<int>(key.size()),
                 key.data());
    return false;
  }
  return true;
}

/// Writes `bytes` into a new file at `path`, made only for this process's user.
bool write_new_file(const std::string& path, STR bytes) {
  os::OpenOptions options;
  options.access = os::Access::write;
  options.create = true;
  options.exclusive = true;
  options.mode = 0600;
  const os::Result opened = os::open_file(path, options);
  bool written = opened.ok() && os::write_all(static_cast<int>(opened.value), bytes).ok();
  if (opened.ok() && !os::close_file(static_cast<int>(opened.value)).ok()) written = false;
  if (!written) std::fprintf(stderr, "cdict: cannot write %s\n", path.c_str());
  return written;
}

int compile_in_place(const std::string& path, const std::string& key) {
  // An SQL table's USING dictionary comes by its name in the VOC.
  OwnedFile dictionary = expr::open_dictionary_at(path);
  if (!dictionary) dictionary = expr::open_dictionary_by_name(path);
  if (!dictionary) {
    std::fprintf(stderr, "cdict: cannot open the dictionary %s\n", path.c_str());
    return 1;
  }
  int status = 0;
  std::string item = DBread(*dictionary, key, status);
  if (status != read_status::found) {
    std::fprintf(stderr, "cdict: the dictionary %s has no item %s\n", path.c_str(), key.c_str());
    return 1;
  }
  int rc = 0;
  try {
    expr::FileDictionary names(*dictionary);
    std::string compiled = expr::compile_item(item, names, expr::Mode::value);
    if (!write_item(*dictionary, key, compiled)) rc = 1;
  } catch (const expr::CompileError& error) {
    rc = report(error);
  }
  return rc;
}

int compile_expression(bool write, const std::string& name, const std::string& key, std::string expression) {
  if (const char* env = std::getenv("CDICTENV"); env != nullptr && *env != '\0') expression = env;
  const OwnedFile dictionary = expr::open_dictionary_by_name(name);
  if (!dictionary) {
    std::fprintf(stderr, "cdict: the dictionary of %s cannot be opened\n", name.c_str());
    return 1;
  }
  int rc = 0;
  try {
    expr::FileDictionary names(*dictionary);
    std::string compiled = expr::compile_expression_item(expression, names, expr::Mode::value);
    if (write) {
      if (!write_item(*dictionary, key, compiled)) rc = 1;
    } else {
      std::fwrite(compiled.data(), 1, compiled.size(), stdout);
    }
  } catch (const expr::CompileError& error) {
    rc = report(error);
  }
  return rc;
}

int compile_condition(const std::string& table, const std::string& output, const std::string& sql) {
  std::string problem;
  const std::optional<std::string> condition = sql_condition_expression(sql, problem);
  if (!condition) {
    std::fprintf(stderr, "cdict: %s: %s\n", sql.c_str(), problem.c_str());
    return 1;
  }
  // A table being made has no VOC entry yet: its dictionary comes by its path.
  OwnedFile dictionary = expr::open_dictionary_at(table);
  if (!dictionary) dictionary = expr::open_dictionary_by_name(table);
  if (!dictionary) {
    std::fprintf(stderr, "cdict: the dictionary of %s cannot be opened\n", table.c_str());
    return 1;
  }
  int rc = 0;
  try {
    expr::FileDictionary names(*dictionary);
    std::string compiled = expr::compile_expression_item(*condition, names, expr::Mode::condition);
    if (!write_new_file(output, compiled)) rc = 1;
  } catch (const expr::CompileError& error) {
    rc = report(error);
  }
  return rc;
}

// Prints the catalog area of a table; a table without one lists that there is none.
int list_area(bool verbose, const std::string& table) {
  init(static_cast<int>(InitMode::exit));
  int rc = 0;
  try {
    Layer layer(LayerKind::command_language);
    int status = 0;
    const OwnedFile voc = OwnedFile::open("VOC", status, 0);
    OwnedFile file;
    if (!voc || DBopenfileo(file, *voc, "", table, status, 0) != open_by_name::opened) {
      std::fprintf(stderr, "cdict: the table %s cannot be opened\n", table.c_str());
      rc = 1;
    } else {
      std::string bytes;
      const SicaReadStatus read = DBreadSICA(*file, bytes);
      std::optional<SICA> area;
      if (read == SicaReadStatus::found) area = DBdecodeSICA(std::move(bytes));
      if (read == SicaReadStatus::unreadable || (read == SicaReadStatus::found && !area)) {
        std::fprintf(stderr, "cdict: the catalog area of %s cannot be read\n", table.c_str());
        rc = 1;
      } else {
        DBprint_sica(area ? &*area : nullptr, 0, table, verbose);
      }
    }
  } catch (const FatalUnwind&) {
    rc = 1;
  }
  fin(rc);
}

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.size() == 2 && args[0].rfind("-", 0) != 0) return kestrune::compile_in_place(args[0], args[1]);
  if (args.size() == 4 && (args[0] == "-D" || args[0] == "-N")) {
    return kestrune::compile_expression(args[0] == "-D", args[1], args[2], args[3]);
  }
  if (args.size() == 2 && (args[0] == "-L" || args[0] == "-M"))
    return kestrune::list_area(args[0] == "-L", args[1]);
  if (args.size() == 4 && args[0] == "-I") return kestrune::compile_condition(args[1], args[2], args[3]);
  return kestrune::usage();
}
