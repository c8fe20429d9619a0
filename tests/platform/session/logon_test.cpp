#include "platform/session/logon.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace kestrune {
namespace {

std::string record(std::initializer_list<std::initializer_list<const char*>> fields) {
  std::string text;
  for (const auto& field : fields) {
    if (!text.empty() || &field != fields.begin()) text += mark::field;
    bool first = true;
    for (const char* value : field) {
      if (!first) text += mark::value;
      text += value;
      first = false;
    }
  }
  return text;
}

TEST(AccessList, ANameMustMatchWhole) {
  const std::string entry = record({{"annette", "bob"}, {"READ"}});
  const struct {
    const char* user;
    std::optional<int> rights;
  } cases[] = {{"annette", 2},     {"bob", 2},           {"ann", std::nullopt}, {"annettes", std::nullopt},
               {"", std::nullopt}, {"Bob", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ze_access_rights(entry, c.user), c.rights) << c.user;
}

TEST(AccessList, RightsAddUpAndListsEndAtTheirFirstEmptyValue) {
  EXPECT_EQ(ze_access_rights(record({{"ann"}, {"READ", "WRITE"}}), "ann"), 7);
  EXPECT_EQ(ze_access_rights(record({{"ann"}, {"WRITE", "", "READ"}}), "ann"), 5);
  EXPECT_EQ(ze_access_rights(record({{"bob", "", "ann"}, {"READ"}}), "ann"), std::nullopt);
  EXPECT_EQ(ze_access_rights(record({{"ann"}}), "ann"), 0);
}

TEST(CatalogUsers, TheFirstFieldOutranksTheSecond) {
  EXPECT_EQ(user_check_of(std::nullopt), 0);
  const std::string dba = record({{"YES"}, {"YES"}}), resource = record({{"NO"}, {"YES"}}),
                    plain = record({{"NO"}, {"NO"}});
  EXPECT_EQ(user_check_of(STR(dba)), 3);
  EXPECT_EQ(user_check_of(STR(resource)), 2);
  EXPECT_EQ(user_check_of(STR(plain)), 1);
}

TEST(Logon, ThePasswordTransformationUndoesItself) {
  std::string text = "s3cret pass";
  Zenetcrypt(text);
  EXPECT_NE(text, "s3cret pass");
  Zenetcrypt(text);
  EXPECT_EQ(text, "s3cret pass");
}

TEST(Logon, UnknownEmptyAndDomainNamesAreRefused) {
  int uid = -1, zero = -1;
  EXPECT_EQ(log_on_user("", "x", uid), LogonStatus::refused);
  EXPECT_EQ(log_on_user("CORP\\root", "x", uid), LogonStatus::refused);
  EXPECT_EQ(log_on_user("no-such-user-here", "x", uid), LogonStatus::refused);
  EXPECT_EQ(Verify_Password("no-such-user-here", "x", uid, zero, false), LogonStatus::refused);
  EXPECT_EQ(Verify_Password("root", "x", uid, zero, false), LogonStatus::ok);
  EXPECT_EQ(uid, 0);
  EXPECT_EQ(zero, 0);
  EXPECT_FALSE(ZElogontoken());
}

TEST(Logon, AWrongPasswordIsRefusedAndChangesNothing) {
  int uid = -1, zero = -1;
  EXPECT_EQ(Verify_Password("root", "certainly not the password", uid, zero, true), LogonStatus::refused);
  EXPECT_EQ(log_on_user("root", "certainly not the password", uid), LogonStatus::refused);
  EXPECT_EQ(::geteuid(), ::getuid());
  EXPECT_FALSE(ZElogontoken());
}

TEST(Logon, AProcessWithoutPrivilegeRefusesToCheck) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become an unprivileged user";
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(2);
    int uid = -1, zero = -1;
    ::_exit(Verify_Password("root", "anything", uid, zero, true) == LogonStatus::refused ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Logon, TheFileAccessUserIsSetByName) {
  EXPECT_TRUE(DBset_auth_id("root"));
  EXPECT_EQ(DBget_auth_id(), 0);
  EXPECT_EQ(DBget_auth_name(), "root");
  EXPECT_FALSE(DBset_auth_id("no-such-user-here"));
  EXPECT_EQ(DBget_auth_id(), 0);
}

TEST(Logon, TheAdministratorMarkerIsAFileInTheHome) {
  testing::TempDir home;
  EXPECT_FALSE(is_admin_file(home.path()));
  FILE* marker = std::fopen((home / ".zeadminzeadm").c_str(), "w");
  std::fclose(marker);
  EXPECT_TRUE(is_admin_file(home.path()));
}

}  // namespace
}  // namespace kestrune
