#include "interp/run/sql_statements.h"

namespace kestrune {

namespace {
SqlClientStatements* client = nullptr;
}

void set_sql_client_statements(SqlClientStatements* given) { client = given; }
SqlClientStatements* sql_client_statements_of() { return client; }

}  // namespace kestrune
