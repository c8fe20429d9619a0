#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/capture.h"
#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "command/accounts/vocabulary.h"
#include "command/dispatch.h"
#include "file/descriptor.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "os/fault.h"
#include "record/files/open_by_name.h"
#include "support/account_fixture.h"
#include "xml/errors.h"
#include "xml/mapping.h"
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
    ASSERT_TRUE(testing::make_records_file("T", {{"1", testing::voc({"a", "x]y",
                                                                     "c1\xfd"
                                                                     "c2",
                                                                     "e1\xfd"
                                                                     "e2\xfc"
                                                                     "e3"})},
                                                 {"2", "b"}}));
    ASSERT_TRUE(
        testing::make_records_file("D_T", {{"@ID", testing::voc({"D", "0", "", "T", "10L", "S"})},
                                           {"A", testing::voc({"D", "1", "", "A", "10L", "S"})},
                                           {"B", testing::voc({"D", "2", "", "B", "10L", "M"})},
                                           {"C", testing::voc({"D", "3", "", "C", "10L", "M", "AS"})},
                                           {"E", testing::voc({"D", "4", "", "E", "10L", "M", "AS"})}}));
  }
  XmlExecuteResult run(const std::string& command, const std::string& options) {
    XmlExecuteResult result;
    (void)run_in_layer(LayerKind::command_language, [&] { result = xml_execute(command, options); });
    return result;
  }
  // What xmllint says of the document.
  bool well_formed(const std::string& document) {
    const std::string path = (dir_ / "checked.xml");
    std::ofstream(path, std::ios::binary) << document;
    return std::system(("xmllint --noout --nonet '" + path + "' 2>&1").c_str()) == 0;
  }
  std::string said;
};

