#include <gtest/gtest.h>

#include "area_fixture.h"
#include "sqlcat/area.h"

namespace kestrune {
namespace {

TEST(CatalogArea, NewAreaIsEmptyWithEveryOffsetAtTheEndOfTheHeader) {
  const SICA area = DBcreate_sica(5, "DEMO", "CUST");
  EXPECT_EQ(area.size(), 220);
  EXPECT_EQ(area.word(sica_word::length), 220);
  EXPECT_EQ(area.magic(), 0xACEF0004u);
  EXPECT_EQ(area.owner(), 5);
  EXPECT_EQ(area.schema_name(), "DEMO");
  EXPECT_EQ(area.table_name(), "CUST");
  for (int s = 0; s < sica_section_count; ++s) {
    EXPECT_EQ(area.section_offset(static_cast<SicaSection>(s)), 216) << s;
    EXPECT_TRUE(area.entries(static_cast<SicaSection>(s)).empty()) << s;
  }
  EXPECT_EQ(area.word(sica_word::trigger_copy), 216);
  EXPECT_EQ(area.word(sica_word::checksum), 0);
  EXPECT_TRUE(area.valid_layout());
}

TEST(CatalogArea, NamesAreCutAtTheirFieldsWidth) {
  const std::string long_name(60, 'S');
  const SICA area = DBcreate_sica(1, long_name, "T");
  EXPECT_EQ(area.schema_name(), std::string(55, 'S'));
  EXPECT_EQ(area.table_name(), "T");
}

TEST(CatalogArea, ChecksumIsASignedByteSumWithoutItsOwnWord) {
  SICA area = DBcreate_sica(0, "A", "B");
  const std::int32_t plain = *DBcsumSICA(area.bytes(), area.size());
  // Magic bytes 04 00 EF AC: EF and AC count as negative; the rest are "A", "B", the length
  // 220 (0xDC, also negative) and the offsets 216 (0xD8), nine of them and the copy.
  const int expected = 4 + (0xEF - 256) + (0xAC - 256) + 'A' + 'B' + (0xDC - 256) + 10 * (0xD8 - 256);
  EXPECT_EQ(plain, expected);
  area.set_word(sica_word::checksum, 12345);
  EXPECT_EQ(*DBcsumSICA(area.bytes(), area.size()), plain) << "the checksum word does not count";
  area.bytes()[219] = '\xFF';
  EXPECT_EQ(*DBcsumSICA(area.bytes(), area.size()), plain - 1);
  EXPECT_FALSE(DBcsumSICA(area.bytes(), 500).has_value());
}

TEST(CatalogArea, ChecksumWordFollowsTheLayoutOfTheMagic) {
  std::string bytes(220, '\0');
  const struct {
    std::uint32_t magic;
    char byte23;
    int offset;
  } cases[] = {{0xACEF0004, 0, 116}, {0xACEF0001, 0, 116}, {0xACEF0001, 'x', 44},
               {0xACEF0002, 0, 44},  {0xACEF0003, 0, 44},  {0x12345678, 0, 40}};
  for (const auto& c : cases) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(c.magic >> (8 * i));
    bytes[23] = c.byte23;
    EXPECT_EQ(sica_checksum_offset(bytes), c.offset) << std::hex << c.magic;
  }
}

TEST(CatalogArea, EntriesRoundTripAndMoveTheLaterSections) {
  SICA area = testing::customer_area();
  ASSERT_TRUE(area.valid_layout());
  EXPECT_EQ(area.key_column_count(), 1);
  EXPECT_EQ(area.data_column_count(), 3);
  EXPECT_EQ(area.word(sica_word::last_column), 3);
  const std::vector<STR> columns = area.entries(SicaSection::columns);
  ASSERT_EQ(columns.size(), 4u);
  for (STR e : columns) EXPECT_EQ(e.size() % 4, 0u);
  const sica_column bal = *sica_decode_column(columns[2]);
  EXPECT_EQ(bal.name, "BAL");
  EXPECT_EQ(bal.conversion, "MD2");
  EXPECT_EQ(bal.sql_type, 7);
  EXPECT_EQ(bal.size, 9);
  EXPECT_EQ(area.section_offset(SicaSection::checks), area.section_offset(SicaSection::assocs));
  const sica_assoc tel = *sica_decode_assoc(area.entries(SicaSection::assocs).at(0));
  EXPECT_EQ(tel.name, "TEL");
  EXPECT_EQ(tel.member_numbers(), std::vector<int>{3});
  EXPECT_EQ(area.size(), area.section_offset(SicaSection::triggers) + 4);
  EXPECT_EQ(area.word(sica_word::trigger_copy), area.section_offset(SicaSection::triggers));

  sica_permission p;
  p.privileges = sica_privilege::select | sica_privilege::update;
  p.update_columns = {2, 30001};
  const std::string entry = sica_encode_privilege(-1, p);
  EXPECT_EQ(entry.size(), (2u * 2 + 23) & ~3u);
  const auto decoded = sica_decode_privilege(entry);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->first, -1);
  EXPECT_EQ(decoded->second.update_columns, p.update_columns);

  const sica_refer refer{"FK", "ORDERS", "DEMO", "0 1", "2", "", 0x21};
  EXPECT_EQ(sica_decode_refer(sica_encode_refer(refer))->other_table, "ORDERS");
  const sica_trigger trigger{"T1", "ann", "PROG", 0, 0x9, 77};
  const sica_trigger back = *sica_decode_trigger(sica_encode_trigger(trigger));
  EXPECT_EQ(back.events, 0x9u);
  EXPECT_EQ(back.stamp, 77u);
  EXPECT_EQ(back.program, "PROG");
}

TEST(CatalogArea, ShiftMovesOnlyTheSlotsFromTheOneGiven) {
  SICA area = DBcreate_sica(0, "S", "T");
  area.shift(3, 8);
  EXPECT_EQ(area.section_offset(SicaSection::refers), 216);
  EXPECT_EQ(area.section_offset(SicaSection::uniques), 224);
  EXPECT_EQ(area.section_offset(SicaSection::triggers), 224);
  EXPECT_EQ(area.word(sica_word::trigger_copy), 224);
  area.shift(9, 4);
  EXPECT_EQ(area.section_offset(SicaSection::triggers), 224);
}

TEST(CatalogArea, DamagedLengthsAreNotWalked) {
  SICA area = testing::customer_area();
  // The name length of the first column now passes the end of the area.
  const int at = area.section_offset(SicaSection::columns) + 8;
  area.bytes()[at] = '\xFF';
  area.bytes()[at + 1] = '\x70';
  EXPECT_FALSE(area.valid_layout());
  EXPECT_TRUE(area.entries(SicaSection::columns).empty());
}

}  // namespace
}  // namespace kestrune
