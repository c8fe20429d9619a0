#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/values/at_variables.h"
#include "nls/session/session.h"
#include "os/file.h"
#include "os/files/path_access.h"
#include "os/files/working_directory.h"
#include "query/model/block.h"
#include "xml/output/document.h"
#include "xml/output/writer.h"

namespace kestrune {
namespace {

// A writer into the memory sink, emptied first.
class MemoryWriter : public ::testing::Test {
 protected:
  void SetUp() override { xml_memory() = {true, {}, {}}; }
  void TearDown() override { xml_memory() = {}; }
  static const std::string& text() { return xml_memory().main; }
  XmlTree tree;
};

TEST(XmlEscape, EscapesMarkupAlwaysAndListedBytesAsReferences) {
  const XmlEscapes apostrophe_and_del{'\'', 0x7f};
  const struct {
    std::string value;
    const XmlEscapes* escapes;
    std::string escaped;
  } cases[] = {
      {"a<b & \"c\" >", nullptr, "a&lt;b &amp; &quot;c&quot; &gt;"},
      {"a<b & \"c\"", &apostrophe_and_del, "a&lt;b &amp; &quot;c&quot;"},
      {"it's", nullptr, "it's"},
      {"it's", &apostrophe_and_del, "it&apos;s"},
      {std::string("x\x7fy"), &apostrophe_and_del, "x&#x7f;y"},
      {std::string("one\xfbtwo"), nullptr, "one two"},
      {"", nullptr, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_escape_text(c.value, c.escapes), c.escaped) << c.value;
}

// Each case under NLS off and on: what the value becomes in an attribute and in content.
TEST(XmlEscape, EveryByteLeavesTheDocumentWellFormed) {
  const XmlEscapes listed{0x01, 0xe9};
  const struct {
    int nls;
    std::string value;
    const XmlEscapes* escapes;
    std::string attribute, content;
  } cases[] = {
      // XML has no place for most control characters, not even as a reference.
      {0,
       "a\x01"
       "b\x1b",
       nullptr, "a&#xfffd;b&#xfffd;", "a&#xfffd;b&#xfffd;"},
      {0, "a\x01", &listed, "a&#xfffd;", "a&#xfffd;"},
      // A parser keeps a referenced line end or tab, and turns a plain one in an attribute into a blank.
      {0, "a\tb\nc\rd", nullptr, "a&#x9;b&#xa;c&#xd;d", "a\tb\nc&#xd;d"},
      // The delimiters are the code points that stand for them outside the engine.
      {0, "v\xfdm\xfcs\xfet", nullptr, "v&#xf8fd;m&#xf8fc;s&#xf8fe;t", "v&#xf8fd;m&#xf8fc;s&#xf8fe;t"},
      {1, "v\xfdm\x80", nullptr, "v&#xf8fd;m&#xf8f7;", "v&#xf8fd;m&#xf8f7;"},
      // With NLS off a byte is the character of its code; under NLS text is UTF-8.
      {0, "\xe9t\xe9\x80", nullptr, "&#xe9;t&#xe9;&#x80;", "&#xe9;t&#xe9;&#x80;"},
      {1, "\xc3\xa9t\xe2\x82\xac", nullptr, "\xc3\xa9t\xe2\x82\xac", "\xc3\xa9t\xe2\x82\xac"},
      {1, "\xc3\xa9", &listed, "&#xe9;", "&#xe9;"},
      // Bytes that are no UTF-8 character, or not its shortest form, are the replacement.
      {1, "a\xe9n", nullptr, "a&#xfffd;n", "a&#xfffd;n"},
      {1, "\xc1\x81x\xc3", nullptr, "&#xfffd;x&#xfffd;", "&#xfffd;x&#xfffd;"},
  };
  const int saved = NLSon;
  for (const auto& c : cases) {
    NLSon = c.nls;
    EXPECT_EQ(xml_escape_text(c.value, c.escapes, XmlText::attribute), c.attribute)
        << c.nls << " " << c.value;
    EXPECT_EQ(xml_escape_text(c.value, c.escapes, XmlText::content), c.content) << c.nls << " " << c.value;
  }
  NLSon = saved;
}

TEST_F(MemoryWriter, WritesEmptyValuedAndParentElementsInTheirForms) {
  XmlNode& record = tree.node("R");
  record.indent = 2;
  XmlAttr& key = tree.attr("K");
  key.value = "x<y";
  xml_attr_add(record, key);
  XmlNode& leaf = tree.node("V");
  leaf.indent = 4;
  leaf.value = "1 & 2";
  xml_child_append(record, leaf);
  XmlNode& empty = tree.node("E");
  empty.indent = 4;
  XmlAttr& a = tree.attr("A");
  a.value = "q";
  xml_attr_add(empty, a);
  xml_child_append(record, empty);
  {
    XmlWriter out(0, 0, "");
    out.write_tree(record);
  }
  EXPECT_EQ(text(), "\n  <R K = \"x&lt;y\">\n    <V>1 &amp; 2</V>\n    <E A = \"q\"/>\n  </R>\n");
}

// A hidden element writes no tag text of its own, not even "/>" when it holds nothing.
TEST_F(MemoryWriter, HiddenElementsWriteOnlyWhatTheyHold) {
  XmlNode& record = tree.node("R");
  XmlNode& hidden = tree.node("W");
  hidden.hidden = true;
  XmlNode& value = tree.node("V");
  value.value = "v";
  xml_child_append(hidden, value);
  XmlNode& empty_hidden = tree.node("H");
  empty_hidden.hidden = true;
  xml_child_append(record, hidden);
  xml_child_append(record, empty_hidden);
  {
    XmlWriter out(0, 0, "");
    out.write_tree(record);
  }
  EXPECT_EQ(text(), "\n<R>\n<V>v</V>\n</R>\n");
}

// Open elements are not limited: twenty nested ones close in their own order.
TEST_F(MemoryWriter, DeepTreesCloseEveryElementInOrder) {
  std::vector<XmlNode*> nodes;
  for (int i = 0; i < 20; ++i) {
    nodes.push_back(&tree.node("E" + std::to_string(i)));
    if (i > 0) xml_child_append(*nodes[static_cast<std::size_t>(i - 1)], *nodes.back());
  }
  nodes.back()->value = "x";
  {
    XmlWriter out(0, 0, "");
    out.write_tree(*nodes.front());
  }
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "\n<E" + std::to_string(i) + ">";
  expected += "x</E19>";
  for (int i = 18; i >= 0; --i) expected += "\n</E" + std::to_string(i) + ">";
  expected += "\n";
  EXPECT_EQ(text(), expected);
}

TEST_F(MemoryWriter, DescriptionsGoToTheSecondaryBuffer) {
  XmlWriter out(0, 0, "");
  out.write("<doc>");
  out.set_secondary(true);
  out.write(std::string(5000, 'd'));
  out.set_secondary(false);
  out.write("</doc>");
  EXPECT_EQ(xml_memory().main, "<doc></doc>");
  EXPECT_EQ(xml_memory().secondary, std::string(5000, 'd'));
}

// A full disk fails the output once, with a warning, instead of leaving a cut document.
TEST(XmlWriterFile, AFailedWriteIsReported) {
  const int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  bool flushed = true;
  {
    XmlWriter out(fd, 0, "/dev/full");
    out.write("<ROOT>");
    flushed = out.flush();
    out.write("more");
    EXPECT_TRUE(out.failed());
  }
  const std::string said =
      ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  ::close(fd);
  EXPECT_FALSE(flushed);
  EXPECT_NE(said.find("/dev/full could not be written"), std::string::npos) << said;
}

TEST(XmlWriterFile, AnUnopenableFileIsNamedAndTheTerminalTakesOver) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::string path;
  const int fd = xml_open_output_file("/nonexistent-directory/out", ".xml", path);
  const std::string said =
      ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fd, 0);
  EXPECT_EQ(path, "/nonexistent-directory/out.xml");
  EXPECT_NE(said.find("/nonexistent-directory/out.xml cannot be opened"), std::string::npos) << said;
}

// A comment cannot hold "--": the DTD's comment breaks each one up.
TEST_F(MemoryWriter, TheDtdCommentHoldsNoDoubleHyphen) {
  str_store(STR("LIST F -- x"), ATvar[at::command]);
  XmlShape shape(true);
  shape.mapping.reset(0);
  XmlTree skeleton;
  XmlNode& root = skeleton.node("ROOT");
  shape.root = &root;
  {
    XmlWriter out(0, 0, "");
    xml_write_dtd(shape, out);
  }
  const std::string& dtd = xml_memory().secondary;
  const std::string body = dtd.substr(4, dtd.find("-->") - 4);
  EXPECT_EQ(body.find("--"), std::string::npos) << dtd;
  EXPECT_NE(dtd.find("LIST F - - x"), std::string::npos) << dtd;
  str_store(STR(), ATvar[at::command]);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// The root declares each prefix of the mapping once, the first declaration winning, and every
// URI is escaped.
TEST_F(MemoryWriter, TheRootDeclaresEachPrefixOnceAndEscapesItsUri) {
  XmlShape shape(true);
  shape.mapping.reset(xml_option::schema);
  ASSERT_TRUE(shape.mapping.parse_text(
      "<m file='F' field='A' xmlns:p='urn:a?x&amp;y'/><m file='F' field='B' xmlns:p='urn:other'/>"
      "<m file='F' field='C' xmlns:q='urn:q\"'/>"));
  XmlTree skeleton;
  shape.root = &skeleton.node("ROOT");
  query_block top;
  top.xml_options = xml_option::output | xml_option::schema;
  {
    XmlWriter out(0, 0, "");
    xml_begin_document(shape, out, top);
  }
  EXPECT_EQ(text(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ROOT\n"
            "  xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
            "  xmlns:p=\"urn:a?x&amp;amp;y\"\n  xmlns:q=\"urn:q&quot;\">");
}

// The schema's annotation names the account's directory escaped.
TEST_F(MemoryWriter, TheSchemaAnnotationEscapesTheDirectory) {
  const std::string saved = os::current_directory().value_or(".");
  const std::string directory = ::testing::TempDir() + "/a&b<c";
  (void)os::make_directory(directory);
  ASSERT_TRUE(os::change_directory(directory).ok());
  XmlShape shape(true);
  shape.mapping.reset(xml_option::schema);
  XmlTree skeleton;
  shape.root = &skeleton.node("ROOT");
  {
    XmlWriter out(0, 0, "");
    EXPECT_TRUE(xml_write_schema(shape, out));
  }
  (void)os::change_directory(saved);
  (void)os::remove_directory(directory);
  const std::string& schema = xml_memory().secondary;
  EXPECT_NE(schema.find("a&amp;b&lt;c\n"), std::string::npos) << schema;
}

}  // namespace
}  // namespace kestrune