TEST_F(XmlExecute, ReturnsTheDocumentAndItsSchema) {
  const XmlExecuteResult r = run("LIST T A B", "");
  EXPECT_EQ(r.status, 0) << said << xml_last_error().text;
  EXPECT_EQ(r.document.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ROOT", 0), 0u) << r.document;
  EXPECT_NE(r.document.find("<T _ID = \"2\" A = \"b\">"), std::string::npos) << r.document;
  EXPECT_NE(r.description.find("<xsd:element ref=\"T\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>"),
            std::string::npos)
      << r.description;
  EXPECT_EQ(said, "");
}

TEST_F(XmlExecute, SqlAndTheDtdInTheSecondText) {
  const XmlExecuteResult r = run("SELECT A FROM T;", "withdtd root=R");
  EXPECT_EQ(r.status, 0) << said << xml_last_error().text;
  // With a DTD in memory the document has no declaration of its own.
  EXPECT_EQ(r.document, "\n<R>\n  <T A = \"a\"/>\n  <T A = \"b\"/></R>\n");
  EXPECT_NE(r.description.find("<!-- DTD for account:"), std::string::npos) << r.description;
}

// Whatever a value holds, the document is well-formed XML: control characters, marks inside a
// single value, bytes past ASCII with NLS off.
TEST_F(XmlExecute, EveryValueGivesAWellFormedDocument) {
  // Names that are no XML names: a leading digit, a dollar sign, a letter past ASCII.
  put_voc("W", testing::voc({"F", "W", "D_W"}));
  ASSERT_TRUE(testing::make_records_file(
      "D_W", {{"@ID", testing::voc({"D", "0", "", "W", "10L", "S"})},
              {"A", testing::voc({"D", "1", "", "A", "10L", "S"})},
              {"B", testing::voc({"D", "2", "", "B", "10L", "M"})},
              {"1X", testing::voc({"D", "1", "", "1X", "10L", "S"})},
              {"X$Y", testing::voc({"D", "2", "", "X$Y", "10L", "M"})},
              {"C\xc3\xa9", testing::voc({"D", "1", "", "C\xc3\xa9", "10L", "S"})}}));
  ASSERT_TRUE(testing::make_records_file(
      "W", {{"c", testing::voc({std::string("c\x01x\x1by\tz\x7f"), "m\x02"})},
            {"m", testing::voc({std::string("v\xfdm\xfcs\xfbt"), "w"})},
            {"l", testing::voc({std::string("lat\xe9n \xff"), std::string("\x80")})},
            {"k\x03<&\"'", testing::voc({"k", "k"})}}));
  for (const char* options : {"", "elements", "withdtd", "xmlns:a<b=urn:x targetnamespace=urn:y\"z"}) {
    const XmlExecuteResult r = run("LIST W A B 1X X$Y C\xc3\xa9", options);
    ASSERT_EQ(r.status, 0) << said << xml_last_error().text;
    EXPECT_TRUE(well_formed(r.document)) << options << ":\n" << r.document;
    if (!std::string(options).starts_with("withdtd")) {
      EXPECT_TRUE(well_formed(r.description)) << options << ":\n" << r.description;
    }
  }
}

// A file call that fails anywhere in writing a document and its DTD to files leaves no open
// file and no other file, and a document cut short is never passed over in silence.
TEST_F(XmlExecute, AFailingFileCallIsToldAndLeavesNothingOpen) {
  const auto text_of = [](const std::filesystem::path& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
  };
  const auto open_files = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
  };
  const auto run_sentence = [this] {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    std::string sentence = "LIST T A B TOXML WITHDTD TO \"f\"";
    (void)run_in_layer(LayerKind::command_language, [&] { clexec(sentence, ClexecMode::sentence); });
    std::fflush(stdout);
    const std::string err = ::testing::internal::GetCapturedStderr();
    return ::testing::internal::GetCapturedStdout() + err;
  };
  (void)run_sentence();
  const std::filesystem::path directory = xml_file_directory();
  ASSERT_FALSE(directory.empty());
  const std::string document = text_of(directory / "f.xml"), dtd = text_of(directory / "f.dtd");
  ASSERT_NE(document.find("</ROOT>"), std::string::npos) << document;
  const auto files = open_files();
  bool reached_the_end = false;
  for (int n = 1; n < 400 && !reached_the_end; ++n) {
    for (const std::filesystem::path& made : {directory / "f.xml", directory / "f.dtd"})
      std::filesystem::remove(made);
    os::reset_file_calls();
    os::arm_fault(n, os::FaultAction::fail, ENOSPC);
    const std::string printed = run_sentence();
    reached_the_end = os::file_calls() < n;
    os::disarm_fault();
    EXPECT_EQ(open_files(), files) << "call " << n;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      const std::string name = entry.path().filename();
      EXPECT_TRUE(name == "f.xml" || name == "f.dtd") << "call " << n << ": " << name;
    }
    const bool whole = text_of(directory / "f.xml") == document && text_of(directory / "f.dtd") == dtd;
    if (!whole) {
      EXPECT_NE(printed, "") << "call " << n;
    }
  }
  EXPECT_TRUE(reached_the_end);
}

// An account without the file of XML documents has it made by the file-creation program; one
// that cannot be started ends the work with a fatal error, and the terminal is back in the
// engine's mode all the same (else the next line is read raw), and the VOC read for it closed.
TEST_F(XmlExecute, AFileCreationThatCannotStartLeavesTheTerminalInTheEnginesMode) {
  {
    FDESC voc, none;
    ASSERT_EQ(DBopenvoc(voc, none), 1);
    (void)DBdelete(voc, "&XML&", 0);
    DBclose(voc);
  }
  struct FailingStart : testing::TestProcess {
    void terminal_to_os() override { engine_mode = false; }
    void terminal_to_engine() override { engine_mode = true; }
    int run_program(const std::string&, const std::vector<std::string>&) override { throw FatalUnwind{1}; }
    bool engine_mode = true;
  } process;
  const auto open_files = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
  };
  const auto files = open_files();
  EXPECT_THROW((void)xml_file_directory(), FatalUnwind);
  EXPECT_TRUE(process.engine_mode);
  EXPECT_EQ(open_files(), files);
}

