#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/trace/protocol_log.h"
#include "interp/machine/opcodes.h"
#include "interp/machine/program.h"
#include "support/account_fixture.h"
#include "support/assembler.h"
#include "support/opcode_runner.h"
#include "xml/errors.h"
#include "xml/mapping.h"

namespace kestrune {
namespace {

using test::integer;
using test::text;

constexpr const char* sample = "<a><b>1</b><b x=\"q\">2</b><c>tea</c></a>";

// Runs one XML function: its inputs, then its outputs.
test::OpcodeOutcome call(const std::string& opcode, std::vector<VAR> inputs, int outputs) {
  test::OpcodeCase c;
  c.opcode = opcode;
  c.inputs = std::move(inputs);
  c.outputs = outputs;
  return run_opcode(c);
}

int status_of(const test::OpcodeOutcome& outcome) {
  EXPECT_FALSE(outcome.fatal) << outcome.printed;
  return outcome.outputs.empty() ? -99 : outcome.outputs.back().integer();
}

std::string text_of(const VAR& value) { return std::string(value.string()); }

// What a shell command prints, its last newline cut.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class XmlDom : public testing::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    directory = xml_file_directory();
    ASSERT_FALSE(directory.empty());
  }
  VAR open_text(const std::string& xml) {
    const test::OpcodeOutcome opened = call("xdomopen", {text(xml), integer(1)}, 2);
    EXPECT_EQ(status_of(opened), 0) << xml_last_error().text;
    return opened.outputs[0];
  }
  VAR locate(const VAR& from, const std::string& xpath) {
    const test::OpcodeOutcome found = call("xdomlocate", {from, text(xpath), text("")}, 2);
    EXPECT_EQ(status_of(found), 0) << xpath << ": " << xml_last_error().text;
    return found.outputs[0];
  }
  std::string serialised(const VAR& document) {
    const test::OpcodeOutcome written = call("xdomwrite", {document, text(""), integer(1)}, 1);
    EXPECT_EQ(status_of(written), 0);
    return text_of(written.inputs[1]);
  }
  std::string evaluate(const VAR& from, const std::string& xpath, const std::string& namespaces = "") {
    const test::OpcodeOutcome value = call("xdomevaluate", {from, text(xpath), text(namespaces)}, 2);
    EXPECT_EQ(status_of(value), 0) << xpath;
    return text_of(value.outputs[0]);
  }
  void write(const std::string& name, const std::string& content) {
    std::ofstream(directory + "/" + name) << content;
  }
  std::string directory;
};

TEST_F(XmlDom, EvaluateAgreesWithXmllint) {
  write("t.xml", sample);
  const VAR document = call("xdomopen", {text("t.xml"), integer(0)}, 2).outputs[0];
  ASSERT_EQ(document.type(), VarType::dom_handle);
  const std::string xpaths[] = {
      "count(//b)",   "string(/a/b[2])",   "/a/b[1]/text()", "sum(//b)",    "name(/*)",
      "boolean(//d)", "string(//b[2]/@x)", "sum(//b) div 3", "/a/c/text()", "concat(/a/c, '-', count(/a/*))"};
  for (const std::string& xpath : xpaths)
    EXPECT_EQ(evaluate(document, xpath), run("xmllint --xpath \"" + xpath + "\" '" + directory + "/t.xml'"))
        << xpath;
  // From a located node, relative paths; with a namespace declared for the XPath.
  EXPECT_EQ(evaluate(locate(document, "/a/b[2]"), "@x"), "q");
  const VAR spaced = open_text("<p:r xmlns:p=\"urn:x\"><p:v>7</p:v></p:r>");
  EXPECT_EQ(evaluate(spaced, "string(/q:r/q:v)", "xmlns:q=\"urn:x\""), "7");
  EXPECT_EQ(evaluate(spaced, "string(/q:r/q:v)", "xmlns:q=urn:x"), "7");
  EXPECT_EQ(status_of(call("xdomevaluate", {spaced, text("/q:r"), text("")}, 2)), -1);
  // A namespace is no node a handle can hold.
  EXPECT_EQ(status_of(call("xdomlocate", {spaced, text("/*/namespace::*[1]"), text("")}, 2)), -1);
  // Nor is the text of an entity, which its declaration holds for every reference.
  const VAR entity = open_text("<!DOCTYPE r [<!ENTITY e \"<x>1</x>\">]><r>&e;</r>");
  EXPECT_EQ(status_of(call("xdomlocate", {entity, text("//x"), text("")}, 2)), -1);
}

