// The older revisions of the catalog area: down and back up again, and the checksums each
// revision is checked by.

#include <gtest/gtest.h>

#include <filesystem>

#include "area_fixture.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "sqlcat/lookup.h"
#include "sqlcat/revisions.h"
#include "sqlcat/stored.h"
#include "support/file_maker.h"
#include "support/temp_dir.h"

namespace kestrune::testing {
namespace {

std::vector<std::string> column_names(const SICA& area) {
  std::vector<std::string> names;
  for (STR e : area.entries(SicaSection::columns)) names.push_back(sica_decode_column(e).value().name);
  return names;
}

TEST(SicaRevisions, TheCurrentLayoutIsCheckedAndKept) {
  const SICA area = customer_area();
  const std::optional<SICA> same = mkv1(area);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->bytes(), area.bytes());
  SICA damaged = area;
  damaged.set_word(sica_word::owner, 99);
  EXPECT_FALSE(mkv1(damaged));
  EXPECT_FALSE(mkv2(area));
  EXPECT_FALSE(mkv0(area));
}

TEST(SicaRevisions, DownToThreeAndBackKeepsEverySection) {
  SICA area = DBcreate_sica(7, "A_SCHEMA_NAME_OF_MORE_THAN_19", "CUST");
  const SICA customers = customer_area();
  for (STR e : customers.entries(SicaSection::columns)) sica_append_entry(area, SicaSection::columns, e);
  sica_append_entry(area, SicaSection::checks, sica_encode_check({"C", "2", "BAL > 0", "code"}));
  sica_append_entry(area, SicaSection::triggers, sica_encode_trigger({"T", "u", "P", 0, 1, 9}));
  sica_seal(area);
  const std::optional<SICA> three = mkv3f4(area);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->magic(), 0xACEF0003u);
  EXPECT_EQ(DBcsumSICA(three->bytes(), three->size()), three->word(44));
  EXPECT_EQ(three->size(), area.size() - 72);
  const std::optional<SICA> back = mkv1(*three);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->valid_layout());
  EXPECT_EQ(back->magic(), sica_magic);
  EXPECT_EQ(back->schema_name(), "A_SCHEMA_NAME_OF_MO");  // 19 bytes of it
  EXPECT_EQ(back->size(), area.size());
  for (int s = 0; s < sica_section_count; ++s) {
    EXPECT_EQ(back->section_offset(static_cast<SicaSection>(s)),
              area.section_offset(static_cast<SicaSection>(s)));
    EXPECT_EQ(back->section_count(static_cast<SicaSection>(s)),
              area.section_count(static_cast<SicaSection>(s)));
  }
  EXPECT_EQ(back->bytes().substr(sica_word::header_size), area.bytes().substr(sica_word::header_size));
}

// Down to revision 0, which knows no associations, and up again to the current layout, which
// the area enters under the magic of revision 1.
TEST(SicaRevisions, RevisionZeroComesUpAsAConvertedRevisionOne) {
  const SICA area = customer_area();
  const std::optional<SICA> two = mkv2(*mkv3f4(area));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->magic(), 0xACEF0002u);
  const std::optional<SICA> zero = mkv0(*two);
  ASSERT_TRUE(zero);
  EXPECT_EQ(DBcsumSICA(zero->bytes(), zero->size()), zero->word(40));
  const std::optional<SICA> up = mkv1(*zero);
  ASSERT_TRUE(up);
  EXPECT_TRUE(sica_upgraded_from_revision0);
  EXPECT_EQ(up->magic(), 0xACEF0001u);
  EXPECT_EQ(up->bytes()[23], '\0');
  EXPECT_EQ(sica_checksum_offset(up->bytes()), sica_word::checksum);
  EXPECT_EQ(DBcsumSICA(up->bytes(), up->size()), up->word(sica_word::checksum));
  EXPECT_EQ(up->word(sica_word::length), up->size());
  EXPECT_EQ(column_names(*up), column_names(area));
  EXPECT_EQ(DBget_sica_column(*up, {.name = STR("BAL")})->conversion, "MD2");
  EXPECT_EQ(up->section_count(SicaSection::assocs), 0);
  std::string stored = zero->bytes();
  sica_scramble(stored);
  const std::optional<SICA> decoded = DBdecodeSICA(stored);
  ASSERT_TRUE(decoded) << "a stored revision-0 area decodes into a whole converted area";
  EXPECT_EQ(decoded->bytes(), up->bytes());
  SICA damaged = *zero;
  damaged.set_word(48, 5);
  EXPECT_FALSE(mkv1(damaged));
  (void)mkv1(area);
  EXPECT_FALSE(sica_upgraded_from_revision0);
}

