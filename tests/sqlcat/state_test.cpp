#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "area_fixture.h"
#include "file/descriptor.h"
#include "file/file_latches.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "platform/fixture.h"
#include "platform/home.h"
#include "sqlcat/state.h"
#include "sqlcat/stored.h"
#include "support/file_maker.h"
#include "support/temp_dir.h"
#include "txn/transaction.h"

namespace kestrune {
namespace {

constexpr std::int32_t owner = 7;

sica_permission grant(std::uint32_t privileges, std::vector<std::int16_t> update_columns = {}) {
  sica_permission p;
  p.privileges = privileges;
  p.update_columns = std::move(update_columns);
  return p;
}

class SqlState : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZEHOME", (dir_ / "home").c_str(), 1);
    reset_zehome();
  }
  void TearDown() override {
    if (file_.in_use) DBclose(file_);
    ::unsetenv("ZEHOME");
    reset_zehome();
  }
  /// Stores `area` in a new file `name` and opens it.
  void store(SICA area, const std::string& name = "CUST") {
    sica_seal(area);
    ASSERT_TRUE(testing::make_file(dir_ / name, {}));
    int status = 0;
    ASSERT_EQ(DBopen(file_, dir_ / name, status, open_flag::sql_optional), 1);
    ASSERT_EQ(DBupdateSICA(file_, DBencodeSICA(area).value(), false), 0);
  }
  void register_dba(const std::string& login) {
    std::filesystem::create_directories(dir_ / "home/sql/catalog");
    ASSERT_TRUE(testing::make_file(dir_ / "home/sql/catalog/ZE_USERS", {}));
    FDESC users;
    int status = 0;
    ASSERT_EQ(DBopen(users, dir_ / "home/sql/catalog/ZE_USERS", status, 0), 1);
    ASSERT_EQ(DBwrite(users, login, "YES", 0, status), WriteResult::written);
    DBclose(users);
  }

  testing::TempDir dir_;
  FDESC file_;
};

TEST_F(SqlState, TheOwnerHoldsEveryRightAndGetsTheColumnFlags) {
  SICA area = testing::customer_area(owner);
  sica_append_entry(area, SicaSection::columns,
                    sica_encode_column(testing::data_column("SINCE", 4, 9, "11R")));
  store(area);
  const SicaOpenResult opened = sica_open(file_, 0, {owner, "ann"});
  ASSERT_TRUE(opened.state);
  EXPECT_FALSE(opened.unrestricted);
  const sql_state& s = *opened.state;
  EXPECT_EQ(s.rights, sql_right::all);
  EXPECT_EQ(s.privileges.owner, 1);
  EXPECT_TRUE(s.built);
  ASSERT_EQ(s.data_column_flags.size(), 4u);
  ASSERT_EQ(s.key_column_flags.size(), 1u);
  EXPECT_EQ(s.data_column_flags[0], sql_column_flag::single_valued) << "VARCHAR holds no number";
  EXPECT_EQ(s.data_column_flags[2], 0u) << "PHONES is multivalued text";
  EXPECT_EQ(s.data_column_flags[3], sql_column_flag::single_valued | sql_column_flag::number) << "DATE";
}

TEST_F(SqlState, RightsFollowThePrivilegesGranted) {
  const struct {
    std::uint32_t privileges;
    std::uint32_t rights;
  } cases[] = {
      {sica_privilege::select, sql_right::select},
      {sica_privilege::insert | sica_privilege::update,
       sql_right::change | sql_right::insert | sql_right::update},
      {sica_privilege::delete_, sql_right::delete_},
  };
  for (const auto& c : cases) {
    SICA area = testing::customer_area(owner);
    sica_append_entry(area, SicaSection::privileges, sica_encode_privilege(42, grant(c.privileges)));
    ASSERT_NO_FATAL_FAILURE(store(area, "T" + std::to_string(c.privileges)));
    const SicaOpenResult opened = sica_open(file_, 0, {42, "bob"});
    ASSERT_TRUE(opened.state) << c.privileges;
    EXPECT_EQ(opened.state->rights, c.rights) << c.privileges;
    EXPECT_FALSE(opened.state->dba);
    EXPECT_TRUE(opened.state->built) << "built for every state, so that later checks can read it";
    DBclose(file_);
  }
}