TEST_F(XmlDom, AStoredHandleIsOneReferenceAndTheLastFreesTheDocument) {
  VAR first = open_text(sample);
  VAR second = first;  // one more reference
  VAR node = locate(first, "/a/c");
  first.release();
  EXPECT_EQ(second.type(), VarType::dom_handle);
  EXPECT_EQ(evaluate(node, "string(.)"), "tea");
  // Releasing a node handle drops only that handle.
  VAR other_node = node;
  EXPECT_EQ(status_of(call("xdomclose", {other_node}, 1)), 0);
  EXPECT_EQ(evaluate(second, "string(/a/c)"), "tea");
  // The last document reference: the document goes, and every node handle reads as unassigned.
  const test::OpcodeOutcome closed = call("xdomclose", {second}, 1);
  EXPECT_EQ(status_of(closed), 0);
  EXPECT_EQ(closed.inputs[0].type(), VarType::unassigned);
  second.release();
  EXPECT_EQ(node.type(), VarType::unassigned);
  EXPECT_EQ(other_node.type(), VarType::unassigned);
  VAR copy = node;
  EXPECT_EQ(copy.type(), VarType::unassigned);
  // A closed handle is not a handle.
  EXPECT_EQ(status_of(call("xdomgetnodetype", {node}, 2)), -2);
}

TEST_F(XmlDom, AnOperandOfTheWrongTypeGivesMinusTwoAndLeavesTheOutputs) {
  const std::vector<std::pair<std::string, std::vector<VAR>>> cases = {
      {"xdomlocate", {text("x"), text("/a"), text("")}},
      {"xdomevaluate", {integer(4), text("/a"), text("")}},
      {"xdomgetnodename", {text("")}},
      {"xdomclone", {text("doc"), integer(1)}},
      {"xdomimportnode", {open_text(sample), text("n"), integer(1)}},
      {"xdomvalidate", {text("<a/>"), integer(2), text("s"), integer(1)}},
      {"readxmldata", {open_text(sample)}},
      {"xmapreadnext", {text("m"), text("")}},
  };
  for (const auto& [opcode, inputs] : cases) {
    const int outputs = opcode == "xdomvalidate" ? 1 : 2;
    const test::OpcodeOutcome outcome = call(opcode, inputs, outputs);
    EXPECT_EQ(status_of(outcome), -2) << opcode;
    EXPECT_EQ(outcome.status_value, -2) << opcode;
    if (outputs == 2) {
      EXPECT_EQ(outcome.outputs[0].type(), VarType::unassigned) << opcode;
    }
  }
}

