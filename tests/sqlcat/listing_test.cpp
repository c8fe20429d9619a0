// The report and dump forms of a catalog area's listing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "area_fixture.h"
#include "sqlcat/bytes.h"
#include "sqlcat/listing.h"

namespace kestrune::testing {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    out.push_back(text.substr(at, end - at));
  return out;
}

bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : lines_of(text))
    if (l == line) return true;
  return false;
}

std::string report(const SICA& area) { return sica_listing(&area, "CUST", true).text; }

// The customer table with a foreign key naming it, a CHECK, a named UNIQUE and a trigger.
SICA parent_area() {
  SICA area = customer_area();
  sica_refer by;
  by.name = "ORDER_CUST";
  by.other_table = "ORDERS";
  by.other_schema = "SALES";
  by.other_columns = "2";
  by.columns = "0 1";
  by.flags = 1 | (3 << 3) | (2 << 5);  // referenced-by, ON DELETE CASCADE, ON UPDATE SET NULL
  sica_append_entry(area, SicaSection::refers, sica_encode_refer(by));
  sica_append_entry(area, SicaSection::checks, sica_encode_check({"", "2", "BAL > 0", "code"}));
  sica_append_entry(area, SicaSection::uniques, sica_encode_unique({"CUST_NAME", "1", ""}));
  sica_append_entry(area, SicaSection::triggers,
                    sica_encode_trigger({"AUDIT", "ann", "AUDIT.PROG", 0, 0x9, 0}));
  area.set_word(sica_word::event_flags, static_cast<std::int32_t>(0x9 | 0x20000 | 0x2000));
  sica_seal(area);
  return area;
}

SICA view_area(std::uint32_t flags, const std::string& after_text) {
  SICA area = DBcreate_sica(7, "DEMO", "V");
  std::string info(4, '\0');
  sica_bytes::put32(info, 0, flags);
  info += "SELECT NAME FROM CUST";
  info += '\0';
  info += after_text;
  info.resize((info.size() + 3) & ~std::size_t{3}, '\0');
  sica_append_entry(area, SicaSection::table_info, info);
  sica_seal(area);
  return area;
}

TEST(CatalogListing, ReportNamesEachPartOfTheArea) {
  const SICA area = parent_area();
  const std::string text = report(area);
  for (const char* line : {"SQL catalog area",
                           "SQL table CUST",
                           "Schema: DEMO",
                           "Key columns: 1",
                           "Data columns: 3",
                           "Column PHONES",
                           "  Multivalued: Yes",
                           "  Type: DECIMAL",
                           "  Precision: 9 digits",
                           "  Conversion: MD2",
                           "  Association: TEL",
                           "CHECK constraint #1, which has no name",
                           "  Condition: BAL > 0",
                           "  Compiled code: 4 bytes",
                           "Referenced by ORDER_CUST",
                           "  Referencing table: ORDERS in schema SALES",
                           "  References the primary key",
                           "  Referenced column: ID",
                           "  ON DELETE CASCADE",
                           "  ON UPDATE SET NULL",
                           "UNIQUE constraint CUST_NAME",
                           "  Columns: NAME",
                           "Association TEL",
                           "  Key member: PHONES",
                           "  Insert mode: UNORDERED",
                           "Trigger AUDIT",
                           "  Enabled; runs as ann",
                           "  BEFORE",
                           "    INSERT",
                           "  AFTER",
                           "  ON DELETE",
                           "    CASCADE",
                           "  ON UPDATE",
                           "    SET NULL"})
    EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
  EXPECT_EQ(sica_listing(&area, "CUST", true).heading, "SQL catalog area of CUST");
  EXPECT_EQ(sica_listing(nullptr, "CUST", true).text, "There is no SQL catalog area to list.\n");
}

TEST(CatalogListing, KeySeparatorOtherThanTheTextMarkIsShown) {
  SICA area = customer_area();
  EXPECT_TRUE(has_line(report(area), "Key columns: 1"));
  std::string info(8, '\0');
  info[4] = '*';
  sica_append_entry(area, SicaSection::table_info, info);
  sica_seal(area);
  EXPECT_TRUE(has_line(report(area), "Key columns: 1, parts separated by character 42")) << report(area);
}