TEST_F(SqlState, PublicAndOwnColumnListsMerge) {
  SICA area = testing::customer_area(owner);
  sica_append_entry(area, SicaSection::privileges,
                    sica_encode_privilege(-1, grant(sica_privilege::update, {2, 5})));
  sica_append_entry(area, SicaSection::privileges,
                    sica_encode_privilege(42, grant(sica_privilege::select, {5, 7})));
  sica_seal(area);
  const std::optional<sica_permission> merged = sica_load_perms(area, {42, "bob"});
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->update_columns, (std::vector<std::int16_t>{2, 5, 7}));
  EXPECT_EQ(merged->privileges, sica_privilege::update | sica_privilege::select);
  EXPECT_EQ(merged->owner, 0);
  sica_permission out;
  EXPECT_EQ(DBget_sica_permission(area, 43, out), PermissionStatus::no_grantee);
  EXPECT_EQ(DBget_sica_permission(area, -2, out), PermissionStatus::bad_grantee);
  EXPECT_EQ(DBget_sica_permission(testing::customer_area(), -1, out), PermissionStatus::no_entries);
  area.set_word(sica_word::checksum, 0);
  EXPECT_FALSE(sica_load_perms(area, {42, "bob"})) << "a wrong checksum gives no privileges";
}

TEST_F(SqlState, AUserWithoutRightsGetsNoStateUnlessItIsKept) {
  store(testing::customer_area(owner));
  EXPECT_FALSE(sica_open(file_, 0, {42, "bob"}).state);
  EXPECT_FALSE(sica_open(file_, sica_open_mode::quiet, {42, "bob"}).state);
  const SicaOpenResult kept = sica_open(file_, sica_open_mode::keep_state, {42, "bob"});
  ASSERT_TRUE(kept.state);
  EXPECT_EQ(kept.state->rights, 0u);
}

TEST_F(SqlState, TheUsersTableRefusesAUserWithoutRightsEvenWhenKept) {
  std::filesystem::create_directories(dir_ / "sql/catalog");
  store(testing::customer_area(owner), "sql/catalog/ZE_USERS");
  EXPECT_FALSE(sica_open(file_, sica_open_mode::keep_state, {42, "bob"}).state);
}

TEST_F(SqlState, ARegisteredAdministratorHoldsEveryRight) {
  register_dba("carol");
  store(testing::customer_area(owner));
  const SicaOpenResult opened = sica_open(file_, 0, {42, "carol"});
  ASSERT_TRUE(opened.state);
  EXPECT_EQ(opened.state->rights, sql_right::all);
  EXPECT_TRUE(opened.state->dba);
  EXPECT_FALSE(sica_open(file_, 0, {43, "dave"}).state) << "dave has no record";
}

TEST_F(SqlState, AnAreaOwnedByEveryoneIsUnrestricted) {
  store(testing::customer_area(sica_owner_everyone));
  const SicaOpenResult opened = sica_open(file_, 0, {42, "bob"});
  ASSERT_TRUE(opened.state);
  EXPECT_TRUE(opened.unrestricted);
  EXPECT_EQ(opened.state->rights, sql_right::all);
  EXPECT_FALSE(opened.state->built);
}

TEST_F(SqlState, AssociationKeyGroupsHoldTheMembersOfRoleTwo) {
  SICA area = testing::customer_area(owner);
  sica_append_entry(area, SicaSection::assocs, sica_encode_assoc({"LINES", "4 5 6", "202", 0, 0}));
  store(area);
  const SicaOpenResult opened = sica_open(file_, 0, {owner, "ann"});
  ASSERT_TRUE(opened.state);
  ASSERT_EQ(opened.state->assoc_key_groups.size(), 1u);
  EXPECT_EQ(opened.state->assoc_key_groups[0].name, "LINES");
  EXPECT_EQ(opened.state->assoc_key_groups[0].columns, (std::vector<std::int16_t>{4, 6}));
  EXPECT_EQ(sql_rights(nullptr), sql_right::all) << "an ordinary file";
}