TEST_F(XmlDom, BuildsADocumentNodeByNode) {
  const test::OpcodeOutcome root = call("xdomcreateroot", {}, 2);
  ASSERT_EQ(status_of(root), 0);
  const VAR document = root.outputs[0];
  const auto make = [&](const std::string& name, const std::string& value, int type) {
    const test::OpcodeOutcome made =
        call("xdomcreatenode", {document, text(name), text(value), integer(type)}, 2);
    EXPECT_EQ(status_of(made), 0) << name << ": " << xml_last_error().text;
    return made.outputs[0];
  };
  const auto place = [&](const std::string& opcode, const VAR& at, const std::string& xpath, const VAR& node,
                         int duplicate = 0) {
    return status_of(call(opcode, {at, text(xpath), text(""), node, integer(duplicate)}, 1));
  };
  const VAR list = make("list", "", 1);
  ASSERT_EQ(place("xdomaddchild", document, "", list), 0);
  // Two text nodes side by side stay two nodes: both handles still work.
  const VAR one = make("", "one ", 3);
  const VAR two = make("", "two", 3);
  const VAR item = make("item", "", 1);
  ASSERT_EQ(place("xdomaddchild", list, "", item), 0);
  ASSERT_EQ(place("xdomaddchild", item, "", one), 0);
  ASSERT_EQ(place("xdomaddchild", item, "", two), 0);
  EXPECT_EQ(evaluate(two, "string(.)"), "two");
  EXPECT_EQ(evaluate(one, "string(.)"), "one ");
  ASSERT_EQ(place("xdomaddchild", item, "", make("n", "1", 2)), 0);
  // A sibling after, one before, a copy of the first item placed last, and a replaced node.
  ASSERT_EQ(place("xdomappend", list, "item", make("after", "a", 1)), 0);
  ASSERT_EQ(place("xdominsert", list, "item", make("before", "", 1)), 0);
  ASSERT_EQ(place("xdomaddchild", list, "", item, 1), 0);
  ASSERT_EQ(place("xdomreplace", list, "before", make("", "first", 8)), 0);
  EXPECT_EQ(
      serialised(document),
      "<?xml version=\"1.0\"?>\n"
      "<list><!--first--><item n=\"1\">one two</item><after>a</after><item n=\"1\">one two</item></list>\n");
  // A node cannot go inside itself; a second root is refused.
  EXPECT_EQ(place("xdomaddchild", item, "", list), -1);
  EXPECT_EQ(place("xdomaddchild", document, "", make("other", "", 1)), -1);
  EXPECT_EQ(evaluate(document, "name(/*)"), "list");
  EXPECT_EQ(status_of(call("xdomcreatenode", {document, text("1bad"), text(""), integer(1)}, 2)), -1);

  // Names, values, types, attributes and the owner.
  const auto get = [&](const std::string& opcode, const VAR& node) {
    const test::OpcodeOutcome got = call(opcode, {node}, 2);
    EXPECT_EQ(status_of(got), 0) << opcode;
    return got.outputs[0];
  };
  EXPECT_EQ(text_of(get("xdomgetnodename", item)), "item");
  EXPECT_EQ(text_of(get("xdomgetnodename", one)), "#text");
  EXPECT_EQ(text_of(get("xdomgetnodename", document)), "#document");
  EXPECT_EQ(get("xdomgetnodetype", item).integer(), 1);
  EXPECT_EQ(get("xdomgetnodetype", one).integer(), 3);
  EXPECT_EQ(get("xdomgetnodetype", document).integer(), 9);
  const test::OpcodeOutcome attribute = call("xdomgetattribute", {item, text("n")}, 2);
  ASSERT_EQ(status_of(attribute), 0);
  EXPECT_EQ(get("xdomgetnodetype", attribute.outputs[0]).integer(), 2);
  EXPECT_EQ(text_of(get("xdomgetnodevalue", attribute.outputs[0])), "1");
  EXPECT_EQ(status_of(call("xdomgetattribute", {item, text("m")}, 2)), -1);
  EXPECT_EQ(get("xdomgetnodetype", get("xdomgetownerdocument", one)).integer(), 9);
  EXPECT_EQ(status_of(call("xdomsetuserdata", {item, text("kept")}, 1)), 0);
  EXPECT_EQ(text_of(get("xdomgetuserdata", item)), "kept");
  EXPECT_EQ(text_of(get("xdomgetuserdata", list)), "");

  // A new value replaces what the element held; the handles of what it held stay sound.
  EXPECT_EQ(status_of(call("xdomsetnodevalue", {item, text("x<y")}, 1)), 0);
  EXPECT_EQ(evaluate(one, "string(.)"), "one ");
  EXPECT_EQ(evaluate(document, "string(/list/item[1])"), "x<y");

  // Removing an attribute and a node hands them back; related nodes by direction.
  const test::OpcodeOutcome removed = call("xdomremove", {list, text("item[1]"), text(""), text("n")}, 2);
  ASSERT_EQ(status_of(removed), 0);
  EXPECT_EQ(text_of(get("xdomgetnodevalue", removed.outputs[0])), "1");
  const test::OpcodeOutcome gone = call("xdomremove", {list, text("after"), text(""), text("")}, 2);
  ASSERT_EQ(status_of(gone), 0);
  EXPECT_EQ(text_of(get("xdomgetnodevalue", gone.outputs[0])), "a");
  EXPECT_EQ(evaluate(document, "count(/list/*)"), "2");
  const auto related = [&](const VAR& from, int direction, int index, int type) {
    const test::OpcodeOutcome found =
        call("xdomlocatenode", {from, integer(direction), integer(index), integer(type)}, 2);
    return status_of(found) == 0 ? text_of(get("xdomgetnodename", found.outputs[0])) : std::string("(none)");
  };
  EXPECT_EQ(related(list, 2, 1, 0), "#comment");
  EXPECT_EQ(related(list, 2, 1, 1), "item");
  EXPECT_EQ(related(list, 2, 3, 0), "item");
  EXPECT_EQ(related(list, 2, 4, 0), "(none)");
  EXPECT_EQ(related(item, 1, 0, 0), "list");
  EXPECT_EQ(related(item, 3, 1, 0), "#comment");
  EXPECT_EQ(related(item, 4, 1, 1), "item");
  EXPECT_EQ(related(locate(document, "/list/item[2]"), 5, 1, 0), "n");

  // Clones: shallow and deep; of a document, a new document.
  const test::OpcodeOutcome shallow = call("xdomclone", {locate(document, "/list/item[2]"), integer(0)}, 2);
  ASSERT_EQ(status_of(shallow), 0);
  EXPECT_EQ(evaluate(shallow.outputs[0], "count(node())"), "0");
  const test::OpcodeOutcome whole = call("xdomclone", {document, integer(1)}, 2);
  ASSERT_EQ(status_of(whole), 0);
  EXPECT_EQ(serialised(whole.outputs[0]), serialised(document));
}

