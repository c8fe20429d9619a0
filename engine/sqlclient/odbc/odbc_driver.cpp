#include "sqlclient/odbc/odbc_driver.h"

#include <mutex>
#include <type_traits>

#include "os/process/dynamic_library.h"

namespace kestrune::odbc {

namespace {

struct Loaded {
  std::string file = "libodbc.so.2";
  std::mutex lock;
  bool tried = false, usable = false;
  std::string why;
  DriverManager calls;
};

Loaded& loaded() {
  static Loaded state;
  return state;
}

void load(Loaded& state) {
  void* library = os::open_library(state.file, state.why);
  if (!library) return;
  // Each call by its name; a driver manager without one of them is not used.
  const auto bind = [&](auto& call, const char* name) {
    call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(
        os::library_symbol(library, name, state.why));
    return call != nullptr;
  };
  DriverManager& c = state.calls;
  const bool bound = bind(c.SQLAllocEnv, "SQLAllocEnv") && bind(c.SQLFreeEnv, "SQLFreeEnv") &&
                     bind(c.SQLAllocConnect, "SQLAllocConnect") && bind(c.SQLFreeConnect, "SQLFreeConnect") &&
                     bind(c.SQLConnect, "SQLConnect") && bind(c.SQLDisconnect, "SQLDisconnect") &&
                     bind(c.SQLGetInfo, "SQLGetInfo") && bind(c.SQLSetConnectOption, "SQLSetConnectOption") &&
                     bind(c.SQLTransact, "SQLTransact") && bind(c.SQLAllocStmt, "SQLAllocStmt") &&
                     bind(c.SQLFreeStmt, "SQLFreeStmt") && bind(c.SQLPrepare, "SQLPrepare") &&
                     bind(c.SQLNumParams, "SQLNumParams") && bind(c.SQLBindParameter, "SQLBindParameter") &&
                     bind(c.SQLParamOptions, "SQLParamOptions") && bind(c.SQLExecute, "SQLExecute") &&
                     bind(c.SQLRowCount, "SQLRowCount") && bind(c.SQLNumResultCols, "SQLNumResultCols") &&
                     bind(c.SQLColAttributes, "SQLColAttributes") && bind(c.SQLBindCol, "SQLBindCol") &&
                     bind(c.SQLFetch, "SQLFetch") && bind(c.SQLError, "SQLError") &&
                     bind(c.SQLGetTypeInfo, "SQLGetTypeInfo") && bind(c.SQLTables, "SQLTables") &&
                     bind(c.SQLColumns, "SQLColumns") && bind(c.SQLSpecialColumns, "SQLSpecialColumns") &&
                     bind(c.SQLStatistics, "SQLStatistics");
  if (!bound) return;
  state.usable = true;
}

}  // namespace

const DriverManager* driver_manager(std::string* why) {
  Loaded& state = loaded();
  const std::lock_guard<std::mutex> guard(state.lock);
  if (!state.tried) load(state);
  state.tried = true;
  if (why) *why = state.why;
  return state.usable ? &state.calls : nullptr;
}

void set_driver_manager_file(std::string path) {
  Loaded& state = loaded();
  const std::lock_guard<std::mutex> guard(state.lock);
  state.file = std::move(path);
  state.tried = state.usable = false;
  state.calls = {};
}

}  // namespace kestrune::odbc