class OpenedTables : public SqlState {
 protected:
  struct Opener : SqlTableOpener {
    bool open(FDESC& file, int flags) override { return sql_table_open_state(file, flags); }
  } opener_;
  void SetUp() override {
    SqlState::SetUp();
    set_sql_table_opener(&opener_);
  }
  void TearDown() override {
    set_sql_table_opener(nullptr);
    SqlState::TearDown();
  }
  int reopen(int flags, FDESC& into) {
    int status = 0;
    return DBopen(into, dir_ / "CUST", status, flags) ? 0 : status;
  }
};

TEST_F(OpenedTables, TheFileLayerHangsTheStateOnTheDescriptor) {
  SICA area = testing::customer_area(current_sql_user().auth_id);
  area.set_word(sica_word::event_flags, 0x9);
  store(area);
  DBclose(file_);
  FDESC table;
  ASSERT_EQ(reopen(0, table), 0);
  ASSERT_TRUE(table.sql);
  EXPECT_EQ(table.sql->rights, sql_right::all);
  EXPECT_EQ(table.sql_events, 0x9u);
  EXPECT_FALSE(table.sql_unrestricted);
  DBclose(table);
  EXPECT_FALSE(table.sql) << "closing releases the state";
}

// A descriptor opened again (one a transaction kept between two opens) keeps the state it holds
// while it is what a new open would make; any change of the area, checks switched off or rights
// that now differ make it again.
TEST_F(OpenedTables, ADescriptorOpenedAgainKeepsItsStateWhileTheAreaIsUnchanged) {
  const std::int32_t me = current_sql_user().auth_id;
  const auto area_granting = [&](std::uint32_t privileges) {
    SICA area = testing::customer_area(me + 1);
    sica_append_entry(area, SicaSection::privileges, sica_encode_privilege(me, grant(privileges)));
    sica_seal(area);
    return area;
  };
  store(area_granting(sica_privilege::select));
  DBclose(file_);
  FDESC table;
  ASSERT_EQ(reopen(0, table), 0);
  // Held here too, so that a state made again cannot take its place in memory.
  const std::shared_ptr<sql_state> first = table.sql;
  ASSERT_TRUE(first);
  EXPECT_EQ(table.sql_rights, sql_right::select);

  ASSERT_TRUE(sql_table_open_state(table, 0));
  EXPECT_EQ(table.sql, first) << "the same area and user: the state stays";
  EXPECT_EQ(table.sql_rights, sql_right::select);

  // A grant changes the area's bytes: the rights are read again.
  ASSERT_EQ(DBupdateSICA(
                table, DBencodeSICA(area_granting(sica_privilege::select | sica_privilege::delete_)).value(),
                false),
            0);
  ASSERT_TRUE(sql_table_open_state(table, 0));
  ASSERT_TRUE(table.sql);
  EXPECT_NE(table.sql, first);
  EXPECT_EQ(table.sql_rights, sql_right::select | sql_right::delete_);
  EXPECT_EQ(table.sql->rights, table.sql_rights);

  const std::shared_ptr<sql_state> switched_off = table.sql;
  sql_state_flag_set(switched_off.get());
  ASSERT_TRUE(sql_table_open_state(table, 0));
  EXPECT_NE(table.sql, switched_off) << "a state whose checks were switched off is not kept";
  EXPECT_FALSE(table.sql->checks_off);

  // The grant taken back: no rights, and no state unless it is kept.
  ASSERT_EQ(DBupdateSICA(table, DBencodeSICA(testing::customer_area(me + 1)).value(), false), 0);
  EXPECT_FALSE(sql_table_open_state(table, 0));
  EXPECT_FALSE(table.sql);
  EXPECT_EQ(table.sql_rights, 0u);
  EXPECT_TRUE(sql_table_open_state(table, open_flag::sql_keep_state));
  ASSERT_TRUE(table.sql);
  EXPECT_EQ(table.sql->rights, 0u);
  DBclose(table);
}

