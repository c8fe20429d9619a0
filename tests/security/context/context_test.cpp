#include <gtest/gtest.h>

#include <string>

#include "base/msg.h"
#include "net/socket_status.h"
#include "security/context/context.h"
#include "security/keywords.h"
#include "security/security_support.h"

namespace kestrune {
namespace {

using test::call_security;
using test::integer;
using test::status_of;
using test::text;

constexpr char fm = '\xFE';

// A context made by createSecurityContext, held by the returned variable.
VAR made_context(const std::string& version = "TLSv1") {
  const test::OpcodeOutcome made =
      call_security("createsecuritycontext", {test::unassigned(), text(version)});
  EXPECT_EQ(status_of(made), 0);
  return made.inputs[0];
}

std::string shown(const VAR& context) {
  const test::OpcodeOutcome out = call_security("showsecuritycontext", {context, test::unassigned()});
  EXPECT_EQ(status_of(out), 0);
  return std::string(out.inputs[1].string());
}

TEST(SecurityContext, VersionTextsChooseTheProtocol) {
  const struct {
    const char* version;
    int status;
    int protocol;
  } cases[] = {{"", 0, protocol_sslv3},
               {"sSlV3", 0, protocol_sslv3},
               {"TLSV1", 0, protocol_tlsv1},
               {"sslv2", 0, protocol_sslv2},
               {"SSLv4", 2, 0},
               {"TLSv12", 2, 0}};
  for (const auto& c : cases) {
    const test::OpcodeOutcome out =
        call_security("createsecuritycontext", {text("left alone"), text(c.version)});
    EXPECT_EQ(status_of(out), c.status) << c.version;
    EXPECT_EQ(out.status_value, c.status) << c.version;
    if (c.status != 0) {
      EXPECT_EQ(out.inputs[0].string(), "left alone") << c.version;
      continue;
    }
    Sctx* context = sctx_of(out.inputs[0]);
    ASSERT_NE(context, nullptr) << c.version;
    EXPECT_EQ(context->protocol, c.protocol) << c.version;
    EXPECT_EQ(context->references, 1);
  }
}

TEST(SecurityContext, ANewContextPrintsItsSixItemsAndTheRandomFile) {
  const VAR context = made_context("TLSv1");
  const Sctx* sctx = sctx_of(context);
  const std::string expected = "key=" + sctx->key + fm + "time=" + std::to_string(sctx->time) + fm +
                               "protocol=TLSv1" + fm + "client authenticate=OFF" + fm +
                               "server auth depth=0" + fm + "client auth depth=0" + fm +
                               "random file =NOT SET!" + fm;
  EXPECT_EQ(shown(context), expected);
  EXPECT_EQ(sctx->key, std::to_string(sctx->time) + "-" + std::to_string(::getpid()));
}

TEST(SecurityContext, EveryFunctionRefusesWhatIsNotAContext) {
  const VAR not_contexts[] = {integer(0), text(""), integer(7)};
  for (const VAR& value : not_contexts) {
    EXPECT_EQ(status_of(call_security("showsecuritycontext", {value, test::unassigned()})), 1);
    EXPECT_EQ(
        status_of(call_security("addauthenticationrule", {value, integer(1), text("PeerName"), text("a")})),
        1);
    EXPECT_EQ(status_of(call_security("setciphersuite", {value, text("HIGH")})), 1);
    EXPECT_EQ(status_of(call_security("getciphersuite", {value, test::unassigned()})), 1);
    EXPECT_EQ(status_of(call_security("setclientauthentication", {value, integer(1)})), 1);
    EXPECT_EQ(status_of(call_security("setauthenticationdepth", {value, integer(1), integer(1)})), 1);
  }
}

TEST(SecurityContext, CopiesShareOneCountedContext) {
  VAR first = made_context();
  Sctx* context = sctx_of(first);
  {
    VAR second = first;
    EXPECT_EQ(sctx_of(second), context);
    EXPECT_EQ(context->references, 2);
  }
  EXPECT_EQ(context->references, 1);
}

TEST(SecurityContext, RulesAndTheirPrintedForms) {
  const VAR context = made_context();
  const auto rule = [&](int side, const char* name, const std::string& value) {
    return status_of(
        call_security("addauthenticationrule", {context, integer(side), text(name), text(value)}));
  };
  // A side that had no strength rule gets one at strict even when the value is refused.
  EXPECT_EQ(rule(7, "VerificationStrength", "MAYBE"), 3);
  EXPECT_EQ(rule(2, "verificationstrength", "Generous"), 0);
  EXPECT_EQ(rule(1, "VerificationStrength", ""), 3);
  EXPECT_EQ(rule(1, "Colour", "red"), 2);
  EXPECT_EQ(rule(1, "PeerName", std::string("alpha") + fm + "beta\xFDx"), 0);
  EXPECT_EQ(rule(2, "PeerName", "gamma"), 0);
  EXPECT_EQ(rule(2, "PeerName", ""), 0);
  EXPECT_EQ(rule(1, "CertificatePath", "path:/etc/certs"), 0);
  EXPECT_EQ(rule(2, "CertificatePath", "ENV:CERTS"), 0);
  // PATH: alone is refused and leaves the rule as it was.
  EXPECT_EQ(rule(2, "CertificatePath", "PATH:"), 3);
  EXPECT_EQ(rule(2, "CertificatePath", "ENV:"), 3);
  EXPECT_EQ(rule(2, "CertificatePath", "SOMEWHERE"), 3);
  const std::string printed = shown(context);
  const std::string rules = printed.substr(printed.find("random file =NOT SET!") + 22);
  EXPECT_EQ(rules, std::string("server cert path=PATH:/etc/certs") + fm + "trusted clients=alpha;beta" + fm +
                       "server verify strength=strict" + fm + "client cert path=ENV:CERTS" + fm +
                       "trusted servers" + fm + "client verify strength=generous" + fm);
  EXPECT_EQ(rule(1, "CertificatePath", "Relative"), 0);
  EXPECT_NE(shown(context).find(std::string("server cert path=RELATIVE") + fm), std::string::npos);
}

TEST(SecurityContext, DepthsAuthenticationAndCiphers) {
  const VAR context = made_context();
  const auto depth = [&](int value, int side) {
    return status_of(call_security("setauthenticationdepth", {context, integer(value), integer(side)}));
  };
  EXPECT_EQ(depth(-1, 1), 2);
  EXPECT_EQ(depth(3, 0), 3);
  EXPECT_EQ(depth(4, 1), 0);
  EXPECT_EQ(depth(5, 2), 0);
  // A depth is kept, and saved, in 16 bits: a larger one is refused, not cut to another.
  EXPECT_EQ(depth(32767, 1), 0);
  EXPECT_EQ(depth(32768, 1), 2);
  EXPECT_EQ(depth(70000, 2), 2);
  EXPECT_EQ(depth(4, 1), 0);
  EXPECT_EQ(status_of(call_security("setclientauthentication", {context, integer(1)})), 0);
  EXPECT_EQ(status_of(call_security("setciphersuite", {context, text("")})), 2);
  EXPECT_EQ(status_of(call_security("setciphersuite", {context, text("NO-SUCH-CIPHER")})), 2);
  const test::OpcodeOutcome none = call_security("getciphersuite", {context, text("old")});
  EXPECT_EQ(status_of(none), 0);
  EXPECT_EQ(none.inputs[1].string(), "");
  EXPECT_EQ(status_of(call_security("setciphersuite", {context, text("HIGH:!aNULL")})), 0);
  const test::OpcodeOutcome set = call_security("getciphersuite", {context, test::unassigned()});
  EXPECT_EQ(set.inputs[1].string(), "HIGH:!aNULL");
  const std::string printed = shown(context);
  EXPECT_NE(printed.find(std::string("client authenticate=ON") + fm + "server auth depth=4" + fm +
                         "client auth depth=5" + fm + "cipher strting=HIGH:!aNULL" + fm),
            std::string::npos)
      << printed;
}

TEST(SecurityContext, TheNullValueIsEmptyTextButFatalAsANumber) {
  const VAR context = made_context();
  EXPECT_EQ(status_of(call_security("setciphersuite", {context, test::null_value()})), 2);
  const test::OpcodeOutcome out = call_security("setclientauthentication", {context, test::null_value()});
  ASSERT_TRUE(out.fatal);
  EXPECT_EQ(*out.fatal, msg::value_has_no_text.number);
}

TEST(SecurityContext, TheCallLineIsTraced) {
  test::ProtocolLog log(1);
  const VAR context = made_context();
  call_security("addauthenticationrule", {context, integer(2), text("PeerName"), text("x")});
  EXPECT_EQ(log.count("createSecurityContext ... version=TLSv1\n"), 1) << log.text();
  EXPECT_EQ(log.count("addAuthenticationRule ... rule=PeerName,ruleString=x,serverorclient=2\n"), 1)
      << log.text();
}

TEST(SecurityContext, ResetKeepsTheProtocolKeysRandomFileAndCount) {
  Sctx* context = nullptr;
  ASSERT_EQ(createSctx(context, "TLSv1"), 0);
  context->random_file = "/tmp/seed";
  context->ciphers = "HIGH";
  context->server_depth = 3;
  ASSERT_EQ(addSctxRule(*context, 1, "PeerName", "a"), 0);
  EXPECT_EQ(resetSctx(context), 0);
  EXPECT_EQ(context->protocol, protocol_tlsv1);
  EXPECT_EQ(context->random_file, "/tmp/seed");
  EXPECT_EQ(context->references, 1);
  EXPECT_TRUE(context->key.empty());
  EXPECT_EQ(context->time, 0);
  EXPECT_FALSE(context->ciphers);
  EXPECT_EQ(context->server_depth, 0);
  EXPECT_TRUE(context->server_rules.empty());
  EXPECT_EQ(resetSctx(nullptr), 1);
  EXPECT_EQ(clearSctx(nullptr), 1);
  freeSctx(context);
}

TEST(Keywords, FoldOnlyAsciiLetters) {
  EXPECT_EQ(kw_ncasecmp(STR("tlsv1x", 3), "TLS"), 0);
  EXPECT_EQ(kw_ncasecmp(STR("TLS\0\0", 5), "TLSv1"), -1);
  EXPECT_EQ(kw_ncasecmp("TLSv1x", "TLSv1"), 1);
  EXPECT_LT(kw_ncasecmp("ABC", "ABD"), 0);
  EXPECT_NE(kw_ncasecmp("\xE9", "\xC9"), 0);
  EXPECT_EQ(kw_ncasecmp_len("path:/x", "PATH", 4), 0);
  EXPECT_EQ(kw_ncasecmp_len("pat", "PATH", 4), -1);
  EXPECT_EQ(kw_casecmp("abc", "ABC"), 0);
  EXPECT_EQ(kw_casecmp("abcd", "ABC"), 1);
  EXPECT_EQ(kw_casecmp_n("abcd", "ABCE", 3), 0);
}

TEST(SocketErrorMessage, GivesTheTextOfEverySocketStatusAndAlwaysZero) {
  const struct {
    VAR code;
    std::string text;
  } cases[] = {
      {test::integer(0), "No error"},
      {test::integer(39), std::string(socket_error_text(39))},
      {test::text("16"), std::string(socket_error_text(16))},
      {test::integer(102), "SSL handshake failure."},
      {test::integer(101), "Invalid security context handle."},
      {test::integer(100), "Invalid socket error code."},
      {test::integer(-1), "Invalid socket error code."},
      {test::integer(5000), "Invalid socket error code."},
  };
  EXPECT_NE(socket_error_text(39), "Invalid socket error code.");
  for (const auto& c : cases) {
    const test::OpcodeOutcome out = call_security("getsocketerrormessage", {c.code, test::unassigned()});
    EXPECT_EQ(status_of(out), 0);
    EXPECT_EQ(out.inputs[1].string(), c.text) << c.code.string();
  }
  const test::OpcodeOutcome null =
      call_security("getsocketerrormessage", {test::null_value(), test::unassigned()});
  ASSERT_TRUE(null.fatal);
  EXPECT_EQ(*null.fatal, msg::value_has_no_text.number);
}

}  // namespace
}  // namespace kestrune
