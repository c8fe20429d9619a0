#include "interp/run/sql_statements.h"

namespace kestrune {

namespace {
sql_client_statements* client = nullptr;
}

void set_sql_client_statements(sql_client_statements* given) { client = given; }
sql_client_statements* sql_client_statements_of() { return client; }

}  // namespace kestrune