TEST_F(OpenedTables, AUserWithoutRightsCannotOpenTheTableUnlessTheStateIsOptional) {
  store(testing::customer_area(current_sql_user().auth_id + 1));
  DBclose(file_);
  FDESC table;
  EXPECT_EQ(reopen(0, table), open_status::sql_restricted);
  ASSERT_EQ(reopen(open_flag::sql_optional, table), 0);
  EXPECT_FALSE(table.sql);
  DBclose(table);
  ASSERT_EQ(reopen(open_flag::sql_keep_state, table), 0);
  ASSERT_TRUE(table.sql);
  EXPECT_EQ(table.sql->rights, 0u);
  DBclose(table);
}

TEST_F(OpenedTables, ATableEveryoneMayUseKeepsItsStateApart) {
  store(testing::customer_area(sica_owner_everyone));
  DBclose(file_);
  FDESC table;
  ASSERT_EQ(reopen(0, table), 0);
  EXPECT_FALSE(table.sql);
  EXPECT_TRUE(table.sql_unrestricted);
  DBclose(table);
}

// In an installation the area is read again for the comparison only when the file's count has
// moved: a change of the area by another process, or by this one inside its transaction, is
// seen at the next open, and a count moved by a write of a record alone keeps the state.
class CountedTables : public testing::Installation {
 protected:
  struct Opener : SqlTableOpener {
    bool open(FDESC& file, int flags) override { return sql_table_open_state(file, flags); }
  } opener_;
  void SetUp() override {
    Installation::SetUp();
    ASSERT_TRUE(testing::start_process());
    plug_transactions();
    set_sql_table_opener(&opener_);
    path_ = dir_ / "CUST";
    ASSERT_TRUE(testing::make_file(path_, {}));
    int status = 0;
    ASSERT_EQ(DBopen(table_, path_, status, open_flag::sql_optional), 1);
    ASSERT_EQ(DBupdateSICA(table_, area_granting(sica_privilege::select), false), 0);
    ASSERT_TRUE(sql_table_open_state(table_, 0));
  }
  void TearDown() override {
    if (TX_active) (void)TXrollback(TX_active);
    unplug_transactions();
    DBclose(table_);
    set_sql_table_opener(nullptr);
    Installation::TearDown();
  }
  std::string area_granting(std::uint32_t privileges) const {
    SICA area = testing::customer_area(me_ + 1);
    if (privileges)
      sica_append_entry(area, SicaSection::privileges, sica_encode_privilege(me_, grant(privileges)));
    sica_seal(area);
    return DBencodeSICA(area).value();
  }
  void elsewhere(const std::string& bytes) {
    const pid_t pid = testing::run_child([&] {
      TX_active = nullptr;
      testing::leave_installation();
      if (!testing::start_process()) return 90;
      FDESC other;
      int status = 0;
      if (DBopen(other, path_, status, open_flag::sql_optional) != 1) return 91;
      const int rc = DBupdateSICA(other, bytes, false);
      DBclose(other);
      testing::leave_installation();
      return rc;
    });
    ASSERT_EQ(testing::wait_child(pid), 0);
  }

  const std::int32_t me_ = current_sql_user().auth_id;
  std::string path_;
  FDESC table_;
};

