#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nls/session/session.h"
#include "xml/characters.h"
#include "xml/library.h"
#include "xml/output/writer.h"

namespace kestrune {
namespace {

// Engine text as the library holds it, and back, under NLS off and on.
TEST(XmlCharacters, EngineTextAndLibraryTextRoundTrip) {
  const struct {
    int nls;
    std::string engine, library, back;
  } cases[] = {
      {0,
       "a\xfd"
       "b\xfe",
       "a\xef\xa3\xbd"
       "b\xef\xa3\xbe",
       "a\xfd"
       "b\xfe"},
      {0, "caf\xe9", "caf\xc3\xa9", "caf\xe9"},
      {0, "\x80", "\xc2\x80", "\x80"},
      {1, "caf\xc3\xa9\x80\xfc", "caf\xc3\xa9\xef\xa3\xb7\xef\xa3\xbc", "caf\xc3\xa9\x80\xfc"},
      // What XML cannot hold comes back as the replacement character.
      {1,
       "a\x01"
       "b\xe9",
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd",
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"},
      {0, "t\tn\n", "t\tn\n", "t\tn\n"},
  };
  const int saved = NLSon;
  for (const auto& c : cases) {
    NLSon = c.nls;
    EXPECT_EQ(xml_library_text(c.engine), c.library) << c.nls << " " << c.engine;
    EXPECT_EQ(xml_engine_text(c.library), c.back) << c.nls << " " << c.engine;
  }
  // With NLS off a character past U+00FF has no byte of its own and keeps its UTF-8 form.
  NLSon = 0;
  EXPECT_EQ(xml_engine_text("\xe2\x82\xac"), "\xe2\x82\xac");
  NLSon = saved;
}

// Every byte value written as XML by the output's escaping and parsed back by the library comes
// back as it was, in an attribute and in an element, under NLS off and on. What XML cannot hold
// (control bytes, and under NLS a byte that begins no character) is left out.
TEST(XmlCharacters, EveryByteSurvivesWritingAndParsing) {
  const int saved = NLSon;
  for (const int nls : {0, 1}) {
    NLSon = nls;
    std::vector<std::string> values;
    for (int b = 0; b < 256; ++b) {
      if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') continue;
      if (b == static_cast<unsigned char>(mark::text)) continue;  // written as a blank
      if (nls && b > 0x80 && b < mark::lowest) continue;
      values.emplace_back("a" + std::string(1, static_cast<char>(b)) + "z");
    }
    if (nls) values.emplace_back("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\x80");
    for (const std::string& value : values) {
      const std::string document = "<r v=\"" + xml_escape_text(value, nullptr, XmlText::attribute) + "\">" +
                                   xml_escape_text(value, nullptr, XmlText::content) + "</r>";
      xmlDocPtr doc = xml_parse_text(document);
      ASSERT_NE(doc, nullptr) << nls << " " << document;
      xmlNodePtr root = xmlDocGetRootElement(doc);
      xmlChar* attribute = xmlGetProp(root, reinterpret_cast<const xmlChar*>("v"));
      xmlChar* content = xmlNodeGetContent(root);
      EXPECT_EQ(xml_engine_text(reinterpret_cast<const char*>(attribute)), value) << nls << " " << document;
      EXPECT_EQ(xml_engine_text(reinterpret_cast<const char*>(content)), value) << nls << " " << document;
      xmlFree(attribute);
      xmlFree(content);
      xmlFreeDoc(doc);
    }
  }
  NLSon = saved;
}

}  // namespace
}  // namespace kestrune
