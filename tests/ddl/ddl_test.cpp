// Definition statements in an account that is a schema: what CREATE TABLE makes, what the
// statements refuse, references between tables, indexes, and that a statement failing at any
// file call leaves nothing of itself.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/messages/fatal.h"
#include "base/records/dynamic_array.h"
#include "command/session/session.h"
#include "ddl/catalog.h"
#include "ddl/statement.h"
#include "ddl/tables/table_area.h"
#include "ddl/tables/table_files.h"
#include "file/access/accounts.h"
#include "file/open/records.h"
#include "interp/code/itype.h"
#include "interp/machine/program.h"
#include "os/fault.h"
#include "os/file.h"
#include "os/process/process.h"
#include "platform/session/logon.h"
#include "record/index/index_info.h"
#include "sqlcat/edit.h"
#include "sqlcat/lookup.h"
#include "support/account_fixture.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

class Definitions : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    ASSERT_EQ(ddl::register_schema(home_, "SALES", account_, DBget_auth_id()), 0);
    session_ = ddl::current_session();
    ASSERT_EQ(session_.schema, "SALES");
    Warnmode = 0;
  }

  int run(const std::string& statement) { return ddl::run_statement(statement, session_); }

  std::optional<SICA> area_of(const std::string& name) {
    OwnedFile file;
    if (!ddl::open_file(file, account_ + "/" + name)) return std::nullopt;
    return ddl::read_area(*file);
  }
  std::optional<std::string> read(const std::string& path, const std::string& key) {
    OwnedFile file;
    int status = 0;
    if (!ddl::open_file(file, path)) return std::nullopt;
    std::string record = DBread(*file, key, status);
    if (status != read_status::found) return std::nullopt;
    return record;
  }
  std::optional<std::string> voc_entry(const std::string& name) { return read(account_ + "/VOC", name); }
  std::optional<std::string> catalog(const char* table, const std::string& key) {
    return read(ddl::catalog_directory(home_) + "/" + table, key);
  }
  /// True when nothing of the table `name` is left in the account or the catalog.
  bool nothing_of(const std::string& name) {
    for (const fs::directory_entry& e : fs::directory_iterator(account_)) {
      const std::string file = e.path().filename().string();
      if (file == name || file == "D_" + name || file == "I_" + name || file.starts_with("." + name + "."))
        return false;
    }
    return !voc_entry(name) && !catalog(ddl::ze_tables, ddl::catalog_key("SALES", name));
  }

  ddl::Session session_;
};

// The installation's catalog names its installer as administrator, and DEMO is a schema whose
// directory is the one the account list gives.
TEST_F(Definitions, TheInstallationMakesTheCatalogAndEveryAccountIsASchema) {
  // Without a log-on the one installing is registered by the name of the user the process runs
  // as; the process itself has no login name, so it is no administrator by that.
  const SqlUser user = current_sql_user();
  const std::string installer = ddl::installer_login(user);
  if (installer.empty()) {
    EXPECT_FALSE(catalog(ddl::ze_users, ""));
  } else {
    EXPECT_TRUE(ddl::catalog_dba(home_, installer));
  }
  if (user.auth_id == -1) {
    EXPECT_FALSE(ddl::catalog_dba(home_, user.login));
  }
  SqlUser logged_on{user.auth_id == -1 ? 4242 : user.auth_id, user.login};
  EXPECT_EQ(ddl::installer_login(logged_on), user.login) << "a log-on's own name is taken";
  const std::optional<std::string> demo = catalog(ddl::ze_schema, "DEMO");
  const std::optional<std::string> listed = read(home_ + "/" + account_list, "DEMO");
  ASSERT_TRUE(demo && listed);
  EXPECT_EQ(dyn_xtract(*demo, 2, 0, 0), dyn_xtract(*listed, 11, 0, 0));
  EXPECT_EQ(dyn_xtract(*demo, 1, 0, 0), std::to_string(DBget_auth_id()));
  EXPECT_EQ(ddl::voc_schema(home_ + "/accounts/DEMO/VOC"), "DEMO");
}

constexpr const char* dept =
    "CREATE TABLE DEPT (DNO INTEGER PRIMARY KEY, DNAME VARCHAR(20) NOT NULL UNIQUE, CITY VARCHAR(9), FLOOR "
    "INTEGER, "
    "CONSTRAINT PLACE UNIQUE (CITY, FLOOR))";