TEST_F(CountedTables, AnOpenSeesEveryChangeOfTheAreaWhileItsCountStands) {
  ASSERT_TRUE(file_change_count(table_));
  const std::shared_ptr<sql_state> first = table_.sql;
  ASSERT_TRUE(first);
  ASSERT_TRUE(sql_table_open_state(table_, 0));
  EXPECT_EQ(table_.sql, first);
  EXPECT_EQ(table_.sql_rights, sql_right::select);

  elsewhere(area_granting(sica_privilege::select | sica_privilege::delete_));
  ASSERT_TRUE(sql_table_open_state(table_, 0));
  EXPECT_NE(table_.sql, first) << "granted by another process";
  EXPECT_EQ(table_.sql_rights, sql_right::select | sql_right::delete_);
  const std::shared_ptr<sql_state> granted = table_.sql;

  // A record written moves the count; the area read again is the same, and the state stays.
  int status = 0;
  ASSERT_EQ(DBwrite(table_, "1", "one", 0, status), WriteResult::written);
  ASSERT_TRUE(sql_table_open_state(table_, 0));
  EXPECT_EQ(table_.sql, granted);
  ASSERT_TRUE(sql_table_open_state(table_, 0));
  EXPECT_EQ(table_.sql, granted);

  // A state not kept while the count stands is made again from the bytes the file still has.
  sql_state_flag_set(granted.get());
  ASSERT_TRUE(sql_table_open_state(table_, 0));
  ASSERT_TRUE(table_.sql);
  EXPECT_NE(table_.sql, granted);
  EXPECT_FALSE(table_.sql->checks_off);
  EXPECT_EQ(table_.sql->stored, granted->stored);
  EXPECT_EQ(table_.sql_rights, sql_right::select | sql_right::delete_);

  elsewhere(area_granting(0));
  EXPECT_FALSE(sql_table_open_state(table_, 0)) << "revoked by another process";
  EXPECT_EQ(table_.sql_rights, 0u);

  // This process's own change, inside its transaction.
  elsewhere(area_granting(sica_privilege::select));
  ASSERT_TRUE(sql_table_open_state(table_, 0));
  const std::shared_ptr<sql_state> again = table_.sql;
  TXbegin(1, 1);
  ASSERT_EQ(DBwrite(table_, "2", "two", 0, status), WriteResult::written);
  ASSERT_TRUE(sql_table_open_state(table_, 0));
  EXPECT_EQ(table_.sql, again);
  ASSERT_EQ(DBupdateSICA(table_, area_granting(sica_privilege::select | sica_privilege::delete_), false), 0);
  ASSERT_TRUE(sql_table_open_state(table_, 0));
  EXPECT_NE(table_.sql, again) << "granted by this process";
  EXPECT_EQ(table_.sql_rights, sql_right::select | sql_right::delete_);
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  // Whatever the rollback left of the area, the open gives what a state made from it gives.
  const SicaOpenResult fresh = sica_open(table_, sica_open_mode::quiet, current_sql_user());
  EXPECT_EQ(sql_table_open_state(table_, 0), fresh.state != nullptr);
  EXPECT_EQ(table_.sql_rights, fresh.state ? fresh.state->rights : 0u);
}

