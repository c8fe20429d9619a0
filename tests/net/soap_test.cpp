#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "net/http_peer.h"
#include "net/opcode_calls.h"
#include "net/soap.h"
#include "support/opcode_runner.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using namespace test::net_calls;
using test::integer;
using test::text;
using testing::HttpPeer;
using testing::json_text;

VAR soap_request(const std::string& url, const std::string& action = "urn:act") {
  const test::OpcodeOutcome made = call("soapcreaterequest", {text(url), text(action)}, 2);
  EXPECT_EQ(status_of(made), 0);
  return made.outputs[0];
}

std::string envelope_of(const VAR& request) {
  const test::OpcodeOutcome written = call("soaprequestwrite", {request, text(""), integer(1)}, 1);
  EXPECT_EQ(status_of(written), 0);
  return text_of(written.inputs[1]);
}

const std::string soap11_open =
    "<SOAP-ENV:Envelope\n  xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"\n"
    "  xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\"\n  "
    "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\"\n>\n";

class Soap : public ::testing::Test {
 protected:
  void TearDown() override { (void)set_soap_version("1.1"); }
};

TEST_F(Soap, AnEmptyEnvelopeOfEachVersion) {
  VAR request = soap_request("http://h/s");
  EXPECT_EQ(envelope_of(request), soap11_open + "\n\n\n</SOAP-ENV:Envelope>");
  EXPECT_EQ(status_of(call("soapsetdefault", {text("version"), text("1.3")}, 1)), 2);
  EXPECT_EQ(text_of(call("soapgetdefault", {text("VERSION")}, 2).outputs[0]), "1.1");
  ASSERT_EQ(status_of(call("soapsetdefault", {text("VERSION"), text("1.2")}, 1)), 0);
  EXPECT_EQ(envelope_of(request),
            "<env:Envelope\n  xmlns:env=\"http://www.w3.org/2001/12/soap-envelope\"\n"
            "  xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n  "
            "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"\n"
            ">\n\n\n\n</env:Envelope>");
  EXPECT_EQ(status_of(call("soapsetdefault", {text("COLOUR"), text("1.2")}, 1)), 1);
  EXPECT_EQ(status_of(call("soapgetdefault", {text("COLOUR")}, 2)), 1);
}

TEST_F(Soap, HeaderAndBodyLinesAndParameters) {
  VAR request = soap_request("http://h/s");
  ASSERT_EQ(status_of(call("soapsetrequestheader", {request, text(std::string("<h1/>") + fm + "<h2/>")}, 1)),
            0);
  ASSERT_EQ(status_of(call("soapsetparameters",
                           {request, text("my-service"), text("getQuote"),
                            text(std::string("symbol") + vm + "A<B&C" + fm + "empty" + vm + "" + fm + "n" +
                                 vm + "5" + vm + "int" + fm + "x" + vm + "<m:v>1</m:v>" + vm + "m:Thing")},
                           1)),
            0);
  EXPECT_EQ(envelope_of(request),
            soap11_open + "\n<h1/>\n<h2/>\n\n<SOAP-ENV:Body>\n" +
                "  <ns1:getQuote xmlns:ns1=\"urn:my-service\"\n" +
                "   SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n" +
                "    <symbol xsi:type=\"xsd:string\">A&lt;B&amp;C</symbol>\n" +
                "    <n xsi:type=\"xsd:int\">5</n>\n" + "    <x xsi:type=\"m:Thing\"><m:v>1</m:v></x>\n" +
                "</ns1:getQuote>\n</SOAP-ENV:Body>\n\n</SOAP-ENV:Envelope>");
}

TEST_F(Soap, ContentReplacesTheEnvelopeUntilTheBodyIsSetAgain) {
  testing::TempDir dir;
  std::ofstream(dir / "env.xml") << "<whole/>";
  VAR request = soap_request("http://h/s");
  ASSERT_EQ(status_of(call("soapsetrequestcontent", {request, text(dir / "env.xml"), integer(0)}, 1)), 0);
  EXPECT_EQ(envelope_of(request), "<whole/>");
  EXPECT_EQ(status_of(call("soapsetrequestcontent", {request, text(dir / "none.xml"), integer(0)}, 1)), 2);
  EXPECT_EQ(envelope_of(request), "<whole/>") << "a file that cannot be read leaves the content";
  ASSERT_EQ(status_of(call("soapsetrequestcontent", {request, text("<given/>"), integer(1)}, 1)), 0);
  EXPECT_EQ(envelope_of(request), "<given/>");
  ASSERT_EQ(status_of(call("soapsetrequestbody", {request, text("<b/>")}, 1)), 0);
  EXPECT_EQ(envelope_of(request), soap11_open + "\n\n<b/>\n\n</SOAP-ENV:Envelope>");
  // Written to a file.
  ASSERT_EQ(status_of(call("soaprequestwrite", {request, text(dir / "out.xml"), integer(0)}, 1)), 0);
  std::ifstream in(dir / "out.xml");
  std::stringstream written;
  written << in.rdbuf();
  EXPECT_EQ(written.str(), envelope_of(request));
  EXPECT_EQ(status_of(call("soaprequestwrite", {request, text(dir / "no/out.xml"), integer(0)}, 1)), 2);
  EXPECT_EQ(status_of(call("soaprequestwrite", {text("x"), text(""), integer(1)}, 1)), 1);
  EXPECT_EQ(status_of(call("soapsetrequestbody", {integer(3), text("<b/>")}, 1)), 1);
  EXPECT_EQ(status_of(call("soapsetrequestcontent", {request, text(dir.path()), integer(0)}, 1)), 3);
  EXPECT_EQ(status_of(call("soaprequestwrite", {request, text("/dev/full"), integer(0)}, 1)), 3);
}