// A value with delimiters, a character past ASCII or one that XML cannot hold is written in a
// well-formed document and reads back: the delimiters as themselves, the rest as the XML
// character it became.
TEST_F(XmlDom, EveryValueIsKeptInAWellFormedDocument) {
  const VAR document = call("xdomcreateroot", {}, 2).outputs[0];
  const VAR list = call("xdomcreatenode", {document, text("list"), text(""), integer(1)}, 2).outputs[0];
  ASSERT_EQ(status_of(call("xdomaddchild", {document, text(""), text(""), list, integer(0)}, 1)), 0);
  const struct {
    std::string value, read_back;
  } cases[] = {
      {"v\xfdm\xfcs\xfet", "v\xfdm\xfcs\xfet"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"c\x01x", "c\xef\xbf\xbdx"},
      {"caf\xe9!", "caf\xef\xbf\xbd!"},
  };
  for (const auto& c : cases) {
    const test::OpcodeOutcome made =
        call("xdomcreatenode", {document, text("e"), text(c.value), integer(1)}, 2);
    ASSERT_EQ(status_of(made), 0) << xml_last_error().text;
    ASSERT_EQ(status_of(call("xdomaddchild", {list, text(""), text(""), made.outputs[0], integer(0)}, 1)), 0);
    EXPECT_EQ(text_of(call("xdomgetnodevalue", {made.outputs[0]}, 2).outputs[0]), c.read_back) << c.value;
  }
  const VAR attribute =
      call("xdomcreatenode", {document, text("a"), text("x\xfdy"), integer(2)}, 2).outputs[0];
  ASSERT_EQ(status_of(call("xdomaddchild", {list, text(""), text(""), attribute, integer(0)}, 1)), 0);
  write("p.xml", serialised(document));
  EXPECT_EQ(run("xmllint --noout '" + directory + "/p.xml' 2>&1"), "");
  const VAR reopened = open_text(serialised(document));
  for (int n = 1; n <= 4; ++n)
    EXPECT_EQ(evaluate(reopened, "string(/list/e[" + std::to_string(n) + "])"), cases[n - 1].read_back) << n;
  EXPECT_EQ(evaluate(reopened, "string(/list/@a)"), "x\xfdy");
  // A value set later, and an XPath that names a delimiter.
  const VAR first = locate(reopened, "/list/e[1]");
  EXPECT_EQ(status_of(call("xdomsetnodevalue", {first, text("p\xfdq")}, 1)), 0);
  EXPECT_EQ(evaluate(reopened, "count(/list/e[. = 'p\xfdq'])"), "1");
}

