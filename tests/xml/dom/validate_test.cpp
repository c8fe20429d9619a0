#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "os/fault.h"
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
    const int status = xml_validate(d, XmlLocation::text, schema_text, XmlLocation::text);
    EXPECT_EQ(status, reference(d)) << d;
    if (status != 0) {
      EXPECT_FALSE(xml_last_error().text.empty()) << d;
    }
    EXPECT_EQ(temporary_files(), 0) << d;
  }
}

TEST_F(XmlValidate, FilesAreFoundInTheXmlDirectoryOrAsNamed) {
  write("good.xml", "<R><V>7</V></R>");
  EXPECT_EQ(xml_validate("good.xml", XmlLocation::file, "s.xsd", XmlLocation::file), 0)
      << xml_last_error().text;
  EXPECT_EQ(xml_validate(directory + "/good.xml", XmlLocation::file, schema_text, XmlLocation::text), 0);
  const struct {
    std::string name;
    int code;
  } missing[] = {{"nothing.xml", 5}, {directory, 7}};
  for (const auto& m : missing) {
    EXPECT_EQ(xml_validate(m.name, XmlLocation::file, "s.xsd", XmlLocation::file), -1) << m.name;
    EXPECT_EQ(xml_last_error().code, m.code) << m.name;
  }
}

// A file call that fails anywhere in validating with a schema text, or in writing a document to
// a file, gives -1 with a reason, or a right answer, and leaves no temporary file and nothing
// open; a document file is either whole or reported.
TEST_F(XmlValidate, AFailingFileCallLeavesNoTemporaryFileAndIsReported) {
  const auto open_files = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
  };
  const std::string document = "<R><V>1</V></R>";
  // What the first call opens for the process's life is not held by the call.
  ASSERT_EQ(xml_validate(document, XmlLocation::text, schema_text, XmlLocation::text), 0);
  ASSERT_EQ(xml_write_file(document, "w.xml"), 0);
  const auto files = open_files();
  int left_behind = 0;
  for (int n = 1; n < 200; ++n) {
    xml_set_error(0, "");
    os::reset_file_calls();
    os::arm_fault(n, os::FaultAction::fail, ENOSPC);
    const int valid = xml_validate(document, XmlLocation::text, schema_text, XmlLocation::text);
    const int written = xml_write_file(document, "w.xml");
    const bool reached_the_end = os::file_calls() < n;
    os::disarm_fault();
    if (valid != 0) {
      EXPECT_EQ(valid, -1) << n;
      EXPECT_FALSE(xml_last_error().text.empty()) << n;
    }
    std::string text;
    {
      std::ifstream in(directory + "/w.xml");
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (written == 0) {
      EXPECT_EQ(text, document) << n;
    }
    // Only a failing removal of the schema's file leaves it, since nothing else can remove it.
    if (temporary_files() != 0) {
      ++left_behind;
      for (const auto& entry : std::filesystem::directory_iterator(directory))
        if (entry.path().filename().string().starts_with("TEMP_")) std::filesystem::remove(entry.path());
    }
    EXPECT_EQ(open_files(), files) << n;
    if (reached_the_end) break;
  }
  EXPECT_LE(left_behind, 1);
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
  EXPECT_EQ(xml_validate(bomb, XmlLocation::text, schema_text, XmlLocation::text), -1);
  const std::string outside =
      "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY x SYSTEM \"http://192.0.2.1/x\">]><R><V>&x;</V></R>";
  EXPECT_EQ(xml_validate(outside, XmlLocation::text, schema_text, XmlLocation::text), -1);
}

}  // namespace
}  // namespace kestrune
