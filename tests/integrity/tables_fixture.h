#pragma once
// Three related SQL tables in an account, made entry by entry, for the constraint tests:
//
//   P (ID key, NAME VARCHAR NOT NULL, CODE INTEGER UNIQUE through the unique index CODE)
//   C (CID key, PID -> P ON DELETE CASCADE ON UPDATE CASCADE, QTY INTEGER CHECK (QTY >= 0))
//   G (GID key, CID -> C ON DELETE SET NULL, PID NOT NULL DEFAULT 'p0' -> P ON DELETE SET DEFAULT)

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/str.h"
#include "expr/compiler.h"
#include "expr/item.h"
#include "file/descriptor.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "platform/session/logon.h"
#include "record/index/index_build.h"
#include "sqlcat/area.h"
#include "sqlcat/stored.h"
#include "support/account_fixture.h"

namespace kestrune::testing {

inline constexpr std::int16_t varchar = 6, integer = 0;

inline sica_column column(std::string name, int number, std::int16_t type, std::uint32_t flags = 0) {
  sica_column c;
  c.name = std::move(name);
  c.format = "10L";
  c.column_number = static_cast<std::int16_t>(number);
  c.sql_type = type;
  c.flags = flags;
  return c;
}

inline sica_column key(std::string name) {
  sica_column c =
      column(std::move(name), 0, varchar,
             sica_column_flag::key_part | sica_column_flag::not_null | sica_column_flag::not_empty);
  c.key_position = 1;
  return c;
}

inline sica_refer refer(std::uint32_t flags, std::string table, std::string other_columns,
                        std::string columns) {
  sica_refer r;
  r.flags = flags;
  r.other_table = std::move(table);
  r.other_columns = std::move(other_columns);
  r.columns = std::move(columns);
  return r;
}

// The flag words of referential entries: bit 0 referenced-by, then the ON DELETE and ON UPDATE
// actions (1 SET DEFAULT, 2 SET NULL, 3 CASCADE).
inline std::uint32_t actions(int on_delete, int on_update) {
  return static_cast<std::uint32_t>(on_delete << 3 | on_update << 5);
}
inline constexpr std::uint32_t referenced_by = 0x1;

/// The dictionary a CHECK of C is compiled against.
class ChildDictionary final : public expr::Dictionary {
 public:
  std::optional<std::string> item(STR name) override {
    if (name == "QTY") return voc({"D", "2", "", "QTY", "10R", "S"});
    if (name == "PID") return voc({"D", "1", "", "PID", "10L", "S"});
    return std::nullopt;
  }
};

class ThreeTables : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    if (HasFatalFailure()) return;
    const std::int32_t owner = DBget_auth_id();

    SICA p = DBcreate_sica(owner, "DEMO", "P");
    sica_append_entry(p, SicaSection::columns, sica_encode_column(key("ID")));
    sica_append_entry(p, SicaSection::columns,
                      sica_encode_column(column("NAME", 1, varchar, sica_column_flag::not_null)));
    sica_append_entry(p, SicaSection::columns,
                      sica_encode_column(column("CODE", 2, integer, sica_column_flag::unique)));
    sica_append_entry(p, SicaSection::refers,
                      sica_encode_refer(refer(referenced_by | actions(3, 3), "C", "1", "0 1")));
    sica_append_entry(p, SicaSection::refers,
                      sica_encode_refer(refer(referenced_by | actions(1, 0), "G", "2", "0 1")));
    p.set_word(sica_word::last_column, 2);
    p.set_word(sica_word::event_flags, 0x4000 | 0x20000 | 0x8000);

    SICA c = DBcreate_sica(owner, "DEMO", "C");
    sica_append_entry(c, SicaSection::columns, sica_encode_column(key("CID")));
    sica_append_entry(c, SicaSection::columns, sica_encode_column(column("PID", 1, varchar)));
    sica_append_entry(c, SicaSection::columns, sica_encode_column(column("QTY", 2, integer)));
    ChildDictionary names;
    sica_constraint check;
    check.name = "QTY_NOT_NEGATIVE";
    check.columns = "2";
    check.condition = "QTY >= 0";
    check.compiled = expr::compile_expression_item(check.condition, names, expr::Mode::condition);
    sica_append_entry(c, SicaSection::checks, sica_encode_check(check));
    sica_append_entry(c, SicaSection::refers, sica_encode_refer(refer(actions(3, 3), "P", "0 1", "1")));
    sica_append_entry(c, SicaSection::refers,
                      sica_encode_refer(refer(referenced_by | actions(2, 0), "G", "1", "0 1")));
    c.set_word(sica_word::last_column, 2);
    c.set_word(sica_word::event_flags, 0x10000);

    SICA g = DBcreate_sica(owner, "DEMO", "G");
    sica_append_entry(g, SicaSection::columns, sica_encode_column(key("GID")));
    sica_append_entry(g, SicaSection::columns, sica_encode_column(column("CID", 1, varchar)));
    sica_column pid = column("PID", 2, varchar, sica_column_flag::not_null | 0xC0);
    pid.default_literal = "p0";
    sica_append_entry(g, SicaSection::columns, sica_encode_column(pid));
    sica_append_entry(g, SicaSection::refers, sica_encode_refer(refer(actions(2, 0), "C", "0 1", "1")));
    sica_append_entry(g, SicaSection::refers, sica_encode_refer(refer(actions(1, 0), "P", "0 1", "2")));
    g.set_word(sica_word::last_column, 2);

    make_table("P", std::move(p));
    make_table("C", std::move(c));
    make_table("G", std::move(g));
    {
      FDESC file;
      int status = 0;
      ASSERT_EQ(DBopen(file, account_ + "/P", status, 0), 1);
      IndexDefinition code{.name = "CODE", .type = 'D', .definition = "2"};
      code.unique = true;
      ASSERT_EQ(create_index(file, code), 0);
      DBclose(file);
    }
    for (const char* name : {"P", "C", "G"}) {
      auto file = std::make_unique<FDESC>();
      int status = 0;
      ASSERT_EQ(DBopen(*file, account_ + "/" + name, status, 0), 1) << name;
      ASSERT_TRUE(file->sql) << name;
      tables_[name] = std::move(file);
    }
  }

  void TearDown() override {
    for (auto& [name, file] : tables_)
      if (file->in_use) DBclose(*file);
    tables_.clear();
    AccountTest::TearDown();
  }

  void make_table(const std::string& name, SICA area) {
    sica_seal(area);
    NewFile shape;
    ASSERT_EQ(do_mkdb(account_ + "/" + name, shape), 0);
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, account_ + "/" + name, status, open_flag::sql_optional), 1);
    ASSERT_EQ(DBupdateSICA(file, DBencodeSICA(area).value(), false), 0);
    DBclose(file);
  }

  FDESC& table(const std::string& name) { return *tables_.at(name); }

  /// The record of `id`, or nothing.
  std::optional<std::string> row(const std::string& name, STR id) {
    int status = 0;
    std::string record = DBread(table(name), id, status);
    if (status != read_status::found) return std::nullopt;
    return record;
  }

  int write(const std::string& name, STR id, STR record, int* status_out = nullptr) {
    int status = 0;
    const int rc = write_result_number(DBwrite(table(name), id, record, 0, status));
    if (status_out) *status_out = status;
    return rc;
  }

  int remove(const std::string& name, STR id) { return write_result_number(DBdelete(table(name), id, 0)); }

  std::map<std::string, std::unique_ptr<FDESC>> tables_;
};

}  // namespace kestrune::testing