TEST_F(XmlDom, NodesMoveWithinTheirDocument) {
  const VAR document = open_text("<r><a/><b/><c/></r>");
  const auto move = [&](const std::string& opcode, const std::string& to, const std::string& from) {
    return status_of(call(opcode, {document, text(to), text(""), locate(document, from), integer(0)}, 1));
  };
  const VAR b = locate(document, "/r/b");
  ASSERT_EQ(move("xdomappend", "/r/c", "/r/a"), 0);
  EXPECT_EQ(evaluate(document, "concat(name(/r/*[1]), name(/r/*[2]), name(/r/*[3]))"), "bca");
  ASSERT_EQ(move("xdominsert", "/r/b", "/r/c"), 0);
  EXPECT_EQ(evaluate(document, "concat(name(/r/*[1]), name(/r/*[2]), name(/r/*[3]))"), "cba");
  ASSERT_EQ(move("xdomreplace", "/r/b", "/r/a"), 0);
  EXPECT_EQ(evaluate(document, "concat(name(/r/*[1]), name(/r/*[2]), count(/r/*))"), "ca2");
  // The replaced node lives on, out of the tree, for its handle.
  EXPECT_EQ(evaluate(b, "name(.)"), "b");
  EXPECT_EQ(evaluate(document, "count(//b)"), "0");
  EXPECT_EQ(status_of(call("xdomlocatenode", {b, integer(1), integer(0), integer(0)}, 2)), -1);
}

TEST_F(XmlDom, NodesMoveBetweenDocumentsAsCopies) {
  const VAR from = open_text("<r><v>1</v></r>");
  const VAR into = open_text("<s/>");
  const test::OpcodeOutcome imported = call("xdomimportnode", {into, locate(from, "/r/v"), integer(1)}, 2);
  ASSERT_EQ(status_of(imported), 0);
  ASSERT_EQ(status_of(call("xdomaddchild", {into, text("/s"), text(""), imported.outputs[0], integer(0)}, 1)),
            0);
  // A node of another document given straight to a placing function is copied too.
  ASSERT_EQ(
      status_of(call("xdomappend", {into, text("/s/v"), text(""), locate(from, "/r/v"), integer(0)}, 1)), 0);
  EXPECT_EQ(serialised(into), "<?xml version=\"1.0\"?>\n<s><v>1</v><v>1</v></s>\n");
  EXPECT_EQ(serialised(from), "<?xml version=\"1.0\"?>\n<r><v>1</v></r>\n");
}

