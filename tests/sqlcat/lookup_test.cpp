#include <gtest/gtest.h>

#include "area_fixture.h"
#include "file/descriptor.h"
#include "sqlcat/lookup.h"

namespace kestrune {
namespace {

using testing::customer_area;

TEST(CatalogLookup, ColumnsAreFoundByNameElseByKeyPositionElseByNumber) {
  const SICA area = customer_area();
  EXPECT_EQ(DBget_sica_column(area, {.name = "NAME"})->column_number, 1);
  // A name wins over the numbers given with it.
  EXPECT_EQ(DBget_sica_column(area, {.name = "BAL", .column_number = 1})->name, "BAL");
  EXPECT_EQ(DBget_sica_column(area, {.name = std::nullopt, .column_number = 3, .key_position = 1})->name,
            "ID");
  EXPECT_EQ(DBget_sica_column(area, {.name = std::nullopt, .column_number = 3})->name, "PHONES");
  // One key part: key position 2 is absent, which is how a single-part key is told apart.
  EXPECT_FALSE(DBget_sica_column(area, {.name = std::nullopt, .key_position = 2}));
  EXPECT_FALSE(DBget_sica_column(area, {}));
  EXPECT_FALSE(DBget_sica_column(area, {.name = "name"})) << "names are case-sensitive";
  EXPECT_EQ(DBfind_sica_column(area, "PHONES"), 1);
  EXPECT_EQ(DBfind_sica_column(area, "PHONE"), 0);
}

TEST(CatalogLookup, FindColumnAnswersEachSelector) {
  const SICA area = customer_area();
  EXPECT_EQ(sica_find_column(area, {.name = "BAL"}, SicaAttribute::type_and_size)->out1, 7);
  EXPECT_EQ(sica_find_column(area, {.name = "BAL"}, SicaAttribute::type_and_size)->out2, 9);
  EXPECT_EQ(sica_find_column(area, {.name = std::nullopt, .column_number = 2}, SicaAttribute::name)->text,
            "BAL");
  EXPECT_FALSE(sica_find_column(area, {.name = "BAL"}, SicaAttribute::name)) << "needs a number";
  EXPECT_EQ(sica_find_column(area, {.name = "BAL"}, SicaAttribute::conversion)->text, "MD2");
  const auto key = sica_find_column(area, {.name = "ID"}, SicaAttribute::key_and_number);
  EXPECT_EQ(key->out1, 1);
  EXPECT_EQ(key->out2, 0);
  EXPECT_FALSE(
      sica_find_column(area, {.name = std::nullopt, .column_number = 1}, SicaAttribute::key_and_number));
  EXPECT_FALSE(sica_find_column(area, {.name = "BAL"}, SicaAttribute::null_constraints, false));
  EXPECT_FALSE(sica_find_column(area, {.name = "BAL"}, static_cast<SicaAttribute>(9)));
}

TEST(CatalogLookup, NotNullAndNotEmptyBits) {
  SICA area = DBcreate_sica(0, "S", "T");
  sica_append_entry(area, SicaSection::columns,
                    sica_encode_column(testing::data_column("A", 1, 6, "5L", sica_column_flag::not_empty)));
  const auto found = sica_find_column(area, {.name = "A"}, SicaAttribute::null_constraints);
  EXPECT_EQ(found->out1, 0);
  EXPECT_EQ(found->out2, 1);
}

TEST(CatalogLookup, ColumnNamesByKeyPositionAndNumber) {
  SICA area = DBcreate_sica(0, "S", "T");
  for (auto c : {testing::key_column("K2", 2), testing::key_column("K1", 1), testing::data_column("A", 1, 6),
                 testing::data_column("B", 2, 6), testing::data_column("C", 3, 6)})
    sica_append_entry(area, SicaSection::columns, sica_encode_column(c));
  const auto names = DBget_sica_colnames(area, -1, -1);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->keys, (std::vector<std::string>{"K1", "K2"}));
  EXPECT_EQ(names->data, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_FALSE(DBget_sica_colnames(area, 0, 0));
  EXPECT_FALSE(DBget_sica_colnames(area, 1, 2));
}

TEST(CatalogLookup, AssociationsAndPhrases) {
  SICA area = customer_area();
  EXPECT_EQ(sica_find_entry(area, "TEL")->members, "3");
  EXPECT_FALSE(sica_find_entry(area, "TE"));
  EXPECT_EQ(sica_default_phrase(area), "PH\xFEID NAME BAL PHONES");
  EXPECT_EQ(sica_assoc_phrase(area, "TEL"), "PH\xFEPHONES");
  EXPECT_EQ(sica_assoc_phrase(area, "NONE"), "");
  EXPECT_EQ(sica_default_phrase(DBcreate_sica(0, "S", "T")), "");
  // Only members of role 1 or 2 are listed, and a member that names no column is skipped.
  sica_append_entry(area, SicaSection::assocs, sica_encode_assoc({"MIX", "1 3 9", "012", 0, 0}));
  EXPECT_EQ(sica_assoc_phrase(area, "MIX"), "PH\xFEPHONES");
}

TEST(CatalogLookup, RowWidthAddsEachFormatsWidthAndOne) {
  SICA area = DBcreate_sica(0, "S", "T");
  for (auto c : {testing::data_column("A", 1, 6, "10L"), testing::data_column("B", 2, 0, "5R"),
                 testing::data_column("C", 3, 6, "")})
    sica_append_entry(area, SicaSection::columns, sica_encode_column(c));
  FDESC file;
  file.item_hdr = 12;
  EXPECT_EQ(sica_row_width(file, area), 12 + 17);
}

TEST(CatalogLookup, CheckValueColumnsAreTheMultivaluedDataColumnsListed) {
  const SICA area = customer_area();  // data columns NAME 1, BAL 2, PHONES 3 (multivalued); key ID
  EXPECT_EQ(sica_check_value_columns(area, "1 3 2 3"), std::vector<int>{3});
  // The token 0 names a key part by the position after it, which is no data column.
  EXPECT_EQ(sica_check_value_columns(area, "0 3 1"), std::vector<int>{});
  EXPECT_EQ(sica_check_value_columns(area, ""), std::vector<int>{});
}

TEST(CatalogLookup, CheckIsDecidedOnEachRowOfTheAssociation) {
  const auto rows = [](std::string record, std::vector<int> columns) {
    std::vector<std::string> asked;
    const bool held = sica_check_each_row(record, columns, [&](STR row) {
      asked.emplace_back(row);
      return true;
    });
    EXPECT_TRUE(held);
    for (std::string& row : asked)
      for (char& c : row) c = c == mark::field ? '^' : c == mark::value ? ']' : c;
    return asked;
  };
  const std::string fm(1, mark::field), vm(1, mark::value);
  using Rows = std::vector<std::string>;
  // No multivalued column named, or none holding two values: the record as it stands.
  EXPECT_EQ(rows("a" + fm + "1" + vm + "2", {}), Rows{"a^1]2"});
  EXPECT_EQ(rows("a" + fm + "7" + fm + "x", {2}), Rows{"a^7^x"});
  EXPECT_EQ(rows("a" + fm + "7", {3}), Rows{"a^7"});
  // Values go together by position; a column with fewer values is empty at the others.
  EXPECT_EQ(rows("a" + fm + "1" + vm + "2" + vm + "3" + fm + "x" + fm + "k", {2, 3}),
            (Rows{"a^1^x^k", "a^2^^k", "a^3^^k"}));
  // An empty value is a position of its own; a named field past the record's end is empty.
  EXPECT_EQ(rows("a" + fm + vm + "5", {2, 4}), (Rows{"a^^^", "a^5^^"}));

  int asked = 0;
  EXPECT_FALSE(sica_check_each_row("1" + vm + "2" + vm + "3", {1}, [&](STR row) {
    ++asked;
    return row != "2";
  }));
  EXPECT_EQ(asked, 2) << "the first row that fails decides";
}

}  // namespace
}  // namespace kestrune