constexpr const char* emp =
    "CREATE TABLE EMP (ENO INTEGER PRIMARY KEY, ENAME CHAR(12) DEFAULT 'O''x', "
    "DNO INTEGER CONSTRAINT WORKS REFERENCES DEPT ON DELETE CASCADE ON UPDATE SET NULL, "
    "PHONE VARCHAR(10) MULTIVALUED ASSOC CONTACT KEY, KIND CHAR(1) ASSOC CONTACT)";

TEST_F(Definitions, CreateTableMakesTheWholeTable) {
  ASSERT_EQ(run(dept), 0);
  ASSERT_EQ(run(emp), 0);
  const std::optional<SICA> area = area_of("EMP");
  ASSERT_TRUE(area);
  EXPECT_EQ(area->schema_name(), "SALES");
  EXPECT_EQ(area->table_name(), "EMP");
  EXPECT_EQ(area->owner(), DBget_auth_id());
  EXPECT_EQ(area->key_column_count(), 1);
  EXPECT_EQ(area->data_column_count(), 4);
  const struct {
    const char* name;
    int number, key, type, size;
    std::uint32_t flags;
    const char* conversion;
    const char* format;
  } columns[] = {
      {"ENO", 0, 1, 0, 0, sica_column_flag::key_part | sica_column_flag::not_null, "MD0", "10R"},
      {"ENAME", 1, 0, 2, 12, 3u << 6, "", "12L"},
      {"DNO", 2, 0, 0, 0, 0, "MD0", "10R"},
      {"PHONE", 3, 0, 6, 10, sica_column_flag::multivalued, "", "10T"},
      {"KIND", 4, 0, 2, 1, sica_column_flag::multivalued, "", "1L"},
  };
  for (const auto& want : columns) {
    const std::optional<sica_column> c = DBget_sica_column(*area, {.name = STR(want.name)});
    ASSERT_TRUE(c) << want.name;
    EXPECT_EQ(c->column_number, want.number) << want.name;
    EXPECT_EQ(c->key_position, want.key) << want.name;
    EXPECT_EQ(c->sql_type, want.type) << want.name;
    EXPECT_EQ(c->size, want.size) << want.name;
    EXPECT_EQ(c->flags, want.flags) << want.name;
    EXPECT_EQ(c->conversion, want.conversion) << want.name;
    EXPECT_EQ(c->format, want.format) << want.name;
  }
  EXPECT_EQ(DBget_sica_column(*area, {.name = STR("ENAME")})->default_literal, "O'x");
  const std::optional<sica_assoc> contact = sica_find_entry(*area, "CONTACT");
  ASSERT_TRUE(contact);
  EXPECT_EQ(contact->members, "3 4");
  EXPECT_EQ(contact->roles, "10");

  // The reference: a references entry here, a referenced-by entry in the parent.
  const std::vector<STR> refers = area->entries(SicaSection::refers);
  ASSERT_EQ(refers.size(), 1u);
  const sica_refer child = *sica_decode_refer(refers[0]);
  EXPECT_EQ(child.name, "WORKS");
  EXPECT_EQ(child.other_table, "DEPT");
  EXPECT_EQ(child.other_columns, "0 1");
  EXPECT_EQ(child.columns, "2");
  EXPECT_EQ(child.flags, (3u << 3) | (2u << 5) | 0x100 | 0x200);
  const std::optional<SICA> parent = area_of("DEPT");
  ASSERT_TRUE(parent);
  const sica_refer by = *sica_decode_refer(parent->entries(SicaSection::refers).at(0));
  EXPECT_EQ(by.flags & 1, 1u);
  EXPECT_EQ(by.other_table, "EMP");
  EXPECT_EQ(by.columns, "0 1");
  EXPECT_EQ(parent->event_flags(), 0x20000u | 0x2000u);
  EXPECT_EQ(DBget_sica_uniquec(*parent, std::nullopt, 1, std::nullopt)->columns, "1");

  // Dictionary, VOC, catalog and the UNIQUE column's index.
  EXPECT_EQ(voc_entry("EMP"), voc({"F", "EMP", "D_EMP"}));
  EXPECT_EQ(read(account_ + "/D_EMP", "@KEY"), voc({"PH", "ENO"}));
  EXPECT_EQ(read(account_ + "/D_EMP", "PHONE"),
            voc({"D", "3", "", "PHONE", "10T", "M", "CONTACT", "VARCHAR,10"}));
  EXPECT_TRUE(catalog(ddl::ze_tables, ddl::catalog_key("SALES", "EMP")));
  EXPECT_TRUE(catalog(ddl::ze_columns, ddl::catalog_key("SALES", "EMP", "DNO")));
  EXPECT_TRUE(catalog(ddl::ze_assoc, ddl::catalog_key("SALES", "EMP") + "_CONTACT"));
  OwnedFile file;
  ASSERT_TRUE(ddl::open_file(file, account_ + "/DEPT"));
  ASSERT_EQ(file->indexes.size(), 2u);
  EXPECT_EQ(file->indexes[0]->name, "DNAME");
  EXPECT_EQ(file->indexes[1]->name, "PLACE");
  EXPECT_EQ(DBget_sica_uniquec(*parent, STR("PLACE"), 0, std::nullopt)->columns, "2 3");
}