TEST_F(XmlDom, FilesAreWrittenAndReadInTheXmlDirectoryUnlessNamedWithASlash) {
  const VAR document = open_text(sample);
  ASSERT_EQ(status_of(call("xdomwrite", {document, text("w.xml"), integer(0)}, 1)), 0);
  EXPECT_TRUE(std::filesystem::exists(directory + "/w.xml"));
  const std::string elsewhere = directory + "/../w2.xml";
  ASSERT_EQ(status_of(call("xdomwrite", {document, text(elsewhere), integer(0)}, 1)), 0);
  EXPECT_TRUE(std::filesystem::exists(elsewhere));
  // A name that &XML& holds is its file; any other name is the path as it stands.
  const test::OpcodeOutcome reopened = call("xdomopen", {text("w.xml"), integer(0)}, 2);
  ASSERT_EQ(status_of(reopened), 0);
  EXPECT_EQ(evaluate(reopened.outputs[0], "string(/a/c)"), "tea");
  ASSERT_EQ(status_of(call("xdomopen", {text(elsewhere), integer(0)}, 2)), 0);
  const struct {
    std::string name;
    int code;
  } failures[] = {{"missing.xml", 5}, {directory, 7}};
  for (const auto& f : failures) {
    EXPECT_EQ(status_of(call("xdomopen", {text(f.name), integer(0)}, 2)), -1) << f.name;
    const test::OpcodeOutcome error = call("xmlgeterror", {}, 3);
    EXPECT_EQ(error.outputs[0].integer(), f.code) << f.name;
  }
  EXPECT_EQ(status_of(call("xdomwrite", {document, text("/nonexistent/dir/x.xml"), integer(0)}, 1)), -1);
  EXPECT_EQ(call("xmlgeterror", {}, 3).outputs[0].integer(), 3);
}

// A document that is not well-formed, an entity bomb and an outside entity fail with the
// library's reason; nothing is fetched.
TEST_F(XmlDom, BadDocumentsFailWithTheReason) {
  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY a \"1\">";
  std::string previous = "a";
  for (int level = 0; level < 12; ++level) {
    const std::string name = "e" + std::to_string(level);
    bomb += "<!ENTITY " + name + " \"";
    for (int i = 0; i < 10; ++i) bomb += "&" + previous + ";";
    bomb += "\">";
    previous = name;
  }
  bomb += "]><R>&" + previous + ";</R>";
  const std::string documents[] = {
      "<a><b></a>", bomb,
      "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY x SYSTEM \"http://192.0.2.1/x\">]><R>&x;</R>"};
  for (const std::string& d : documents) {
    const test::OpcodeOutcome opened = call("xdomopen", {text(d), integer(1)}, 2);
    const int status = status_of(opened);
    if (status == 0) {
      // An outside entity kept as a reference is never loaded: its text stays empty.
      EXPECT_EQ(evaluate(opened.outputs[0], "string(/R)"), "") << d.substr(0, 40);
      continue;
    }
    EXPECT_EQ(status, -1) << d.substr(0, 40);
    const test::OpcodeOutcome error = call("xmlgeterror", {}, 3);
    EXPECT_FALSE(text_of(error.outputs[1]).empty());
  }
  EXPECT_EQ(status_of(call("xdomopen", {text(bomb), integer(1)}, 2)), -1);
  const test::OpcodeOutcome said = call("xmlerror", {}, 2);
  EXPECT_NE(text_of(said.outputs[0]).find("entity"), std::string::npos) << text_of(said.outputs[0]);
}

TEST_F(XmlDom, TransformAgreesWithXsltproc) {
  const std::string sheet =
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:template match=\"/a\"><sum total=\"{sum(b)}\"><xsl:for-each select=\"b\">"
      "<n><xsl:value-of select=\". * 10\"/></n></xsl:for-each></sum></xsl:template></xsl:stylesheet>";
  write("t.xml", sample);
  write("s.xsl", sheet);
  const VAR document = open_text(sample);
  const std::string expected = run("xsltproc '" + directory + "/s.xsl' '" + directory + "/t.xml'") + "\n";
  for (const auto& [given, location] : {std::pair{std::string("s.xsl"), 0}, std::pair{sheet, 1}}) {
    const test::OpcodeOutcome made = call("xdomtransform", {document, text(given), integer(location)}, 2);
    ASSERT_EQ(status_of(made), 0) << xml_last_error().text;
    EXPECT_EQ(serialised(made.outputs[0]), expected);
  }
  // A style sheet may not write files.
  const std::string writer =
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
      "xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">"
      "<xsl:template match=\"/\"><exsl:document href=\"" +
      directory + "/written.txt\" method=\"text\">x</exsl:document><r/></xsl:template></xsl:stylesheet>";
  EXPECT_EQ(status_of(call("xdomtransform", {document, text(writer), integer(1)}, 2)), -1);
  EXPECT_FALSE(std::filesystem::exists(directory + "/written.txt"));
}

