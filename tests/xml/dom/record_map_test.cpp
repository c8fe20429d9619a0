#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "base/process/output.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "support/account_fixture.h"
#include "support/opcode_runner.h"
#include "xml/dom/prepared.h"
#include "xml/errors.h"
#include "xml/mapping.h"

namespace kestrune {
namespace {

using test::integer;
using test::text;

// What the engine prints while it lives, on every channel.
class Printed final : public Output {
 public:
  Printed() { set_output(this); }
  ~Printed() override { set_output(nullptr); }
  Printed(const Printed&) = delete;
  Printed& operator=(const Printed&) = delete;
  void print(int, STR text) override { text_ += text; }
  void end_line(int) override { text_ += '\n'; }
  void flush(int) override {}
  void flush_partial_line(int) override {}
  std::string take() { return std::exchange(text_, {}); }

 private:
  std::string text_;
};

test::OpcodeOutcome call(const std::string& opcode, std::vector<VAR> inputs, int outputs) {
  test::OpcodeCase c;
  c.opcode = opcode;
  c.inputs = std::move(inputs);
  c.outputs = outputs;
  return run_opcode(c);
}

int status_of(const test::OpcodeOutcome& outcome) {
  EXPECT_FALSE(outcome.fatal) << outcome.printed;
  return outcome.outputs.back().integer();
}

// Field, value and subvalue marks written as ^, ] and \.
std::string marks(std::string text) {
  for (char& c : text) c = c == '^' ? '\xFE' : c == ']' ? '\xFD' : c == '\\' ? '\xFC' : c;
  return text;
}

constexpr const char* mapping =
    "<mapping dictionary=\"ORD\"><table name=\"orders\" record=\"/orders/order\" id=\"@no\">"
    "<field path=\"customer\"/>"
    "<field path=\"amount\" item=\"AMOUNT\"/>"
    "<field path=\"line\" value=\"product\" level=\"MV\"/>"
    "<field path=\"line\" value=\"@qty\" level=\"MV\" item=\"QTY\"/>"
    "<field path=\"line\" sub=\"serial\" level=\"MS\"/>"
    "<field path=\"day\" item=\"DAYS\"/>"
    "</table><table name=\"notes\" record=\"/orders/note\"><field path=\".\"/></table></mapping>";

// An account whose file ORD has a dictionary of directory records: AMOUNT in cents (MD2),
// QTY with a decimal (MD1), DAYS multivalued dates.
class XmlRecordMap : public testing::AccountTest {
 protected:
  testing::VocRecords vocabulary() override {
    return {{"ORD",
             "F\xFEORD\xFE"
             "D_ORD"}};
  }
  void SetUp() override {
    AccountTest::SetUp();
    directory = xml_file_directory();
    ASSERT_FALSE(directory.empty());
    std::filesystem::create_directories("D_ORD");
    std::filesystem::create_directories("ORD");
    std::ofstream("D_ORD/AMOUNT") << "D\n2\nMD2\n\n\nS";
    std::ofstream("D_ORD/QTY") << "D\n4\nMD1\n\n\nM";
    std::ofstream("D_ORD/DAYS") << "D\n6\nD4/\n\n\nM";
    std::ofstream(directory + "/m.xml") << mapping;
  }
  std::string directory;
};

TEST_F(XmlRecordMap, RecordsBuiltReadBackUnchanged) {
  const std::string records[] = {
      marks("1^Ann^1250^P1]P2^30]45^s1\\s2]s3^19000]19001"),
      marks("2^Bob & <Co>^7^P9^1^^20000"),
      marks("3"),
      // Delimiters inside a single value, and a letter past ASCII.
      marks("4^Caf\xc3\xa9]x\xfby\\z"),
  };
  const test::OpcodeOutcome created = call("xmapcreate", {text("m.xml"), integer(0)}, 2);
  ASSERT_EQ(status_of(created), 0) << xml_last_error().text;
  const VAR map = created.outputs[0];
  for (const std::string& record : records)
    ASSERT_EQ(status_of(call("xmapappendrec", {map, text("orders"), text(record)}, 1)), 0)
        << xml_last_error().text;
  ASSERT_EQ(status_of(call("xmapappendrec", {map, text("notes"), text(marks("^a note"))}, 1)), 0);
  EXPECT_EQ(status_of(call("xmapappendrec", {map, text("nothing"), text("x")}, 1)), -1);
  const test::OpcodeOutcome info = call("xmapgetinfo", {map}, 2);
  EXPECT_EQ(std::string(info.outputs[0].string()), marks("ORD^orders]notes^0^5"));

  // Location 1: the text, and no handle.
  const test::OpcodeOutcome built = call("xmaptoxmldoc", {map, text(""), integer(1)}, 1);
  ASSERT_EQ(status_of(built), 0);
  const VAR document = built.inputs[1];
  ASSERT_EQ(document.type(), VarType::string);
  const std::string xml(document.string());
  // The output conversions, each value converted apart with its marks kept.
  EXPECT_NE(xml.find("<amount>12.50</amount>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("qty=\"3.0\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("Bob &amp; &lt;Co&gt;"), std::string::npos) << xml;

  const test::OpcodeOutcome opened = call("xmapopen", {document, integer(1), text(mapping), integer(1)}, 2);
  ASSERT_EQ(status_of(opened), 0) << xml_last_error().text;
  for (const std::string& record : records) {
    const test::OpcodeOutcome next = call("xmapreadnext", {opened.outputs[0], text("orders")}, 2);
    ASSERT_EQ(status_of(next), 0) << xml_last_error().text;
    EXPECT_EQ(std::string(next.outputs[0].string()), record);
  }
  EXPECT_EQ(status_of(call("xmapreadnext", {opened.outputs[0], text("")}, 2)), 100);
  const test::OpcodeOutcome note = call("xmapreadnext", {opened.outputs[0], text("notes")}, 2);
  ASSERT_EQ(status_of(note), 0);
  EXPECT_EQ(std::string(note.outputs[0].string()), marks("^a note"));
  // Option 1 goes back to a record; others fail.
  ASSERT_EQ(status_of(call("xmapsetoption", {opened.outputs[0], integer(1), integer(1)}, 1)), 0);
  EXPECT_EQ(std::string(call("xmapreadnext", {opened.outputs[0], text("")}, 2).outputs[0].string()),
            records[1]);
  EXPECT_EQ(status_of(call("xmapsetoption", {opened.outputs[0], integer(7), integer(1)}, 1)), -1);
  // Location 2 hands the document over as a handle; location 0 writes a file of &XML&.
  ASSERT_EQ(status_of(call("xmapappendrec", {map, text(""), text(records[0])}, 1)), 0);
  const test::OpcodeOutcome handle = call("xmaptoxmldoc", {map, text(""), integer(2)}, 1);
  ASSERT_EQ(status_of(handle), 0);
  EXPECT_EQ(handle.inputs[1].type(), VarType::dom_handle);
  ASSERT_EQ(status_of(call("xmapappendrec", {map, text(""), text(records[1])}, 1)), 0);
  ASSERT_EQ(status_of(call("xmaptoxmldoc", {map, text("built.xml"), integer(0)}, 1)), 0);
  EXPECT_TRUE(std::filesystem::exists(directory + "/built.xml"));
}

// The outputs of a call, taken out of it so that it keeps no reference.
std::vector<VAR> take(test::OpcodeOutcome outcome) {
  EXPECT_FALSE(outcome.fatal) << outcome.printed;
  return std::move(outcome.outputs);
}

TEST_F(XmlRecordMap, AMapOfADocumentGoesWithIt) {
  std::vector<VAR> opened =
      take(call("xdomopen",
                {text("<orders><order no=\"5\"><customer>Eve</customer></order></orders>"), integer(1)}, 2));
  ASSERT_EQ(opened[1].integer(), 0);
  VAR document = std::move(opened[0]);
  std::vector<VAR> mapped = take(call("openxmldata", {document, text("m.xml")}, 2));
  ASSERT_EQ(mapped[1].integer(), 0) << xml_last_error().text;
  VAR map = std::move(mapped[0]);
  EXPECT_EQ(map.type(), VarType::xml_map);
  std::vector<VAR> read = take(call("readxmldata", {map}, 2));
  ASSERT_EQ(read[1].integer(), 0);
  EXPECT_EQ(std::string(read[0].string()), marks("5^Eve"));
  EXPECT_EQ(take(call("readxmldata", {map}, 2))[1].integer(), 100);
  // releaseXML lets go of its operand's reference; the document's last reference frees the
  // map too.
  test::OpcodeOutcome released = call("releasexml", {document}, 1);
  EXPECT_EQ(status_of(released), 0);
  EXPECT_EQ(released.inputs[0].type(), VarType::unassigned);
  EXPECT_EQ(map.type(), VarType::xml_map);
  document.release();
  EXPECT_EQ(map.type(), VarType::unassigned);
  EXPECT_EQ(take(call("readxmldata", {map}, 2))[1].integer(), -2);
  // A map closed by itself leaves its document.
  VAR again = take(call("xdomopen", {text("<orders/>"), integer(1)}, 2))[0];
  VAR second = take(call("xmapopen", {again, integer(2), text("m.xml"), integer(0)}, 2))[0];
  ASSERT_EQ(second.type(), VarType::xml_map);
  second.release();
  EXPECT_EQ(again.type(), VarType::dom_handle);
  EXPECT_EQ(take(call("closexmldata", {text("x")}, 1))[0].integer(), -2);
}

// Every cut of a document and of its mapping, and bytes changed in them, gives records or -1 with
// a reason: never a crash, never a status of its own.
TEST_F(XmlRecordMap, DamagedDocumentsAndMappingsFailWithAReason) {
  const std::string document =
      "<orders><order no=\"1\"><customer>Ann</customer><amount>12.50</amount>"
      "<line qty=\"3\"><product>P1</product><serial>s1</serial></line></order><note>n</note></orders>";
  const auto damaged = [](const std::string& text, std::size_t at, int how) {
    std::string d = text;
    if (how == 0) d.resize(at);
    if (how == 1) d[at] = '\xfd';
    if (how == 2) d[at] = '<';
    return d;
  };
  for (int how = 0; how < 3; ++how) {
    for (std::size_t at = 0; at < std::string(mapping).size(); at += 7) {
      for (const bool cut_document : {false, true}) {
        if (cut_document && at >= document.size()) continue;
        const std::string d = cut_document ? damaged(document, at, how) : document;
        const std::string m = cut_document ? std::string(mapping) : damaged(mapping, at, how);
        xml_set_error(0, "");
        const test::OpcodeOutcome opened = call("xmapopen", {text(d), integer(1), text(m), integer(1)}, 2);
        const int status = status_of(opened);
        ASSERT_TRUE(status == 0 || status == -1) << status;
        if (status == -1) {
          EXPECT_FALSE(xml_last_error().text.empty()) << how << " " << at;
          continue;
        }
        for (int n = 0; n < 10; ++n) {
          const int next = status_of(call("xmapreadnext", {opened.outputs[0], text("")}, 2));
          ASSERT_TRUE(next == 0 || next == 100 || next == -1) << next;
          if (next != 0) break;
        }
      }
    }
  }
}

TEST_F(XmlRecordMap, BadMappingsFailWithTheReason) {
  const struct {
    std::string mapping;
    std::string reason;
  } cases[] = {
      {"<map/>", "no mapping element"},
      {"<mapping/>", "no table"},
      {"<mapping><table name=\"t\"/></mapping>", "no record path"},
      {"<mapping><table record=\"/a[\"/></mapping>", "not an XPath"},
      {"<mapping dictionary=\"ORD\"><table record=\"/a\"><field path=\"x\" item=\"NONE\"/></table></mapping>",
       "NONE"},
      {"<mapping><table record=\"/a\"><field path=\"x\" level=\"XX\"/></table></mapping>", "level XX"},
      {"<mapping><table record=\"/a\"><field level=\"MS\" path=\"x\"/></table></mapping>", "no path"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_of(call("xmapopen", {text("<a/>"), integer(1), text(c.mapping), integer(1)}, 2)), -1)
        << c.mapping;
    const test::OpcodeOutcome error = call("xmlerror", {}, 2);
    EXPECT_NE(std::string(error.outputs[0].string()).find(c.reason), std::string::npos)
        << c.mapping << ": " << error.outputs[0].string();
  }
  // Building needs paths of names.
  EXPECT_EQ(
      status_of(call("xmapcreate", {text("<mapping><table record=\"//a\"/></mapping>"), integer(1)}, 2)), -1);
  EXPECT_EQ(
      status_of(call(
          "xmapcreate",
          {text("<mapping><table record=\"/a/b\"><field path=\"x[1]\"/></table></mapping>"), integer(1)}, 2)),
      -1);
}

TEST_F(XmlRecordMap, PreparedDocumentsAreNamedOnce) {
  std::ofstream(directory + "/d.xml") << "<orders><order no=\"1\"/></orders>";
  const struct {
    std::vector<std::string> words;
    int result;
    std::string says;
  } cases[] = {
      {{"PREPARE.XML", "d.xml"}, 1, "takes a document's path and a name"},
      {{"PREPARE.XML", "d.xml", "D"}, 0, "prepared as D"},
      {{"PREPARE.XML", "d.xml", "D"}, 1, "under the name D already"},
      {{"PREPARE.XML", "", "E"}, 1, "needs the path"},
      {{"PREPARE.XML", "missing.xml", "E"}, 1, "missing.xml"},
      {{"PREPARE.XML", "d.xml", std::string(4097, 'n')}, 1, "too long"},
      {{"RELEASE.XML"}, 1, "takes the name of one"},
      {{"RELEASE.XML", "E"}, 1, "No XML document is prepared under the name E"},
  };
  Printed printed;
  for (const auto& c : cases) {
    const int result = c.words[0] == "PREPARE.XML" ? xml_prepare_verb(c.words) : xml_release_verb(c.words);
    const std::string said = printed.take();
    EXPECT_EQ(result, c.result) << c.words.size() << " words: " << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
  }
  // An XMLDATA file of the name reads while the name is released under it.
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, "XMLDATA:D,m.xml", status, 0), 1);
  EXPECT_EQ(xml_release_verb(std::vector<std::string>{"RELEASE.XML", "D"}), 0);
  EXPECT_NE(printed.take().find("D is released"), std::string::npos);
  std::string record;
  ASSERT_TRUE(file.xml_data);
  EXPECT_EQ(file.xml_data->next(record), 0);
  EXPECT_EQ(record, "1");
  EXPECT_EQ(file.xml_data->next(record), 100);
  DBclose(file);
  // The name is gone: the open fails with status -2 after 100016.
  EXPECT_EQ(DBopen(file, "XMLDATA:D,m.xml", status, 0), 0);
  const std::string said = printed.take();
  EXPECT_EQ(status, -2);
  EXPECT_NE(said.find("No XML document is prepared under the name D"), std::string::npos) << said;
}

// An XMLDATA file reads a record by its id as the scan gives it, the first of an id counting,
// and a read leaves the scan where it was; the file takes no writes.
TEST_F(XmlRecordMap, XmlDataRecordsReadById) {
  std::ofstream(directory + "/ids.xml")
      << "<orders>"
         "<order no=\"1\"><customer>Ann</customer><amount>1.50</amount></order>"
         "<order no=\"2\"><customer>Bob</customer>"
         "<line qty=\"3\"><product>P1</product><serial>s1</serial></line>"
         "<line qty=\"4\"><product>P2</product><serial>s2</serial></line></order>"
         "<order no=\"1\"><customer>Second Ann</customer></order>"
         "<order no=\"3\"/>"
         "</orders>";
  Printed printed;
  ASSERT_EQ(xml_prepare_verb(std::vector<std::string>{"PREPARE.XML", "ids.xml", "IDS"}), 0) << printed.take();
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, "XMLDATA:IDS,m.xml", status, 0), 1) << printed.take();
  std::string scanned;
  ASSERT_EQ(file.xml_data->next(scanned), 0);
  EXPECT_EQ(scanned, marks("1^Ann^150"));
  const struct {
    const char* id;
    int status;
    std::string record;
  } cases[] = {
      {"2", read_status::found, marks("Bob^^P1]P2^30]40^s1]s2")},
      {"1", read_status::found, marks("Ann^150")},
      {"3", read_status::found, ""},
      {"4", read_status::not_found, ""},
      {"", read_status::not_found, ""},
  };
  for (const auto& c : cases) {
    const std::string record = DBread(file, c.id, status);
    EXPECT_EQ(status, c.status) << c.id;
    EXPECT_EQ(record, c.record) << c.id;
  }
  ASSERT_EQ(file.xml_data->next(scanned), 0);
  EXPECT_EQ(scanned, marks("2^Bob^^P1]P2^30]40^s1]s2"));
  EXPECT_NE(DBwrite(file, "5", "x", 0, status), WriteResult::written);
  EXPECT_NE(DBdelete(file, "1", 0), WriteResult::written);
  EXPECT_EQ(DBread(file, "1", status), marks("Ann^150"));
  printed.take();
  DBclose(file);
  EXPECT_EQ(xml_release_verb(std::vector<std::string>{"RELEASE.XML", "IDS"}), 0);
}

}  // namespace
}  // namespace kestrune
