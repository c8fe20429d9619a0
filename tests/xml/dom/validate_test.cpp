#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/account_fixture.h"
#include "xml/dom/validate.h"
#include "xml/errors.h"
#include "xml/mapping.h"

namespace kestrune {
namespace {

constexpr const char* schema_text =
    "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
    "<xsd:element name=\"R\"><xsd:complexType><xsd:sequence>"
    "<xsd:element name=\"V\" type=\"xsd:integer\" maxOccurs=\"unbounded\"/>"
    "</xsd:sequence></xsd:complexType></xsd:element></xsd:schema>";

class XmlValidate : public testing::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    directory = xml_file_directory();
    ASSERT_FALSE(directory.empty());
    write("s.xsd", schema_text);
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(directory + "/" + name) << text;
  }
  // What xmllint says of the same document and schema: 0 when it passes.
  int reference(const std::string& document) {
    write("reference.xml", document);
    const std::string command = "xmllint --noout --nonet --schema '" + directory + "/s.xsd' '" + directory +
                                "/reference.xml' > /dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? 0 : -1;
  }
  // The files of &XML& whose names begin with TEMP_.
  int temporary_files() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
      if (entry.path().filename().string().starts_with("TEMP_")) ++count;
    return count;
  }
  std::string directory;
};

TEST_F(XmlValidate, AgreesWithTheReferenceAndLeavesNoTemporaryFile) {
  const std::string documents[] = {"<R><V>1</V><V>2</V></R>", "<R><V>x</V></R>", "<R/>", "<R><W>1</W></R>",
                                   "<R><V>1</V>"};
  for (const std::string& d : documents) {
    xml_set_error(0, "");
    const int status = xml_validate(d, xml_location::text, schema_text, xml_location::text);
    EXPECT_EQ(status, reference(d)) << d;
    if (status != 0) {
      EXPECT_FALSE(xml_last_error().text.empty()) << d;
    }
    EXPECT_EQ(temporary_files(), 0) << d;
  }
}

TEST_F(XmlValidate, FilesAreFoundInTheXmlDirectoryOrAsNamed) {
  write("good.xml", "<R><V>7</V></R>");
  EXPECT_EQ(xml_validate("good.xml", xml_location::file, "s.xsd", xml_location::file), 0)
      << xml_last_error().text;
  EXPECT_EQ(xml_validate(directory + "/good.xml", xml_location::file, schema_text, xml_location::text), 0);
  const struct {
    std::string name;
    int code;
  } missing[] = {{"nothing.xml", 5}, {directory, 7}};
  for (const auto& m : missing) {
    EXPECT_EQ(xml_validate(m.name, xml_location::file, "s.xsd", xml_location::file), -1) << m.name;
    EXPECT_EQ(xml_last_error().code, m.code) << m.name;
  }
}

// Entities are not substituted and nothing is fetched: a bomb and an outside entity fail, in
// bounded time and memory.
TEST_F(XmlValidate, EntitiesAreNeitherExpandedNorFetched) {
  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY a \"1\">";
  std::string previous = "a";
  for (int level = 0; level < 12; ++level) {
    const std::string name = "e" + std::to_string(level);
    bomb += "<!ENTITY " + name + " \"" + std::string(10, '&') + "\">";
    std::string expansion;
    for (int i = 0; i < 10; ++i) expansion += "&" + previous + ";";
    bomb.replace(bomb.rfind(std::string(10, '&')), 10, expansion);
    previous = name;
  }
  bomb += "]><R><V>&" + previous + ";</V></R>";
  EXPECT_EQ(xml_validate(bomb, xml_location::text, schema_text, xml_location::text), -1);
  const std::string outside =
      "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY x SYSTEM \"http://192.0.2.1/x\">]><R><V>&x;</V></R>";
  EXPECT_EQ(xml_validate(outside, xml_location::text, schema_text, xml_location::text), -1);
}

}  // namespace
}  // namespace kestrune