TEST_F(XmlDom, ValidatesAHandleAgainstASchemaTextOrFile) {
  const std::string schema =
      "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><xsd:element name=\"a\" "
      "type=\"xsd:integer\"/>"
      "</xsd:schema>";
  write("s.xsd", schema);
  const VAR good = open_text("<a>4</a>");
  const VAR bad = open_text("<a>x</a>");
  EXPECT_EQ(status_of(call("xdomvalidatedom", {good, text(schema), integer(1)}, 1)), 0);
  EXPECT_EQ(status_of(call("xdomvalidatedom", {bad, text("s.xsd"), integer(0)}, 1)), -1);
  EXPECT_EQ(status_of(call("xdomvalidate", {good, integer(2), text("s.xsd"), integer(0)}, 1)), 0);
  EXPECT_EQ(status_of(call("xdomvalidate", {bad, integer(2), text(schema), integer(1)}, 1)), -1);
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    EXPECT_FALSE(entry.path().filename().string().starts_with("TEMP_")) << entry.path();
}

// DIM over an array one of whose elements holds a handle stops; once the element is released
// the array changes its size.
TEST_F(XmlDom, DimOverAnArrayHoldingAHandleStops) {
  static const bool installed = (install_opcode_handlers(), true);
  (void)installed;
  const auto dim_twice = [](bool release_first) {
    test::Assembler code;
    const test::Assembler::Operand array = code.local();
    const test::Assembler::Operand document = code.local();
    const test::Assembler::Operand status = code.local();
    code.emit("xdomcreateroot", {document, status});
    code.emit("dim", {code.integer(2), code.integer(0), array});
    code.emit("element_store", {code.integer(1), code.integer(0), document, array});
    if (release_first) code.emit("element_store", {code.integer(1), code.integer(0), code.text(""), array});
    code.emit("dim", {code.integer(3), code.integer(0), array});
    code.emit("stop", {});
    const ProgramRef program = code.load();
    EXPECT_TRUE(program);
    try {
      Layer layer(LayerKind::verb);
      (void)execute(program, 0, nullptr, {}, true);
    } catch (const FatalUnwind& unwind) {
      return unwind.status;
    }
    return 0;
  };
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(dim_twice(false), msg::xml_array_held.number);
  EXPECT_EQ(dim_twice(true), 0);
  (void)::testing::internal::GetCapturedStdout();
}

TEST_F(XmlDom, CallsAreTracedInTheProtocolLogAtLevelOne) {
  const std::string log = directory + "/trace.log";
  ASSERT_EQ(Z_setupLogging(log, 1, 1), 0);
  const VAR document = open_text(sample);
  const VAR b = locate(document, "/a/b");
  ASSERT_EQ(status_of(call("xdomcreatenode", {b, text("n"), text("v"), integer(1)}, 2)), 0);
  ASSERT_EQ(status_of(call("xdomgetnodename", {b}, 2)), 0);
  ASSERT_EQ(Z_setupLogging(log, 1, 0), 0);
  ASSERT_EQ(status_of(call("xdomgetnodetype", {b}, 2)), 0);
  ASSERT_EQ(Z_setupLogging(log, 0, 0), 0);
  std::ifstream in(log);
  std::stringstream all;
  all << in.rdbuf();
  const std::string lines = all.str();
  for (const char* line :
       {"XDOMOpen: XML document from string, location: 1\n", "XDOMLocate: XML XPath: name=/a/b\n",
        "XDOMCreateNode: XML Node: name=n, value=v, type=1\n", "XDOMGetNodeName\n"})
    EXPECT_NE(lines.find(line), std::string::npos) << line << " in " << lines;
  EXPECT_EQ(lines.find("XDOMGetNodeType"), std::string::npos) << "above the level";
}

}  // namespace
}  // namespace kestrune