// The schema of every style, with the options that shape it, is a schema that xmllint takes,
// and the document passes it.
TEST_F(XmlExecute, TheDocumentPassesItsSchemaInEveryStyle) {
  const std::filesystem::path d = dir_ / "d.xml", x = dir_ / "s.xsd";
  // E as a subvalued column.
  std::ofstream(std::filesystem::path(xml_file_directory()) / "ms")
      << "<mapping file=\"T\" field=\"E\" type=\"MS\"/>";
  for (const char* style : {"inline", "ref", "type"}) {
    for (const char* options :
         {"", "elements", "hidemv", "collapsemv", "elements hidemv", "elements collapsemv", "xmlmapping=ms",
          "xmlmapping=ms elements", "xmlmapping=ms hidems", "xmlmapping=ms elements hidems",
          "xmlmapping=ms elements collapsems", "xmlmapping=ms elements hidemv hidems",
          "targetnamespace=urn:t", "elements targetnamespace=urn:t", "record=REC root=TOP",
          "xmlns:p=urn:p targetnamespace=urn:p"}) {
      const std::string all = std::string("schema=") + style + " " + options;
      const XmlExecuteResult r = run("LIST T A B C E", all);
      ASSERT_EQ(r.status, 0) << all << ": " << said << xml_last_error().text;
      std::ofstream(d, std::ios::binary) << r.document;
      std::ofstream(x, std::ios::binary) << r.description;
      const std::string command =
          "xmllint --noout --nonet --schema '" + x.string() + "' '" + d.string() + "' 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0) << all << "\n" << r.document << "\n" << r.description;
    }
  }
  // And the DTD, with the options that shape it.
  for (const char* options :
       {"", "elements", "hidemv", "collapsemv", "elements hidemv", "elements collapsemv",
        "xmlmapping=ms elements", "xmlmapping=ms elements hidems", "xmlmapping=ms elements collapsems",
        "xmlmapping=ms elements hidemv hidems"}) {
    const XmlExecuteResult r = run("LIST T A B C E", std::string("withdtd ") + options);
    ASSERT_EQ(r.status, 0) << options << ": " << said << xml_last_error().text;
    std::ofstream(d, std::ios::binary) << r.document;
    std::ofstream(x, std::ios::binary) << r.description;
    const std::string command =
        "xmllint --noout --nonet --dtdvalid '" + x.string() + "' '" + d.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << options << "\n" << r.document << "\n" << r.description;
  }
}

// A multivalued column has one wrapper for each value, subvalue marks and all; the subvalues
// of a subvalued one stand apart.
TEST_F(XmlExecute, AMultivaluedColumnHasOneWrapperForEachValue) {
  const XmlExecuteResult r = run("LIST T C E WITH @ID = \"1\"", "elements");
  ASSERT_EQ(r.status, 0) << said << xml_last_error().text;
  EXPECT_NE(r.document.find("<AS-MV>\n      <C>c1</C>\n      <E>e1</E>\n    </AS-MV>\n"
                            "    <AS-MV>\n      <C>c2</C>\n      <E>e2&#xf8fc;e3</E>\n    </AS-MV>\n  </T>"),
            std::string::npos)
      << r.document;
  // A record exploded down to the subvalues shows each subvalue once, in its own record.
  const XmlExecuteResult exploded = run("LIST T BY.EXP E E WITH @ID = \"1\"", "elements");
  ASSERT_EQ(exploded.status, 0) << said << xml_last_error().text;
  for (const char* e : {"<E>e1</E>", "<E>e2</E>", "<E>e3</E>"}) {
    const std::size_t at = exploded.document.find(e);
    EXPECT_NE(at, std::string::npos) << e << "\n" << exploded.document;
    EXPECT_EQ(exploded.document.find(e, at + 1), std::string::npos) << e << "\n" << exploded.document;
  }
}

TEST_F(XmlExecute, AFailingQueryGivesItsMessagesAsError4002) {
  xml_set_error(0, "");
  const XmlExecuteResult r = run("LIST NO.SUCH.FILE F1", "");
  EXPECT_EQ(r.status, -1) << said;
  EXPECT_EQ(xml_last_error().code, xml_error_code::query_failed);
  EXPECT_NE(xml_last_error().text.find("NO.SUCH.FILE"), std::string::npos) << xml_last_error().text;
}

TEST_F(XmlExecute, NamesThatClashAreTheLibrarysErrors) {
  xml_set_error(0, "");
  const XmlExecuteResult r = run("LIST T A A", "schema=inline");
  EXPECT_EQ(r.status, -1) << said;
  EXPECT_EQ(xml_last_error().code, xml_error_code::duplicate_attribute);
  EXPECT_EQ(xml_last_error().text, "T A");
}

}  // namespace
}  // namespace kestrune
