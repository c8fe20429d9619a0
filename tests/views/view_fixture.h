#pragma once
// An account with the shipped vocabulary, SQL tables made with their catalog areas and
// dictionaries, and views over them, for statements typed as a user types them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/values/at_variables.h"
#include "command/accounts/vocabulary.h"
#include "command/command.h"
#include "exec/view/view.h"
#include "file/open/records.h"
#include "platform/session/logon.h"
#include "sqlcat/area.h"
#include "sqlcat/stored.h"
#include "support/account_fixture.h"

namespace kestrune::testing {

/// A column of a test table: its name, its place (0 the key), its SQL type and format.
struct TestColumn {
  std::string name;
  int field = 0;
  std::int16_t type = 6;
  std::string format = "10L";
  std::string conversion = "";
};

class ViewTest : public AccountTest {
 protected:
  VocRecords vocabulary() override {
    VocRecords records;
    for (const VocabularyRecord& r : vocabulary_flavours()[0].records)
      if (!r.record.starts_with("F") && !r.record.starts_with("Q"))
        records.emplace_back(std::string(r.id), std::string(r.record));
    records.emplace_back("DELETE", voc({"V", "DELETE", "Q"}));
    return records;
  }

  static std::int32_t me() { return DBget_auth_id(); }

  /// The catalog area of a table or view owned by `owner` with `columns` (one key column).
  static SICA area_of(const std::string& name, std::int32_t owner, const std::vector<TestColumn>& columns) {
    SICA area = DBcreate_sica(owner, "DEMO", name);
    for (const TestColumn& c : columns) {
      sica_column column;
      column.name = c.name;
      column.format = c.format;
      column.sql_type = c.type;
      column.conversion = c.conversion;
      if (c.type == 6) column.size = 10;
      if (c.field == 0) {
        column.key_position = 1;
        column.flags = sica_column_flag::key_part;
      } else {
        column.column_number = static_cast<std::int16_t>(c.field);
      }
      sica_append_entry(area, SicaSection::columns, sica_encode_column(column));
    }
    return area;
  }

  static void grant(SICA& area, std::int32_t grantee, std::uint32_t privileges) {
    sica_permission p;
    p.privileges = privileges;
    sica_append_entry(area, SicaSection::privileges, sica_encode_privilege(grantee, p));
  }

  /// The dictionary of `columns`, with "@ID".
  VocRecords dictionary_of(const std::vector<TestColumn>& columns) {
    VocRecords items{{"@ID", voc({"D", "0", "", "ID", "10L", "S"})}};
    for (const TestColumn& c : columns) {
      const bool number = c.format.find('R') != std::string::npos;
      items.emplace_back(c.name, voc({"D", std::to_string(c.field), c.conversion, c.name, c.format, "S", "",
                                      number ? "INT" : "VARCHAR"}));
    }
    return items;
  }

  /// An SQL table with its records.
  void make_table(const std::string& name, SICA area, const std::vector<TestColumn>& columns,
                  const VocRecords& records) {
    const std::string path = account_ + "/" + name, dict = account_ + "/D_" + name;
    ASSERT_TRUE(make_records_file(path, records));
    ASSERT_TRUE(make_records_file(dict, dictionary_of(columns)));
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, open_flag::sql_optional), 1);
    sica_seal(area);
    const std::optional<std::string> bytes = DBencodeSICA(area);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(DBwriteSICA(file, *bytes), WriteResult::written);
    DBclose(file);
    put_voc(name, voc({"F", path, dict}));
  }

  /// A view over a table: `map` as its catalog keeps it.
  void make_view(const std::string& name, SICA area, const std::vector<TestColumn>& columns,
                 std::uint32_t flags, const std::string& text, const std::string& map) {
    ViewDefinition definition;
    definition.flags = flags;
    definition.text = text;
    for (const TestColumn& c : columns)
      definition.columns += (definition.columns.empty() ? "" : "\xFD") + c.name;
    definition.map = map;
    sica_append_entry(area, SicaSection::table_info, view_definition_bytes(definition));
    const std::string path = account_ + "/" + name, dict = account_ + "/D_" + name;
    ASSERT_EQ(view_file_make(path, area), 0);
    ASSERT_TRUE(make_records_file(dict, dictionary_of(columns)));
    put_voc(name, voc({"F", path, dict}));
  }

  /// Runs a sentence as the shell does; the count it left in @SELECTED.
  int run(const std::string& sentence) {
    last_message = 0;
    std::string text = sentence;
    (void)run_in_layer(LayerKind::command_language, [&] { clexec(text, ClexecMode::sentence); });
    return static_cast<int>(num_load(ATvar[at::selected]));
  }

  /// What a sentence printed.
  std::string output_of(const std::string& sentence) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    (void)run(sentence);
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    return ::testing::internal::GetCapturedStdout() + err;
  }

  /// Record `id` of the file `name` of the account; "-" when it is missing. Marks are shown as
  /// "^" (field) and "]" (value).
  std::string record(const std::string& name, const std::string& id) {
    FDESC file;
    int status = 0;
    if (DBopen(file, account_ + "/" + name, status, open_flag::sql_optional) != 1) return "?";
    std::string r = DBread(file, id, status);
    DBclose(file);
    if (status != 0) return "-";
    for (char& c : r) {
      if (c == '\xFE') c = '^';
      if (c == '\xFD') c = ']';
    }
    return r;
  }
};

}  // namespace kestrune::testing
