// The port of an installation's SQL catalog to a new owner, on catalog tables that are marked
// read-only in their headers: the port may still write them.

#include <gtest/gtest.h>

#include <string>

#include "base/records/dynamic_array.h"
#include "command/accounts/port.h"
#include "ddl/catalog.h"
#include "file/header_io.h"
#include "file/open/records.h"
#include "support/account_fixture.h"

namespace kestrune {
namespace {

class CatalogPort : public testing::AccountTest {};

TEST_F(CatalogPort, TablesMarkedReadOnlyAreStillWrittenByThePort) {
  ASSERT_EQ(ddl::make_sql_catalog(home_, "maker", 4321), 0);
  const std::string directory = ddl::catalog_directory(home_);
  for (const char* name :
       {ddl::ze_schema, ddl::ze_tables, ddl::ze_users, ddl::ze_columns, ddl::ze_assoc, ddl::ze_views}) {
    OwnedFile file;
    ASSERT_TRUE(ddl::open_file(file, directory + "/" + name)) << name;
    ASSERT_EQ(DBmake_secure(*file, 1), 0) << name;
  }
  EXPECT_EQ(port_sqlbe(0, "maker", 1234), 0);
  OwnedFile schema;
  ASSERT_TRUE(ddl::open_file(schema, directory + "/" + ddl::ze_schema));
  int status = 0;
  const std::string record = DBread(*schema, "CATALOG", status);
  ASSERT_EQ(status, read_status::found);
  EXPECT_EQ(dyn_extract(record, 1, 0, 0), "1234");
}

}  // namespace
}  // namespace kestrune