TEST_F(Definitions, RefusedStatementsLeaveNothing) {
  ASSERT_EQ(run(dept), 0);
  const struct {
    const char* statement;
    const char* table;
  } cases[] = {
      {"CREATE TABLE T1 (A INTEGER, A VARCHAR)", "T1"},
      {"CREATE TABLE T2 (A INTEGER PRIMARY KEY, B INTEGER PRIMARY KEY)", "T2"},
      {"CREATE TABLE T3 (A INTEGER REFERENCES NOWHERE)", "T3"},
      {"CREATE TABLE T4 (A INTEGER REFERENCES DEPT (DNAME, DNO))", "T4"},
      {"CREATE TABLE T5 (A INTEGER REFERENCES DEPT (DNAME))", "T5"},  // not DEPT's type of key... but UNIQUE
      {"CREATE TABLE T6 (A BLOB)", "T6"},
      {"CREATE TABLE T7 (A VARCHAR(20), PRIMARY KEY (B))", "T7"},
      {"CREATE TABLE T8 (A CHAR(300))", "T8"},
      {"CREATE TABLE T9 (A VARCHAR DEFAULT 'open)", "T9"},
      {"CREATE TABLE DEPT (A INTEGER)", "T10"},
      {"CREATE TABLE T11 (A INTEGER CHECK (A >))", "T11"},
  };
  for (const auto& c : cases) {
    const int rc = run(c.statement);
    if (std::string(c.table) == "T5") {
      // DNAME is UNIQUE in DEPT, so it can be referenced.
      EXPECT_EQ(rc, 0) << c.statement;
      continue;
    }
    EXPECT_EQ(rc, 1) << c.statement;
    EXPECT_TRUE(nothing_of(c.table)) << c.statement;
  }
  EXPECT_TRUE(area_of("DEPT"));
  ASSERT_EQ(run("DROP TABLE DEPT"), 1);  // T5 references it
  ASSERT_EQ(run("DROP TABLE DEPT CASCADE"), 0);
  EXPECT_TRUE(nothing_of("DEPT"));
  EXPECT_EQ(area_of("T5")->section_count(SicaSection::refers), 0);
}

TEST_F(Definitions, OnlyTheSchemaOwnerCreatesAndOnlyTheTableOwnerDrops) {
  ASSERT_EQ(run(dept), 0);
  ddl::Session stranger = session_;
  stranger.user.auth_id += 1000;
  stranger.dba = false;
  EXPECT_EQ(ddl::run_statement("CREATE TABLE T (A INTEGER)", stranger), 1);
  EXPECT_TRUE(nothing_of("T"));
  EXPECT_EQ(ddl::run_statement("DROP TABLE DEPT", stranger), 1);
  EXPECT_TRUE(area_of("DEPT"));
  stranger.dba = true;
  EXPECT_EQ(ddl::run_statement("DROP TABLE DEPT", stranger), 0);
  ddl::Session no_schema = session_;
  no_schema.schema.clear();
  EXPECT_EQ(ddl::run_statement("CREATE TABLE T (A INTEGER)", no_schema), 1);
}