// A listing reads what an area holds, also an area read unchecked whose table information is
// shorter than its header says.
TEST(CatalogListing, ATableInformationShorterThanItsLengthIsListed) {
  for (const std::int32_t claimed : {8, 20}) {
    SICA area = customer_area();
    area.set_word(sica_word::table_info_length, claimed);
    std::string text;
    EXPECT_NO_THROW(text = sica_listing(&area, "CUST", true).text) << claimed;
    EXPECT_NO_THROW((void)sica_listing(&area, "CUST", false)) << claimed;
    EXPECT_TRUE(text.find("NAME") != std::string::npos) << claimed << "\n" << text;
  }
}

TEST(CatalogListing, ViewsShowTheirKindTextAndPairing) {
  const std::string columns = std::string("NAME") + '\xFD' + "CUST" + '\xFB' + "ID";
  const SICA updatable = view_area(0x4 | 0x8 | 0x1, columns + '\0' + "1-0-1 30000-0-30001");
  const std::string text = sica_listing(&updatable, "V", true).text;
  for (const char* line : {"Updatable-symmetric SQL view V", "View text: SELECT NAME FROM CUST",
                           "View columns: NAME CUST.ID", "Column pairing:", "  Column 1 with column 1: NAME",
                           "  Key part 1 with key part 1: CUST\xFBID", "Check option: CASCADED"})
    EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
  const SICA read_only = view_area(0x10, columns);
  EXPECT_TRUE(has_line(sica_listing(&read_only, "V", true).text, "Read-only SQL view V"));
  const std::vector<std::string> dump = lines_of(sica_listing(&read_only, "V", false).text);
  EXPECT_EQ(dump.back(),
            "SELECT NAME FROM CUST\xFDNAME\xFC"
            "CUST\xFBID\xFD\xFDNO\xFDNO");
}

TEST(CatalogListing, DumpGivesALineForEachEntry) {
  const SICA plain = customer_area();
  std::vector<std::string> dump = lines_of(sica_listing(&plain, "CUST", false).text);
  ASSERT_EQ(dump.size(), 7u);  // two header lines, four columns, one association
  EXPECT_EQ(dump[1],
            "3\xFD"
            "3\xFD"
            "1\xFD"
            "0\xFD"
            "0\xFD"
            "1\xFD"
            "0\xFD"
            "0")
      << "no referential entries";
  EXPECT_EQ(dump[3],
            "NAME\xFD"
            "1\xFD"
            "0\xFD"
            "0\xFD"
            "0\xFD"
            "0\xFD"
            "0\xFD"
            "0\xFD"
            "0\xFD"
            "0\xFD"
            "6\xFD"
            "0\xFD\xFD"
            "20L\xFD\xFD");
  EXPECT_EQ(dump[6], "TEL\xFDUNORDERED\xFD\xFD\xFDNO");
  const SICA parent = parent_area();
  dump = lines_of(sica_listing(&parent, "CUST", false).text);
  EXPECT_EQ(dump[6],
            "\xFD"
            "BAL > 0\xFD"
            "4");
  EXPECT_EQ(dump[7],
            "1\xFDORDER_CUST\xFDORDERS\xFDSALES\xFDPK\xFD"
            "3\xFD"
            "2");
}

TEST(CatalogListing, DataFileSwitchGivesTheShortFormOnlyWithoutTableInformation) {
  DataFileSica = 1;
  const SICA parent = parent_area();
  const std::string text = report(parent);
  EXPECT_TRUE(has_line(text, "Data file CUST with triggers")) << text;
  EXPECT_TRUE(has_line(text, "Trigger AUDIT"));
  EXPECT_FALSE(has_line(text, "Column NAME"));
  SICA separated = customer_area();
  std::string info(8, '\0');
  info[4] = '*';
  sica_append_entry(separated, SicaSection::table_info, info);
  EXPECT_TRUE(has_line(report(separated), "Column NAME")) << "a table with a key separator is listed in full";
  DataFileSica = 0;
}

}  // namespace
}  // namespace kestrune::testing