TEST(SicaRevisions, DecodingUpgradesAStoredOlderArea) {
  const SICA area = customer_area();
  std::string stored = mkv3f4(area)->bytes();
  sica_scramble(stored);
  const std::optional<SICA> decoded = DBdecodeSICA(stored);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->bytes(), area.bytes());
  EXPECT_EQ(sica_last_revision, 0xACEF0003u);
}

}  // namespace
}  // namespace kestrune::testing

namespace kestrune::testing {
namespace {

class CatalogRebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(catalog());
    put("ZE_COLUMNS", {{"S\xFBT\xFBP",
                        "\xFE"
                        "3\xFE"
                        "1"},
                       {"S\xFBT\xFBQ",
                        "\xFE"
                        "4\xFE\xFD"
                        "2"}});
    put("ZE_ASSOC", {{"S\xFBT_G",
                      "EXPLICIT\xFEP\xFE"
                      "DL\xFEYES"}});
  }
  void put(const char* table, std::initializer_list<std::pair<std::string, std::string>> records) {
    FileShape shape;
    shape.type = 30;
    const std::string path = catalog() + "/" + table;
    ASSERT_TRUE(make_file(path, shape));
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
    for (const auto& [key, record] : records)
      ASSERT_EQ(DBwrite(file, key, record, 0, status), WriteResult::written);
    DBclose(file);
  }

  /// A revision-1 area in the current layout: a key, a UNIQUE column, an association of two
  /// members and a CHECK that lists no columns.
  static SICA converted_area() {
    SICA area = DBcreate_sica(7, "S", "T");
    sica_append_entry(area, SicaSection::columns, sica_encode_column(key_column("K", 1)));
    sica_append_entry(area, SicaSection::columns,
                      sica_encode_column(data_column("A", 1, 6, "10L", sica_column_flag::unique)));
    sica_append_entry(area, SicaSection::columns, sica_encode_column(data_column("B", 2, 0)));
    for (const auto& [name, number] : {std::pair{"P", 3}, std::pair{"Q", 4}}) {
      sica_column c = data_column(name, number, 6, "10L", sica_column_flag::multivalued);
      c.association = "G";
      sica_append_entry(area, SicaSection::columns, sica_encode_column(c));
    }
    sica_append_entry(area, SicaSection::checks, sica_encode_check({"", "", "B > 0", "code"}));
    area.set_word(0, static_cast<std::int32_t>(0xACEF0001));
    sica_seal(area);
    return area;
  }

  std::string home() { return dir_ / "home"; }
  std::string catalog() { return home() + "/sql/catalog"; }

  TempDir dir_;
};

TEST_F(CatalogRebuild, ARevisionOneAreaTakesWhatTheCatalogKnows) {
  const SicaRebuilt rebuilt = mkv1to2(converted_area(), home());
  ASSERT_EQ(rebuilt.status, SicaCatalogStatus::done);
  EXPECT_EQ(rebuilt.area->magic(), 0xACEF0002u);
  const std::optional<SICA> area = mkv1(*rebuilt.area);
  ASSERT_TRUE(area);
  ASSERT_TRUE(area->valid_layout());
  EXPECT_EQ(area->schema_name(), "S");
  EXPECT_EQ(sica_decode_check(area->entries(SicaSection::checks).at(0))->columns, "0 0 1 2 3 4");
  EXPECT_EQ(sica_decode_unique(area->entries(SicaSection::uniques).at(0))->columns, "1");
  const std::optional<sica_assoc> g = sica_find_entry(*area, "G");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->members, "4 3");
  EXPECT_EQ(g->roles, "10");
  EXPECT_EQ(g->flags, 2u | (2u << 2) | 0x10u | 0x40u);
  EXPECT_EQ(g->ordering_column, 1);
  // Areas of the later revisions need nothing of the catalog.
  EXPECT_EQ(mkv1to2(customer_area(), home()).area->bytes(), customer_area().bytes());
}

TEST_F(CatalogRebuild, AMissingOrDisagreeingRecordRefusesTheRebuild) {
  std::filesystem::remove_all(catalog() + "/ZE_ASSOC");
  EXPECT_EQ(mkv1to2(converted_area(), home()).status, SicaCatalogStatus::unopened);
  put("ZE_ASSOC", {});
  EXPECT_EQ(mkv1to2(converted_area(), home()).status, SicaCatalogStatus::inconsistent);
  std::filesystem::remove_all(catalog() + "/ZE_COLUMNS");
  put("ZE_COLUMNS", {{"S\xFBT\xFBP",
                      "\xFE"
                      "9\xFE"
                      "1"}});
  EXPECT_EQ(mkv1to2(converted_area(), home()).status, SicaCatalogStatus::inconsistent);
}

}  // namespace
}  // namespace kestrune::testing
