#include <gtest/gtest.h>

#include "base/messages/layer.h"
#include "command/accounts/vocabulary.h"
#include "support/account_fixture.h"
#include "xml/errors.h"
#include "xml/output/execute.h"

namespace kestrune {
namespace {

std::string sentence_for(const std::string& command, const std::string& options) {
  bool schema_only = false;
  return xml_execute_sentence(command, options, schema_only).value_or("(refused)");
}

TEST(XmlExecuteSentence, AddsItsKeywordsOutsideQuotedLiterals) {
  const struct {
    std::string command, options, sentence;
  } cases[] = {
      {"LIST F A", "", "LIST F A TOXML WITHSCHEMA"},
      {"LIST F A TOXML", "withdtd", "LIST F A TOXML WITHDTD"},
      {"SELECT A FROM F;", "", "SELECT A FROM F  TOXML WITHSCHEMA;"},
      {"select a from f;", "schemaonly", "select a from f  TOXML SCHEMAONLY;"},
      // Keywords and ";" inside literals are the literal's own.
      {"LIST F WITH A = \"SELECT\"", "", "LIST F WITH A = \"SELECT\" TOXML WITHSCHEMA"},
      {"LIST F WITH A = 'TOXML'", "", "LIST F WITH A = 'TOXML' TOXML WITHSCHEMA"},
      {"SELECT A FROM F WHERE A = 'a;b';", "", "SELECT A FROM F WHERE A = 'a;b'  TOXML WITHSCHEMA;"},
      {"LIST F SELECTED", "", "LIST F SELECTED TOXML WITHSCHEMA"},
      // The options: by field marks, or blanks; name=value, a value mark, or a bare name.
      {"LIST F", "ELEMENTS\xfewithdtd", "LIST F TOXML ELEMENTS WITHDTD"},
      {"LIST F", "elements xmlmapping=m", "LIST F TOXML ELEMENTS XMLMAPPING \"m\" WITHSCHEMA"},
      {"LIST F", "xmlmapping\xfdm", "LIST F TOXML XMLMAPPING \"m\" WITHSCHEMA"},
      // A mapping name is one quoted literal, whatever it holds.
      {"SELECT A FROM F;",
       "xmlmapping=a' OR 'b\xfe"
       "elements",
       "SELECT A FROM F  TOXML XMLMAPPING 'a'' OR ''b' ELEMENTS WITHSCHEMA;"},
      {"LIST F", "xmlmapping=a\" WITH B\xfe", "LIST F TOXML XMLMAPPING 'a\" WITH B' WITHSCHEMA"},
      {"LIST F", "xmlmapping=a\"'\\b", "(refused)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sentence_for(c.command, c.options), c.sentence) << c.command << " / " << c.options;
}

class XmlExecute : public testing::AccountTest {
 protected:
  // The shipped vocabulary, with the VOC's own dictionary for its fields.
  testing::VocRecords vocabulary() override {
    testing::VocRecords records;
    for (const VocabularyRecord& r : vocabulary_flavours()[0].records)
      if (!r.record.starts_with("F") && !r.record.starts_with("Q"))
        records.emplace_back(std::string(r.id), std::string(r.record));
    records.emplace_back("T", testing::voc({"F", "T", "D_T"}));
    return records;
  }
  void SetUp() override {
    AccountTest::SetUp();
    ASSERT_TRUE(testing::make_records_file("T", {{"1", testing::voc({"a", "x]y"})}, {"2", "b"}}));
    ASSERT_TRUE(testing::make_records_file("D_T", {{"@ID", testing::voc({"D", "0", "", "T", "10L", "S"})},
                                                   {"A", testing::voc({"D", "1", "", "A", "10L", "S"})},
                                                   {"B", testing::voc({"D", "2", "", "B", "10L", "M"})}}));
  }
  xml_execute_result run(const std::string& command, const std::string& options) {
    xml_execute_result result;
    (void)run_in_layer(LayerKind::command_language, [&] { result = xml_execute(command, options); });
    return result;
  }
  std::string said;
};

TEST_F(XmlExecute, ReturnsTheDocumentAndItsSchema) {
  const xml_execute_result r = run("LIST T A B", "");
  EXPECT_EQ(r.status, 0) << said << xml_last_error().text;
  EXPECT_EQ(r.document.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ROOT", 0), 0u) << r.document;
  EXPECT_NE(r.document.find("<T _ID = \"2\" A = \"b\">"), std::string::npos) << r.document;
  EXPECT_NE(r.description.find("<xsd:element ref=\"T\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>"),
            std::string::npos)
      << r.description;
  EXPECT_EQ(said, "");
}

TEST_F(XmlExecute, SqlAndTheDtdInTheSecondText) {
  const xml_execute_result r = run("SELECT A FROM T;", "withdtd root=R");
  EXPECT_EQ(r.status, 0) << said << xml_last_error().text;
  // With a DTD in memory the document has no declaration of its own.
  EXPECT_EQ(r.document, "\n<R>\n  <T A = \"a\"/>\n  <T A = \"b\"/></R>\n");
  EXPECT_NE(r.description.find("<!-- DTD for account:"), std::string::npos) << r.description;
}

TEST_F(XmlExecute, AFailingQueryGivesItsMessagesAsError4002) {
  xml_set_error(0, "");
  const xml_execute_result r = run("LIST NO.SUCH.FILE F1", "");
  EXPECT_EQ(r.status, -1) << said;
  EXPECT_EQ(xml_last_error().code, xml_error_code::query_failed);
  EXPECT_NE(xml_last_error().text.find("NO.SUCH.FILE"), std::string::npos) << xml_last_error().text;
}

TEST_F(XmlExecute, NamesThatClashAreTheLibrarysErrors) {
  xml_set_error(0, "");
  const xml_execute_result r = run("LIST T A A", "schema=inline");
  EXPECT_EQ(r.status, -1) << said;
  EXPECT_EQ(xml_last_error().code, xml_error_code::duplicate_attribute);
  EXPECT_EQ(xml_last_error().text, "T A");
}

}  // namespace
}  // namespace kestrune