// Every file call of the statement fails in turn: each failure leaves the account, the parent
// and the catalog as they were.
TEST_F(Definitions, ACreateFailingAtAnyFileCallLeavesNothing) {
  ASSERT_EQ(run(dept), 0);
  const std::string parent_before = area_of("DEPT")->bytes();
  // A call whose failure the statement rightly passes over (a probe) lets it succeed: the table
  // is dropped again and the next call is tried, until the statement runs with no call failed.
  bool made = false;
  std::int64_t failed_calls = 0;
  for (std::int64_t nth = 1; !made && nth < 5000; ++nth) {
    os::reset_file_calls();
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const bool done = run(emp) == 0;
    os::disarm_fault();
    const bool fired = os::file_calls() >= nth;
    if (done && !fired) {
      made = true;
      break;
    }
    failed_calls = nth;
    if (done) {
      ASSERT_EQ(run("DROP TABLE EMP"), 0) << "failing file call " << nth;
      continue;
    }
    ASSERT_TRUE(nothing_of("EMP")) << "failing file call " << nth;
    ASSERT_EQ(area_of("DEPT")->bytes(), parent_before) << "failing file call " << nth;
  }
  EXPECT_TRUE(made);
  // The statement makes files, an index, a parent's area and catalog records: many calls.
  EXPECT_GT(failed_calls, 100);
  EXPECT_TRUE(area_of("EMP"));
  EXPECT_NE(area_of("DEPT")->bytes(), parent_before);
}

TEST_F(Definitions, IndexesOnFilesAndComputedItems) {
  ASSERT_TRUE(make_records_file(account_ + "/NOTES", {{"1", voc({"red", "x"})}, {"2", voc({"blue", "x"})}}));
  ASSERT_TRUE(make_records_file(account_ + "/D_NOTES",
                                {{"COLOUR", voc({"D", "1", "", "COLOUR", "10L", "S"})},
                                 {"TAG", voc({"D", "2", "", "TAG", "10L", "S"})},
                                 {"SHOUT", voc({"I", "COLOUR : \"!\"", "", "SHOUT", "10L", "S"})}}));
  put_voc("NOTES", voc({"F", "NOTES", "D_NOTES"}));
  EXPECT_EQ(run("CREATE UNIQUE INDEX BYTAG ON NOTES (TAG)"), 1);  // two records share x
  EXPECT_EQ(run("CREATE UNIQUE INDEX BYCOLOUR ON NOTES (COLOUR)"), 0);
  EXPECT_EQ(run("CREATE INDEX BYSHOUT ON NOTES (SHOUT)"), 0);
  EXPECT_EQ(run("CREATE INDEX BOTH ON NOTES (COLOUR, TAG)"), 0);
  EXPECT_EQ(run("CREATE INDEX BYCOLOUR ON NOTES (TAG)"), 1);
  EXPECT_EQ(run("CREATE INDEX NOPE ON NOTES (MISSING)"), 1);
  OwnedFile file;
  ASSERT_TRUE(ddl::open_file(file, account_ + "/NOTES"));
  std::vector<std::string> names;
  for (const auto& index : file->indexes) names.push_back(index->name);
  EXPECT_EQ(names, (std::vector<std::string>{"BYCOLOUR", "BYSHOUT", "BOTH"}));
  // The index of several columns lists the fields of its parts, for queries to look rows up by.
  EXPECT_EQ(index_parts(*file->indexes[2]), (std::vector<int>{1, 2}));
  EXPECT_TRUE(index_parts(*file->indexes[1]).empty());
  file.close();
  EXPECT_EQ(run("DROP INDEX BOTH ON NOTES"), 0);
  EXPECT_EQ(run("DROP INDEX BOTH ON NOTES"), 1);

  // On an SQL table a UNIQUE index is a UNIQUE constraint too, and goes with it.
  ASSERT_EQ(run(dept), 0);
  ASSERT_EQ(run("CREATE UNIQUE INDEX DEPTNAME ON DEPT (DNAME, DNO)"), 0);
  EXPECT_EQ(DBget_sica_uniquec(*area_of("DEPT"), STR("DEPTNAME"), 0, std::nullopt)->columns, "1 0 1");
  ASSERT_EQ(run("DROP INDEX DEPTNAME ON DEPT"), 0);
  EXPECT_FALSE(DBget_sica_uniquec(*area_of("DEPT"), STR("DEPTNAME"), 0, std::nullopt));
}