// The records this process's transaction writes do not reach the blocks until its commit, so
// they leave the count of the area's blocks as it was; another process's change of the area, the
// commit's writes and a rollback still move it.
TEST_F(CountedTables, RecordsOfTheOwnTransactionLeaveTheAreaCountAsItWas) {
  const std::shared_ptr<sql_state> first = table_.sql;
  ASSERT_TRUE(first);
  TXbegin(1, 1);
  const std::optional<std::uint64_t> blocks = file_blocks_change_count(table_);
  const std::optional<std::uint64_t> records = file_change_count(table_);
  ASSERT_TRUE(blocks && records);
  int status = 0;
  for (const char* key : {"1", "2", "3"}) {
    ASSERT_EQ(DBwrite(table_, key, "row", 0, status), WriteResult::written);
    ASSERT_TRUE(sql_table_open_state(table_, 0));
    EXPECT_EQ(table_.sql, first) << key;
  }
  ASSERT_EQ(DBdelete(table_, "2", 0), WriteResult::written);
  EXPECT_EQ(file_blocks_change_count(table_), blocks);
  EXPECT_NE(file_change_count(table_), records) << "the records' own count still moves";
  EXPECT_EQ(first->stored_count, blocks);

  // Another process grants a right while the transaction holds its records: the next open sees it.
  elsewhere(area_granting(sica_privilege::select | sica_privilege::delete_));
  EXPECT_NE(file_blocks_change_count(table_), blocks);
  ASSERT_TRUE(sql_table_open_state(table_, 0));
  EXPECT_NE(table_.sql, first);
  EXPECT_EQ(table_.sql_rights, sql_right::select | sql_right::delete_);
  const std::shared_ptr<sql_state> granted = table_.sql;

  const std::optional<std::uint64_t> before_commit = file_blocks_change_count(table_);
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_NE(file_blocks_change_count(table_), before_commit) << "the commit wrote the blocks";
  ASSERT_TRUE(sql_table_open_state(table_, 0));
  EXPECT_EQ(table_.sql, granted);
  EXPECT_EQ(table_.sql_rights, sql_right::select | sql_right::delete_);

  TXbegin(1, 1);
  ASSERT_EQ(DBwrite(table_, "4", "row", 0, status), WriteResult::written);
  const std::optional<std::uint64_t> before_rollback = file_blocks_change_count(table_);
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  EXPECT_NE(file_blocks_change_count(table_), before_rollback);
  elsewhere(area_granting(0));
  EXPECT_FALSE(sql_table_open_state(table_, 0)) << "revoked by another process";
}

// This process changes the area itself inside its transaction, between writes of its records:
// through a second descriptor of the table, through the kept one, and by dropping the table and
// making it again under its path. Each change reaches the blocks at once, so the next open sees it.
TEST_F(CountedTables, TheOwnTransactionsChangesOfTheAreaAreSeenAtTheNextOpen) {
  TXbegin(1, 1);
  int status = 0;
  ASSERT_EQ(DBwrite(table_, "1", "row", 0, status), WriteResult::written);
  ASSERT_TRUE(sql_table_open_state(table_, 0));
  EXPECT_EQ(table_.sql_rights, sql_right::select);

  FDESC other;
  ASSERT_EQ(DBopen(other, path_, status, open_flag::sql_optional), 1);
  ASSERT_EQ(DBupdateSICA(other, area_granting(sica_privilege::select | sica_privilege::delete_), false), 0);
  ASSERT_EQ(DBwrite(table_, "2", "row", 0, status), WriteResult::written);
  ASSERT_TRUE(sql_table_open_state(table_, 0));
  EXPECT_EQ(table_.sql_rights, sql_right::select | sql_right::delete_)
      << "granted through another descriptor";
  DBclose(other);

  ASSERT_EQ(DBupdateSICA(table_, area_granting(0), false), 0);
  ASSERT_EQ(DBdelete(table_, "1", 0), WriteResult::written);
  EXPECT_FALSE(sql_table_open_state(table_, 0)) << "revoked through the kept descriptor";
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);

  // The table closed inside a transaction, which keeps its descriptor, then dropped and made
  // again under its path with an area that grants what the old one did not.
  ASSERT_EQ(DBupdateSICA(table_, area_granting(sica_privilege::select), false), 0);
  ASSERT_TRUE(sql_table_open_state(table_, 0));
  TXbegin(1, 1);
  ASSERT_EQ(DBwrite(table_, "3", "row", 0, status), WriteResult::written);
  DBclose(table_);
  std::filesystem::remove_all(path_);
  ASSERT_TRUE(testing::make_file(path_, {}));
  ASSERT_EQ(DBopen(other, path_, status, open_flag::sql_optional), 1);
  ASSERT_EQ(DBupdateSICA(other, area_granting(sica_privilege::select | sica_privilege::delete_), false), 0);
  DBclose(other);
  ASSERT_EQ(DBopen(table_, path_, status, 0), 1);
  EXPECT_EQ(table_.sql_rights, sql_right::select | sql_right::delete_);
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
}

}  // namespace
}  // namespace kestrune
