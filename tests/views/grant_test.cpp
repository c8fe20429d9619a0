// GRANT and REVOKE edit the privileges of a table's catalog area, which the rights of the next
// open are worked out from.

#include "ddl/statement.h"
#include "platform/home.h"
#include "platform/session/unix_calls.h"
#include "sqlcat/stored.h"
#include "views/view_fixture.h"

namespace kestrune {
namespace {

using testing::TestColumn;
using testing::voc;

class Grants : public testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    const std::vector<TestColumn> columns = {{"ID", 0}, {"NAME", 1}};
    make_table("T", area_of("T", me(), columns), columns, {{"x", voc({"Xe"})}});
    session_.home = std::string(getzehome(1).value_or(""));
    session_.directory = account_;
    session_.schema = "DEMO";
    session_.user = current_sql_user();
  }
  int statement(const std::string& text) { return ddl::run_statement(text, session_); }
  // The privilege entry of `grantee` in T's stored area; 0 when it has none.
  std::uint32_t privileges_of(std::int32_t grantee) {
    FDESC file;
    int status = 0;
    EXPECT_EQ(DBopen(file, account_ + "/T", status, open_flag::sql_optional), 1);
    std::string bytes;
    std::uint32_t out = 0;
    if (DBreadSICA(file, bytes) == SicaReadStatus::found)
      if (const std::optional<SICA> area = DBdecodeSICA(bytes)) {
        sica_permission p;
        if (DBget_sica_permission(*area, grantee, p) == PermissionStatus::found) out = p.privileges;
      }
    DBclose(file);
    return out;
  }
  ddl::Session session_;
};

TEST_F(Grants, GrantAndRevokeEditTheEntryOfEachGrantee) {
  ASSERT_EQ(statement("GRANT SELECT, UPDATE ON T TO PUBLIC"), 0);
  EXPECT_EQ(privileges_of(-1), sica_privilege::select | sica_privilege::update);
  ASSERT_EQ(statement("GRANT INSERT ON T TO PUBLIC WITH GRANT OPTION"), 0);
  EXPECT_EQ(privileges_of(-1),
            sica_privilege::select | sica_privilege::update | sica_privilege::insert | 0x80);
  ASSERT_EQ(statement("REVOKE GRANT OPTION FOR INSERT ON T FROM PUBLIC"), 0);
  EXPECT_EQ(privileges_of(-1), sica_privilege::select | sica_privilege::update | sica_privilege::insert);
  ASSERT_EQ(statement("REVOKE ALL PRIVILEGES ON T FROM PUBLIC"), 0);
  EXPECT_EQ(privileges_of(-1), 0u);
  EXPECT_EQ(statement("GRANT SELECT ON T TO NO_SUCH_USER_AT_ALL"), 1);
  EXPECT_EQ(statement("GRANT SELECT ON NOSUCH TO PUBLIC"), 1);
}

TEST_F(Grants, AUserIsNamedByLogin) {
  const std::optional<UserEntry> self = getpwuid(me());
  if (!self) GTEST_SKIP() << "the user running the tests has no login name";
  ASSERT_EQ(statement("GRANT DELETE ON T TO \"" + self->name + "\""), 0);
  EXPECT_EQ(privileges_of(me()), sica_privilege::delete_);
}

TEST_F(Grants, OnlyTheOwnerGrants) {
  const std::vector<TestColumn> columns = {{"ID", 0}};
  make_table("THEIRS", area_of("THEIRS", 4242, columns), columns, {});
  EXPECT_EQ(statement("GRANT SELECT ON THEIRS TO PUBLIC"), 1);
  EXPECT_EQ(last_message, msg::ddl_not_permitted.number);
}

}  // namespace
}  // namespace kestrune
