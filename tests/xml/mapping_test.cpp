#include <gtest/gtest.h>

#include "xml/mapping.h"

namespace kestrune {
namespace {

// What a parse printed, and whether it succeeded.
struct Parsed {
  bool ok;
  std::string said;
  XmlMapping mapping;
};

Parsed parse(const std::string& text) {
  Parsed p;
  p.mapping.reset(0);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  p.ok = p.mapping.parse_text(text);
  p.said = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  return p;
}

TEST(XmlMapping, ReadsEntriesAndDocumentSettings) {
  const Parsed p = parse(
      "<!-- first -->\n<mappings>\n"
      "  <mapping ROOT='ORDERS' Record=\"ORDER\" xmlns:abc=\"urn:abc\"/>\n"
      "  <!-- between -->\n"
      "  <mapping file='ORDERS' field='QTY' MAP-TO='Quantity 1' type='mv' treat-as='element'\n"
      "    format='5R' conv=\"MD2\" encode='0x41 0x7f' hastm='yes' hidemv='1'/>\n"
      "  <mapping file=\"ORDERS\" field=\"NOTE\" map-to='say \"hi\"' association-mv=\"it's\"/>\n"
      "</mappings>");
  ASSERT_TRUE(p.ok) << p.said;
  const XmlDocumentSettings& doc = p.mapping.doc;
  EXPECT_EQ(doc.root_name, "ORDERS");
  EXPECT_EQ(doc.record_name, "ORDER");
  EXPECT_TRUE(doc.root_given && doc.record_given);
  EXPECT_EQ(doc.root_prefix, "abc");
  EXPECT_EQ(doc.root_uri, "urn:abc");
  EXPECT_TRUE(doc.namespaces & xml_ns_bits::prefixes);
  const XmlMapEntry* qty = p.mapping.find("ORDERS", "QTY");
  ASSERT_NE(qty, nullptr);
  EXPECT_EQ(*qty->map_to, "Quantity_1");  // repaired
  EXPECT_EQ(*qty->type, "mv");
  EXPECT_EQ(*qty->format, "5R");
  EXPECT_EQ(*qty->conv, "MD2");
  EXPECT_EQ(*qty->encode, "0x41 0x7f");
  EXPECT_TRUE(qty->hastm);
  EXPECT_TRUE(p.mapping.hidemv(qty));
  const XmlMapEntry* note = p.mapping.find("ORDERS", "NOTE");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(*note->map_to, "say__hi_");
  EXPECT_EQ(*note->association_mv, "it_s");
  EXPECT_EQ(p.mapping.find("ORDERS", "qty"), nullptr);  // names are exact
}

TEST(XmlMapping, SchemaWordsAndRootLevelSwitches) {
  const struct {
    std::string text;
    std::uint32_t style;
  } styles[] = {{"<m schema='r'/>", xml_schema_bits::ref},
                {"<m schema=''/>", xml_schema_bits::inline_},
                {"<m schema='Type'/>", xml_schema_bits::type}};
  for (const auto& s : styles) {
    const Parsed p = parse(s.text);
    ASSERT_TRUE(p.ok) << s.text << p.said;
    EXPECT_EQ(p.mapping.doc.schema & 7u, s.style) << s.text;
  }
  const Parsed p = parse("<m hidemv='n' hidems='n' collapsemv='1' collapsems='N'/>");
  ASSERT_TRUE(p.ok) << p.said;
  EXPECT_TRUE(p.mapping.doc.hidemv);
  EXPECT_FALSE(p.mapping.doc.hidems);
  EXPECT_TRUE(p.mapping.doc.collapsemv);
  EXPECT_FALSE(p.mapping.doc.collapsems);
}

TEST(XmlMapping, EndTagsCloseByTheOpenNameAndNestingIsNotLimited) {
  EXPECT_TRUE(parse("<mapping file='F'></mappings>").ok);
  std::string deep;
  for (int i = 0; i < 14; ++i) deep += "<e" + std::to_string(i) + " a='1'>";
  for (int i = 13; i >= 0; --i) deep += "</e" + std::to_string(i) + ">";
  const Parsed p = parse(deep);
  EXPECT_TRUE(p.ok) << p.said;
  EXPECT_EQ(p.mapping.entries.size(), 14u);
}

TEST(XmlMapping, EachBrokenRecordGivesItsWarning) {
  const struct {
    std::string text;
    std::string said;
  } cases[] = {
      {"<mapping file='F'>", "while elements are still open"},
      {"x <mapping file='F'/>", "cannot start or continue"},
      {"< ='x'/>", "has no element name"},
      {"<mapping file='F' >x</mapping", "is not closed by"},
      {"<mapping file='F' field>", "does not close correctly"},
      {"<mapping file=>", "has no quoted value"},
      {"<!-x-> <m/>", "is not followed by"},
      {"<mapping file='F", "has no closing quote"},
      {"<mapping file='F'></other>", "closes the element mapping with the end tag other"},
      {"<?xml version='1.0'", "processing instruction"},
      {"<!-- never closed", "comment of the XML mapping has no"},
      {"<m a='1'></m></m>", "after its last element was closed"},
      {"</m>", "before any element"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.text);
    EXPECT_NE(p.said.find(c.said), std::string::npos) << c.text << " said: " << p.said;
    if (c.said != "while elements are still open") {
      EXPECT_FALSE(p.ok) << c.text;
    }
  }
}

TEST(XmlMapping, TheContextReportShowsTheLineAndTheText) {
  const Parsed p = parse("<m a='1'/>\n<m b='2'/>\n<m c='3' d>");
  EXPECT_FALSE(p.ok);
  EXPECT_NE(p.said.find("Line 3 of the XML mapping:  d>"), std::string::npos) << p.said;
}

TEST(XmlNames, RepairReplacesWhatCannotStandInAName) {
  EXPECT_EQ(xml_repair_name("1st name"), "_st_name");
  EXPECT_EQ(xml_repair_name("&PH&"), "_PH_");
  EXPECT_EQ(xml_repair_name("A.B-C:D_E"), "A.B-C:D_E");
  EXPECT_EQ(xml_repair_name("XMLDATA:D,m"), "XMLDATA:D_m");
}

}  // namespace
}  // namespace kestrune