TEST_F(Soap, ASubmitPostsTheEnvelopeAndAFaultGivesItsFourTexts) {
  const std::string fault =
      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>No "
      "quote</faultstring>"
      "<detail>symbol unknown</detail><faultactor>urn:q</faultactor></SOAP-ENV:Fault></SOAP-ENV:Body>"
      "</SOAP-ENV:Envelope>";
  HttpPeer peer("[{\"raw\": " +
                json_text("HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/xml\r\nContent-Length: " +
                          std::to_string(fault.size()) + "\r\n\r\n" + fault) +
                "}]");
  VAR request = soap_request(peer.url("/quote"), "\"urn:getQuote\"");
  ASSERT_EQ(status_of(call("soapsetrequestbody", {request, text("<q/>")}, 1)), 0);
  const test::OpcodeOutcome sent = call("soapsubmitrequest", {request, integer(5000)}, 4);
  ASSERT_EQ(status_of(sent), 0);
  EXPECT_EQ(text_of(sent.outputs[2]), std::string("500") + vm + "Internal Server Error");
  const std::string posted = peer.request(1);
  EXPECT_EQ(posted.substr(0, posted.find("\r\n")), "POST /quote HTTP/1.0");
  EXPECT_NE(posted.find("\r\nSOAPAction: \"urn:getQuote\"\r\n"), std::string::npos) << posted;
  EXPECT_NE(posted.find("\r\nContent-Type: text/xml; charset=utf-8\r\n"), std::string::npos) << posted;
  EXPECT_TRUE(posted.ends_with("\r\n\r\n" + envelope_of(request))) << posted;
  const test::OpcodeOutcome header = call("soapgetresponseheader", {sent.inputs[0], text("content-type")}, 2);
  EXPECT_EQ(text_of(header.outputs[0]), "text/xml");

  const test::OpcodeOutcome got = call("soapgetfault", {sent.outputs[1]}, 2);
  ASSERT_EQ(status_of(got), 0);
  EXPECT_EQ(text_of(got.outputs[0]),
            std::string("SOAP-ENV:Server") + fm + "No quote" + fm + "symbol unknown" + fm + "urn:q");
  EXPECT_EQ(status_of(call("soapgetfault", {text("<a><b/></a>")}, 2)), 2);
  EXPECT_EQ(status_of(call("soapgetfault", {text("not xml at all <")}, 2)), 1);
  // A reply is outside input: an entity it declares is not expanded, and nothing is fetched.
  const std::string hostile =
      "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<SOAP-ENV:Fault><faultcode>&e;</faultcode></SOAP-ENV:Fault></SOAP-ENV:Envelope>";
  const test::OpcodeOutcome entity = call("soapgetfault", {text(hostile)}, 2);
  EXPECT_EQ(text_of(entity.outputs[0]).find("root:"), std::string::npos);
}

TEST_F(Soap, RequestsAndCopies) {
  EXPECT_EQ(status_of(call("soapcreaterequest", {text("ftp://h/x"), text("a")}, 2)), 1);
  const test::OpcodeOutcome secure =
      call("soapcreatesecurerequest", {text("https://h/x"), text("a"), integer(0)}, 2);
  EXPECT_EQ(status_of(secure), 101);
  EXPECT_EQ(secure.outputs[0].type(), VarType::unassigned);
  EXPECT_EQ(status_of(call("soapsubmitrequest", {text("none"), integer(0)}, 4)), 1);
  std::weak_ptr<VarHandle> held;
  {
    VAR request = soap_request("http://h/s");
    held = request.handle();
    VAR copy = request;
    request.release();
    EXPECT_FALSE(held.expired());
  }
  EXPECT_TRUE(held.expired());
}

}  // namespace
}  // namespace kestrune
