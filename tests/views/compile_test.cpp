// The compile result of CREATE VIEW, as the CVIEW verb writes it.

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "views/view_fixture.h"

namespace kestrune {
namespace {

using testing::TestColumn;
using testing::voc;

class Compile : public testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    const std::vector<TestColumn> columns = {
        {"ID", 0}, {"A", 3}, {"B", 5}, {"N", 1, 0, "6R"}, {"P", 6, 6, "10L", "P('A')"}};
    make_table("T", area_of("T", me(), columns), columns, {{"x", voc({"1", "", "p", "", "q"})}});
  }
  // The file that compiling `query` as the view `name` writes.
  std::string compiled(const std::string& name, const std::string& query) {
    const std::string path = account_ + "/compiled";
    std::filesystem::remove(path);
    (void)run("CVIEW " + name + " INTO '" + path + "' " + query);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(Compile, AViewOfTheKeyAndTwoFieldsMapsEachOntoTheTable) {
  EXPECT_EQ(
      compiled("V", "SELECT ID, A, B FROM T;"),
      "COMPILED VIEW V SUCCESS (\"ID\" VARCHAR(10) NOT NULL PRIMARY KEY FOR '30001-1-30000', "
      "\"A\" VARCHAR(10) FOR '1-1-3', \"B\" VARCHAR(10) FOR '2-1-5', FROM \"T\"(\"ID\", \"A\", \"B\"))");
}

TEST_F(Compile, ExpressionsAndMissingKeys) {
  // An expression takes a data position but no FOR clause; without the key the view still maps.
  EXPECT_EQ(compiled("V", "SELECT N + 1, A FROM T;"),
            "COMPILED VIEW V SUCCESS (\"EXPRES...SION\" INT CONV 'MD0' , \"A\" VARCHAR(10) FOR '2-1-3', "
            "FROM \"T\"(\"A\"))");
  // A view without its table's key maps its columns all the same.
  EXPECT_NE(
      compiled("V", "SELECT A FROM T WHERE ID = 'x' OR ID = 'y';").find("\"A\" VARCHAR(10) FOR '1-1-3'"),
      std::string::npos);
}

TEST_F(Compile, TheProbeNameRefusesAViewThatCannotBeUpdated) {
  make_table("U", area_of("U", me(), {{"K", 0}}), {{"K", 0}}, {});
  EXPECT_EQ(compiled("PrObEvIeW", "SELECT ID, K FROM T, U;"), "COMPILED VIEW PrObEvIeW FAILURE  950659");
  // Any other name compiles the same view, without FOR clauses.
  const std::string text = compiled("J", "SELECT ID, K FROM T, U;");
  EXPECT_TRUE(text.starts_with("COMPILED VIEW J SUCCESS (")) << text;
  EXPECT_EQ(text.find("FOR '"), std::string::npos) << text;
}

// USER is a text, as any expression without a name is; the compiling user's name is no name
// of the view's.
TEST_F(Compile, UserIsATextColumnWithoutAName) {
  const std::string text = compiled("V", "SELECT ID, USER FROM T;");
  EXPECT_NE(text.find(", \"EXPRES...SION\" VARCHAR"), std::string::npos) << text;
  EXPECT_EQ(text.find(" INT "), std::string::npos) << text;
}

TEST_F(Compile, QuotesInsideTextsAreDoubled) {
  const std::string text = compiled("V", "SELECT ID, P FROM T;");
  EXPECT_NE(text.find("CONV 'P(''A'')' FOR '1-1-6'"), std::string::npos) << text;
}

TEST_F(Compile, AnAssociationShownWholeIsCarried) {
  std::vector<TestColumn> columns = {{"ID", 0}, {"PHONE", 1}, {"KIND", 2}};
  SICA area = area_of("P", me(), {{"ID", 0}});
  for (const TestColumn& c : {columns[1], columns[2]}) {
    sica_column column;
    column.name = c.name;
    column.format = "10L";
    column.sql_type = 6;
    column.size = 10;
    column.column_number = static_cast<std::int16_t>(c.field);
    column.flags = sica_column_flag::multivalued;
    column.association = "TEL";
    sica_append_entry(area, SicaSection::columns, sica_encode_column(column));
  }
  sica_append_entry(area, SicaSection::assocs, sica_encode_assoc({"TEL", "1 2", "10", 0x1 | (0x1 << 2), 0}));
  make_table("P", std::move(area), columns, {});
  // The dictionary names the association of each member.
  for (const TestColumn& c : {columns[1], columns[2]}) {
    FDESC dict;
    int status = 0;
    ASSERT_EQ(DBopen(dict, account_ + "/D_P", status, 0), 1);
    ASSERT_EQ(
        DBwrite(dict, c.name, voc({"D", std::to_string(c.field), "", c.name, "10L", "M", "TEL"}), 0, status),
        WriteResult::written);
    DBclose(dict);
  }
  const std::string whole = compiled("V", "SELECT ID, PHONE, KIND FROM P;");
  EXPECT_TRUE(whole.ends_with(", ASSOC \"TEL\" INSERT FIRST (\"PHONE\" KEY, \"KIND\"))")) << whole;
  // A view that shows only part of it does not carry it.
  const std::string part = compiled("V", "SELECT ID, PHONE FROM P;");
  EXPECT_EQ(part.find("ASSOC"), std::string::npos) << part;
}

// Two tables' associations of one name in a view: the second is numbered, and a member whose
// name the first holds already is named with its table; such a member shown under an alias
// cannot be told apart, and the compile stops.
TEST_F(Compile, AssociationsOfOneNameFromTwoTablesAreToldApart) {
  for (const std::string table : {"P", "Q"}) {
    std::vector<TestColumn> columns = {{"ID", 0}, {"PHONE", 1}, {"KIND", 2}};
    SICA area = area_of(table, me(), {{"ID", 0}});
    for (const TestColumn& c : {columns[1], columns[2]}) {
      sica_column column;
      column.name = c.name;
      column.format = "10L";
      column.sql_type = 6;
      column.size = 10;
      column.column_number = static_cast<std::int16_t>(c.field);
      column.flags = sica_column_flag::multivalued;
      column.association = "TEL";
      sica_append_entry(area, SicaSection::columns, sica_encode_column(column));
    }
    sica_append_entry(area, SicaSection::assocs,
                      sica_encode_assoc({"TEL", "1 2", "10", 0x1 | (0x1 << 2), 0}));
    ASSERT_NO_FATAL_FAILURE(make_table(table, std::move(area), columns, {}));
    FDESC dict;
    int status = 0;
    ASSERT_EQ(DBopen(dict, account_ + "/D_" + table, status, 0), 1);
    for (const TestColumn& c : {columns[1], columns[2]})
      ASSERT_EQ(DBwrite(dict, c.name, voc({"D", std::to_string(c.field), "", c.name, "10L", "M", "TEL"}), 0,
                        status),
                WriteResult::written);
    DBclose(dict);
  }
  const std::string both =
      compiled("V", "SELECT P.ID AS PID, P.PHONE AS PP, P.KIND AS PK, Q.ID, Q.PHONE, Q.KIND FROM P, Q;");
  EXPECT_TRUE(
      both.ends_with(", ASSOC \"TEL\" INSERT FIRST (\"PHONE\" KEY, \"KIND\"), ASSOC \"TEL_1\" "
                     "INSERT FIRST (\"Q.PHONE\" KEY, \"Q.KIND\"))"))
      << both;
  EXPECT_EQ(
      compiled("W",
               "SELECT P.ID AS PID, P.PHONE AS PP, P.KIND AS PK, Q.ID, Q.PHONE AS QP, Q.KIND FROM P, Q;"),
      "");
  EXPECT_EQ(last_message, msg::view_assoc_clash.number);
}

// A DECIMAL or NUMERIC column of the table keeps its precision and its scale in the view: the
// catalog holds the precision, the conversion the scale.
TEST_F(Compile, DecimalColumnsKeepTheirPrecisionAndScale) {
  const std::vector<TestColumn> columns = {{"ID", 0}, {"M", 3, 7, "7R", "MD22"}, {"R", 4, 8, "8R", "MD33"}};
  SICA area = area_of("X", me(), {{"ID", 0}});
  for (const auto& [c, precision] : {std::pair{columns[1], 6}, std::pair{columns[2], 7}}) {
    sica_column column;
    column.name = c.name;
    column.format = c.format;
    column.conversion = c.conversion;
    column.sql_type = c.type;
    column.size = static_cast<std::int16_t>(precision);
    column.column_number = static_cast<std::int16_t>(c.field);
    sica_append_entry(area, SicaSection::columns, sica_encode_column(column));
  }
  make_table("X", std::move(area), columns, {});
  const std::string text = compiled("V", "SELECT ID, M, R FROM X;");
  EXPECT_NE(text.find("\"M\" DECIMAL(6, 2) CONV 'MD22' FOR '1-1-3'"), std::string::npos) << text;
  EXPECT_NE(text.find("\"R\" NUMERIC(7, 3) CONV 'MD33' FOR '2-1-4'"), std::string::npos) << text;
}

// A field without a catalog column takes its type from the dictionary's SQL type text, whose
// length is cut to the type's limit, however many digits it has.
TEST_F(Compile, TheDictionarysTypeTextKeepsItsLengthWithinTheLimit) {
  FDESC dict;
  int status = 0;
  ASSERT_EQ(DBopen(dict, account_ + "/D_T", status, 0), 1);
  const struct {
    const char* name;
    const char* type_text;
    const char* shown;
  } cases[] = {
      {"W1", "VARCHAR,20", "\"W1\" VARCHAR(20) "},
      {"W2", "VARCHAR,70000", "\"W2\" VARCHAR(65535) "},
      {"W3", "VARCHAR,4294967297", "\"W3\" VARCHAR(65535) "},
      {"W4", "CHAR,99999999999999999999", "\"W4\" CHAR(65535) "},
      {"W5", "VARCHAR,-3", "\"W5\" VARCHAR "},
  };
  for (const auto& c : cases)
    ASSERT_EQ(DBwrite(dict, c.name, voc({"D", "7", "", c.name, "10L", "S", "", c.type_text}), 0, status),
              WriteResult::written);
  DBclose(dict);
  for (const auto& c : cases) {
    const std::string text = compiled("V", std::string("SELECT ID, ") + c.name + " FROM T;");
    EXPECT_NE(text.find(c.shown), std::string::npos) << c.type_text << ": " << text;
  }
}

// Every member of a UNION names the tables and columns it reads, and each must be an SQL table.
TEST_F(Compile, EveryMemberOfAUnionIsRead) {
  make_table("U", area_of("U", me(), {{"K", 0}, {"C", 2}}), {{"K", 0}, {"C", 2}}, {});
  EXPECT_EQ(compiled("V", "SELECT ID, A FROM T UNION SELECT K, C FROM U UNION SELECT ID, B FROM T;"),
            "COMPILED VIEW V SUCCESS (\"ID\" VARCHAR(10) , \"A\" VARCHAR(10) , FROM \"T\"(\"ID\", \"A\"), "
            "FROM \"U\"(\"K\", \"C\"), FROM \"T\"(\"ID\", \"B\"))");
  ASSERT_TRUE(testing::make_records_file(account_ + "/PLAIN", {}));
  ASSERT_TRUE(
      testing::make_records_file(account_ + "/D_PLAIN", {{"@ID", voc({"D", "0", "", "ID", "10L", "S"})}}));
  put_voc("PLAIN", voc({"F", account_ + "/PLAIN", account_ + "/D_PLAIN"}));
  EXPECT_EQ(compiled("V", "SELECT ID FROM T UNION SELECT @ID FROM PLAIN;"),
            "COMPILED VIEW V FAILURE  950099");
}

// A compile result that does not go into its file whole (the disk full after a few bytes)
// leaves none of itself there: a part could read as a view of fewer columns.
TEST_F(Compile, AResultThatCannotBeWrittenWholeLeavesNothingOfItself) {
  const std::string path = account_ + "/compiled";
  const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  const rlimit limit{60, before.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  last_message = 0;
  (void)run("CVIEW V INTO '" + path + "' SELECT ID, A, B FROM T;");
  const int said = last_message;
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, ignored);
  EXPECT_EQ(said, msg::view_compile_file.number);
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "");
}

TEST_F(Compile, ATableWithoutCatalogAreaFails) {
  ASSERT_TRUE(testing::make_records_file(account_ + "/PLAIN", {}));
  ASSERT_TRUE(
      testing::make_records_file(account_ + "/D_PLAIN", {{"@ID", voc({"D", "0", "", "ID", "10L", "S"})}}));
  put_voc("PLAIN", voc({"F", account_ + "/PLAIN", account_ + "/D_PLAIN"}));
  EXPECT_EQ(compiled("V", "SELECT @ID FROM PLAIN;"), "COMPILED VIEW V FAILURE  950099");
}

}  // namespace
}  // namespace kestrune
