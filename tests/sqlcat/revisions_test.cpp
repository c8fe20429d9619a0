// The older revisions of the catalog area: down and back up again, and the checksums each
// revision is checked by.

#include <gtest/gtest.h>

#include "area_fixture.h"
#include "sqlcat/lookup.h"
#include "sqlcat/revisions.h"
#include "sqlcat/stored.h"

namespace kestrune::testing {
namespace {

std::vector<std::string> column_names(const SICA& area) {
  std::vector<std::string> names;
  for (STR e : area.entries(sica_section::columns)) names.push_back(sica_decode_column(e).value().name);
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
  for (STR e : customers.entries(sica_section::columns)) sica_append_entry(area, sica_section::columns, e);
  sica_append_entry(area, sica_section::checks, sica_encode_check({"C", "2", "BAL > 0", "code"}));
  sica_append_entry(area, sica_section::triggers, sica_encode_trigger({"T", "u", "P", 0, 1, 9}));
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
    EXPECT_EQ(back->section_offset(static_cast<sica_section>(s)),
              area.section_offset(static_cast<sica_section>(s)));
    EXPECT_EQ(back->section_count(static_cast<sica_section>(s)),
              area.section_count(static_cast<sica_section>(s)));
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
  EXPECT_EQ(up->section_count(sica_section::assocs), 0);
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