TEST_F(Definitions, ChecksAreCompiled) {
  ASSERT_EQ(run("CREATE TABLE ACCT (NO INTEGER PRIMARY KEY, BAL DECIMAL(9,2), "
                "CONSTRAINT POSITIVE CHECK (BAL > 0 OR NO = 0))"),
            0);
  const std::optional<sica_constraint> check =
      sica_decode_check(area_of("ACCT")->entries(SicaSection::checks).at(0));
  ASSERT_TRUE(check);
  EXPECT_EQ(check->name, "POSITIVE");
  EXPECT_EQ(check->condition, "BAL > 0 OR NO = 0");
  EXPECT_EQ(check->columns, "1 0");
  EXPECT_FALSE(check->compiled.empty());
}

// SQL search conditions: BETWEEN, IN and texts with doubled quotes compile to code that the
// loader accepts and that tells rows apart.
TEST_F(Definitions, CheckConditionsTellRowsApart) {
  ASSERT_EQ(run("CREATE TABLE ACCT (NO INTEGER PRIMARY KEY, BAL INTEGER, TAG VARCHAR(4), "
                "CHECK (BAL BETWEEN 0 AND 100 OR TAG IN ('O''x', 'y') AND NOT (NO = 9)))"),
            0);
  const sica_constraint check = *sica_decode_check(area_of("ACCT")->entries(SicaSection::checks).at(0));
  const ProgramRef program = loaditype(check.compiled);
  ASSERT_TRUE(program);
  const struct {
    const char* id;
    std::string record;
    bool passes;
  } rows[] = {
      {"1", voc({"50", "z"}), true},   {"2", voc({"500", "O'x"}), true}, {"3", voc({"500", "z"}), false},
      {"9", voc({"500", "y"}), false}, {"4", voc({"-1", "y"}), true},    {"5", voc({"101", ""}), false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(EvalItype(program, row.record, row.id).starts_with("1"), row.passes) << row.id;
}

// IS NULL, IS NOT NULL, LIKE with and without ESCAPE, and a null value making a comparison
// unknown, which lets the row pass.
TEST_F(Definitions, CheckConditionsTestNullsAndPatterns) {
  ASSERT_EQ(
      run("CREATE TABLE NICKS (NO INTEGER PRIMARY KEY, NAME VARCHAR(10), NICK VARCHAR(10), BAL INTEGER, "
          "CHECK (NAME LIKE 'A_%' AND NICK IS NULL OR NICK IS NOT NULL AND NICK NOT LIKE '!_%' ESCAPE '!'), "
          "CHECK (BAL > 0))"),
      0);
  const std::optional<SICA> area = area_of("NICKS");
  const ProgramRef pattern = loaditype(sica_decode_check(area->entries(SicaSection::checks).at(0))->compiled);
  const ProgramRef positive =
      loaditype(sica_decode_check(area->entries(SicaSection::checks).at(1))->compiled);
  ASSERT_TRUE(pattern && positive);
  const std::string null(1, '\x80');
  const auto holds = [&](const ProgramRef& program, const std::string& record) {
    const std::string result = EvalItype(program, record, "1");
    return result.starts_with("1") || result == null;
  };
  const struct {
    std::string name, nick;
    bool passes;
  } rows[] = {
      {"Ab", null, true},  {"A", null, false}, {"Bob", "_x", false},
      {"Bob", "xy", true}, {null, null, true},  // unknown LIKE, unknown OR false: unknown passes
      {"Abc", "x", true},
  };
  for (const auto& row : rows)
    EXPECT_EQ(holds(pattern, voc({row.name, row.nick, "1"})), row.passes) << row.name << " " << row.nick;
  EXPECT_TRUE(holds(positive, voc({"A", "B", null}))) << "a null BAL makes BAL > 0 unknown";
  EXPECT_FALSE(holds(positive, voc({"A", "B", "-1"})));
  EXPECT_EQ(run("CREATE TABLE T2 (A INTEGER CHECK (A IS 3))"), 1);
  EXPECT_EQ(run("CREATE TABLE T3 (A VARCHAR(3) CHECK (A LIKE 'x' ESCAPE 'ab'))"), 1);
}

// cdict lists a table's catalog area as a report or as marked fields, and says when a file
// has no area.
TEST_F(Definitions, CdictListsTheCatalogArea) {
  ASSERT_EQ(run("CREATE TABLE ACCT (NO INTEGER PRIMARY KEY, BAL DECIMAL(9,2), "
                "CONSTRAINT POSITIVE CHECK (BAL > 0 OR NO = 0))"),
            0);
  const auto listing = [&](const std::string& option, const std::string& table) {
    const std::string out = account_ + "/listing.out";
    const os::Result file =
        os::open_file(out, {.access = os::Access::write, .create = true, .truncate = true});
    EXPECT_TRUE(file.ok());
    os::SpawnOptions options;
    options.output = static_cast<int>(file.value);
    // The child is a process of the installation on its own, not one of this test's job.
    options.unset_env = {"KESTRUNE_PROCESS_GROUP", "KESTRUNE_PARENT_PROCESS", "KESTRUNE_CONTROLLING_TERM"};
    const std::string cdict = (fs::read_symlink("/proc/self/exe").parent_path() / "cdict").string();
    const os::Result child = os::spawn(cdict, {"cdict", option, table}, options);
    (void)os::close_file(static_cast<int>(file.value));
    EXPECT_TRUE(child.ok());
    EXPECT_EQ(os::wait_child(static_cast<int>(child.value), true).code, 0);
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string report = listing("-L", "ACCT");
  for (const char* line : {"SQL table ACCT\n", "Schema: SALES\n", "Column BAL\n", "  Type: DECIMAL\n",
                           "CHECK constraint POSITIVE\n", "  Condition: BAL > 0 OR NO = 0\n"})
    EXPECT_NE(report.find(line), std::string::npos) << line << report;
  const std::string dump = listing("-M", "ACCT");
  EXPECT_TRUE(dump.starts_with("ACCT")) << dump;
  EXPECT_NE(dump.find("POSITIVE"), std::string::npos) << dump;
  ASSERT_TRUE(make_records_file(account_ + "/NOTES", {{"1", voc({"red"})}}));
  put_voc("NOTES", voc({"F", "NOTES", "D_NOTES"}));
  EXPECT_EQ(listing("-L", "NOTES"), "There is no SQL catalog area to list.\n");
}

// A constraint is added only when every row meets it; a refused ALTER changes nothing.
TEST_F(Definitions, AlterTableChecksTheRowsThere) {
  ASSERT_EQ(run(dept), 0);
  ASSERT_EQ(run("CREATE TABLE ACCT (NO INTEGER PRIMARY KEY, BAL DECIMAL(9,2), DNO INTEGER, TAG VARCHAR(4))"),
            0);
  {
    OwnedFile file;
    ASSERT_TRUE(ddl::open_file(file, account_ + "/ACCT"));
    int status = 0;
    for (const auto& [key, record] :
         {std::pair{"1", voc({"500", "1", "a"})}, std::pair{"2", voc({"-100", "9", "a"})}})
      ASSERT_EQ(DBwrite(*file, key, record, 0, status), WriteResult::written);
    ASSERT_TRUE(ddl::open_file(file, account_ + "/DEPT"));
    ASSERT_EQ(DBwrite(*file, "1", "Sales", 0, status), WriteResult::written);
  }
  const std::string before = area_of("ACCT")->bytes();
  const char* refused[] = {
      "ALTER TABLE ACCT ADD CONSTRAINT POSITIVE CHECK (BAL > 0)",
      "ALTER TABLE ACCT ADD UNIQUE (TAG)",
      "ALTER TABLE ACCT ADD CONSTRAINT IN_DEPT FOREIGN KEY (DNO) REFERENCES DEPT",
      "ALTER TABLE ACCT ADD OWNER VARCHAR(10) NOT NULL",
      "ALTER TABLE ACCT ADD BAL INTEGER",
      "ALTER TABLE ACCT DROP CONSTRAINT NOTHING",
      "ALTER TABLE ACCT DROP COLUMN TAG",
  };
  for (const char* statement : refused) {
    EXPECT_EQ(run(statement), 1) << statement;
    EXPECT_EQ(area_of("ACCT")->bytes(), before) << statement;
  }
  OwnedFile file;
  ASSERT_TRUE(ddl::open_file(file, account_ + "/ACCT"));
  EXPECT_TRUE(file->indexes.empty());
  file.close();

  EXPECT_EQ(run("ALTER TABLE ACCT ADD CONSTRAINT FLOOR CHECK (BAL > -1000)"), 0);
  EXPECT_EQ(run("ALTER TABLE ACCT ADD UNIQUE (NO)"), 0);  // the key is unique already
  EXPECT_EQ(run("ALTER TABLE ACCT ADD CONSTRAINT TAG_DNO UNIQUE (TAG, DNO)"), 0);
  EXPECT_EQ(DBget_sica_uniquec(*area_of("ACCT"), STR("TAG_DNO"), 0, std::nullopt)->columns, "3 2");
  EXPECT_EQ(run("ALTER TABLE ACCT ADD COLUMN OWNER VARCHAR(10) DEFAULT 'me'"), 0);
  EXPECT_EQ(run("ALTER TABLE ACCT ALTER OWNER SET DEFAULT 'you'"), 0);
  const SICA area = *area_of("ACCT");
  EXPECT_EQ(area.section_count(SicaSection::checks), 1);
  const std::optional<sica_column> owner = DBget_sica_column(area, {.name = STR("OWNER")});
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->column_number, 4);
  EXPECT_EQ(owner->default_literal, "you");
  EXPECT_EQ(dyn_xtract(*read(account_ + "/D_ACCT", "OWNER"), 2, 0, 0), "4");
  EXPECT_EQ(run("ALTER TABLE ACCT DROP CONSTRAINT FLOOR"), 0);
  EXPECT_EQ(area_of("ACCT")->section_count(SicaSection::checks), 0);

  // Once the orphan row points at a department, the reference can be added, and dropped again.
  ASSERT_TRUE(ddl::open_file(file, account_ + "/ACCT"));
  int status = 0;
  ASSERT_EQ(DBwrite(*file, "2", voc({"-100", "", "b"}), 0, status), WriteResult::written);
  file.close();
  EXPECT_EQ(
      run("ALTER TABLE ACCT ADD CONSTRAINT IN_DEPT FOREIGN KEY (DNO) REFERENCES DEPT ON DELETE SET NULL"), 0);
  EXPECT_EQ(area_of("DEPT")->event_flags(), 0x10000u);
  EXPECT_EQ(run("ALTER TABLE DEPT DROP CONSTRAINT IN_DEPT"), 1);
  EXPECT_EQ(run("ALTER TABLE ACCT DROP CONSTRAINT IN_DEPT"), 0);
  EXPECT_EQ(area_of("DEPT")->event_flags(), 0u);
  EXPECT_EQ(area_of("ACCT")->section_count(SicaSection::refers), 0);
}

// An area larger than a group is stored across overflow blocks and reads back whole.
TEST_F(Definitions, ALargeAreaSurvivesReopeningInEveryFileType) {
  for (const int type : {2, 25, 30}) {
    ddl::TableDefinition table;
    table.name = "WIDE" + std::to_string(type);
    table.file_type = type;
    for (int i = 0; i < 120; ++i) {
      ddl::ColumnDefinition c;
      c.name = "A_LONG_COLUMN_NAME_" + std::to_string(i);
      c.type.code = 6;
      c.type.size = 40;
      c.type.format = "10T";
      c.display_conversion = "MCU";
      c.primary_key = i == 0;
      table.columns.push_back(c);
    }
    ASSERT_EQ(ddl::make_table(table, session_), ddl::Outcome::done) << type;
    const std::optional<SICA> area = area_of(table.name);
    ASSERT_TRUE(area) << type;
    EXPECT_GT(area->size(), 2048 * 2) << type;
    EXPECT_EQ(area->data_column_count(), 119) << type;
    EXPECT_TRUE(DBget_sica_column(*area, {.name = STR("A_LONG_COLUMN_NAME_119")})) << type;
  }
}

}  // namespace
}  // namespace kestrune::testing
