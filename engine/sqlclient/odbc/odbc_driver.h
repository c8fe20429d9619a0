#pragma once
// The ODBC driver manager, opened at the first connection to an ODBC source and bound by name,
// so that a process that connects to none maps nothing of it. Only the ODBC back end includes
// this header: it brings the driver manager's own declarations.

#include <sql.h>
#include <sqlext.h>

#include <string>

namespace kestrune::odbc {

/// The calls this client makes, each bound once by its name.
struct DriverManager {
  decltype(&::SQLAllocEnv) SQLAllocEnv = nullptr;
  decltype(&::SQLFreeEnv) SQLFreeEnv = nullptr;
  decltype(&::SQLAllocConnect) SQLAllocConnect = nullptr;
  decltype(&::SQLFreeConnect) SQLFreeConnect = nullptr;
  decltype(&::SQLConnect) SQLConnect = nullptr;
  decltype(&::SQLDisconnect) SQLDisconnect = nullptr;
  decltype(&::SQLGetInfo) SQLGetInfo = nullptr;
  decltype(&::SQLSetConnectOption) SQLSetConnectOption = nullptr;
  decltype(&::SQLTransact) SQLTransact = nullptr;
  decltype(&::SQLAllocStmt) SQLAllocStmt = nullptr;
  decltype(&::SQLFreeStmt) SQLFreeStmt = nullptr;
  decltype(&::SQLPrepare) SQLPrepare = nullptr;
  decltype(&::SQLNumParams) SQLNumParams = nullptr;
  decltype(&::SQLBindParameter) SQLBindParameter = nullptr;
  decltype(&::SQLParamOptions) SQLParamOptions = nullptr;
  decltype(&::SQLExecute) SQLExecute = nullptr;
  decltype(&::SQLRowCount) SQLRowCount = nullptr;
  decltype(&::SQLNumResultCols) SQLNumResultCols = nullptr;
  decltype(&::SQLColAttributes) SQLColAttributes = nullptr;
  decltype(&::SQLBindCol) SQLBindCol = nullptr;
  decltype(&::SQLFetch) SQLFetch = nullptr;
  decltype(&::SQLError) SQLError = nullptr;
  decltype(&::SQLGetTypeInfo) SQLGetTypeInfo = nullptr;
  decltype(&::SQLTables) SQLTables = nullptr;
  decltype(&::SQLColumns) SQLColumns = nullptr;
  decltype(&::SQLSpecialColumns) SQLSpecialColumns = nullptr;
  decltype(&::SQLStatistics) SQLStatistics = nullptr;
};

/// The driver manager, opened and bound at the first call; null when it cannot be loaded or
/// lacks one of the calls, with the reason in `why` of that first attempt.
const DriverManager* driver_manager(std::string* why = nullptr);

/// Tests name another library file, to see a process without the driver manager: the next
/// connection opens that one.
void set_driver_manager_file(std::string path);

/// Whether a result is success or success with information.
inline bool succeeded(SQLRETURN result) { return result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO; }

}  // namespace kestrune::odbc
