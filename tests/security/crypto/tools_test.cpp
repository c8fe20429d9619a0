#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "os/fault.h"
#include "security/context/context.h"
#include "security/crypto/random_file.h"
#include "security/crypto/tools.h"
#include "security/security_support.h"

namespace kestrune {
namespace {

using test::call_security;
using test::file_text;
using test::integer;
using test::run;
using test::status_of;
using test::text;

constexpr char fm = '\xFE';

// A home whose bin holds the system's openssl program, current directory of its own, and a key
// and request made by the openssl program (the key as encrypted PKCS#8, pass phrase "pw").
class CertificateTools : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home / "bin");
    std::filesystem::create_symlink("/usr/bin/openssl", home / "bin/openssl");
    saved_home = std::getenv("ZEHOME") ? std::getenv("ZEHOME") : "";
    ::setenv("ZEHOME", home.c_str(), 1);
    for (const std::string name : {"ca", "end"}) {
      ASSERT_EQ(run("openssl genrsa -out " + name + ".pem 2048").status, 0);
      ASSERT_EQ(
          run("openssl pkcs8 -topk8 -v2 des3 -in " + name + ".pem -out " + name + ".p8 -passout pass:pw")
              .status,
          0);
      ASSERT_EQ(
          run("openssl req -new -key " + name + ".pem -subj /CN=" + name + " -out " + name + ".csr").status,
          0);
    }
  }
  void TearDown() override {
    ::setenv("ZEHOME", saved_home.c_str(), 1);
    std::filesystem::remove_all(home);
  }
  // No temporary file of the tools is left behind.
  void expect_no_leftovers() {
    const std::string pid = std::to_string(::getpid());
    for (const std::string& name :
         std::vector<std::string>{"tempMYCERT" + pid, "z9_" + pid + ".cnf", "end.p8.der.tmp", "z9rnd"})
      EXPECT_FALSE(std::filesystem::exists(name)) << name;
  }
  int create(int act, const std::string& request, const std::string& key, const std::string& phrase,
             const std::string& ca, int days, const std::string& extensions, const std::string& out) {
    return status_of(
        call_security("createcertificate", {integer(act), text(request), text(key), text(phrase), text(ca),
                                            integer(days), text(extensions), text(out)}));
  }

  test::WorkDirectory here{"tools"};
  std::filesystem::path home = here.path() / "home";
  std::string saved_home;
};

TEST_F(CertificateTools, CertificatesSignedHerePassTheOpensslProgramsVerification) {
  ASSERT_EQ(create(1, "ca.csr", "ca.p8", "pw", "", 30, "", "ca.crt"), 0);
  const std::string extensions =
      std::string("keyUsage=digitalSignature") + fm + "  extendedKeyUsage \t=serverAuth";
  ASSERT_EQ(create(3, "end.csr", "ca.p8", "pw", "ca.crt", 0, extensions, "end.crt"), 0);
  const test::ShellRun verified = run("openssl verify -CAfile ca.crt end.crt");
  EXPECT_EQ(verified.status, 0) << verified.out;
  const test::ShellRun printed = run("openssl x509 -in end.crt -noout -text");
  EXPECT_NE(printed.out.find("Digital Signature"), std::string::npos);
  EXPECT_EQ(printed.out.find("Key Encipherment"), std::string::npos);  // the default was replaced
  EXPECT_NE(printed.out.find("CA:FALSE"), std::string::npos);
  EXPECT_NE(printed.out.find("sha256WithRSAEncryption"), std::string::npos);
  // A DER key is signed with through a PEM copy that is then removed. The copy has a name of
  // its own: a file the user keeps under the key's name with ".tmp" is neither read nor replaced.
  ASSERT_EQ(
      run("openssl pkcs8 -topk8 -v2 des3 -outform DER -in end.pem -out end.p8.der -passout pass:pw").status,
      0);
  const auto entries = [] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  test::write_file("end.p8.der.tmp", "the user's own");
  const std::vector<std::string> before = entries();
  EXPECT_EQ(create(1, "end.csr", "end.p8.der", "pw", "", 1, "", "self.crt"), 0);
  EXPECT_EQ(file_text("end.p8.der.tmp"), "the user's own");
  std::vector<std::string> after = entries();
  std::erase(after, "self.crt");
  EXPECT_EQ(after, before);
  std::filesystem::remove("end.p8.der.tmp");
  // The pass phrase never reached this process's environment.
  EXPECT_EQ(std::getenv(("Z9CRCPS" + std::to_string(::getpid())).c_str()), nullptr);
  expect_no_leftovers();
}

TEST_F(CertificateTools, TheExtensionLinesOfAnEndCertificate) {
  EXPECT_EQ(writeCertExtensions(3, ""),
            "basicConstraints=CA:false\nsubjectAltName=email:copy\nsubjectKeyIdentifier=hash\n"
            "authorityKeyIdentifier=keyid,issuer:always\nkeyUsage=nonRepudiation,digitalSignature,"
            "keyEncipherment\n");
  EXPECT_EQ(writeCertExtensions(2, "").value().substr(0, 26), "basicConstraints=CA:true\ns");
  // A line end would add directives; a variable would expand to the pass phrase.
  EXPECT_FALSE(writeCertExtensions(3, "keyUsage=digitalSignature\nbasicConstraints=CA:true"));
  EXPECT_NE(writeCertExtensions(3, "certificatePolicies=$ENV::Z9CRCPS1").value().find("=\\$ENV::Z9CRCPS1\n"),
            std::string::npos);
  EXPECT_FALSE(writeCertExtensions(3, "fooBar=1"));
  EXPECT_FALSE(writeCertExtensions(3, "keyUsage="));
  EXPECT_FALSE(writeCertExtensions(3, "keyUsage"));
}

TEST_F(CertificateTools, RefusalsMakeNothing) {
  ASSERT_EQ(create(1, "ca.csr", "ca.p8", "pw", "", 30, "", "ca.crt"), 0);
  EXPECT_EQ(create(3, "end.csr", "ca.p8", "pw", "ca.crt", 10, "fooBar=1", "bad.crt"), 4);
  EXPECT_EQ(create(1, "", "end.p8", "pw", "", 10, "", "bad.crt"), 1);
  EXPECT_EQ(create(1, "end.csr", "", "pw", "", 10, "", "bad.crt"), 2);
  EXPECT_EQ(create(2, "end.csr", "end.p8", "pw", "", 10, "", "bad.crt"), 3);
  EXPECT_EQ(create(4, "end.csr", "end.p8", "pw", "", 10, "", "bad.crt"), 4);
  EXPECT_EQ(create(1, "end.csr", "end.pem", "pw", "", 10, "", "bad.crt"), 4);  // not PKCS#8
  EXPECT_EQ(create(1, "end.csr", "end.p8", "wrong", "", 10, "", "bad.crt"), 4);
  EXPECT_FALSE(std::filesystem::exists("bad.crt"));
  expect_no_leftovers();
  // Without the openssl program.
  std::filesystem::remove(home / "bin/openssl");
  EXPECT_EQ(create(1, "end.csr", "end.p8", "pw", "", 10, "", "bad.crt"), 4);
  const test::OpcodeOutcome analysed =
      call_security("analyzecertificate", {text("ca.crt"), integer(1), text("kept")});
  EXPECT_NE(status_of(analysed), 0);
  EXPECT_EQ(analysed.inputs[2].string(), "kept");
  expect_no_leftovers();
}

TEST_F(CertificateTools, AnalyzeGivesTheOpensslProgramsText) {
  ASSERT_EQ(create(1, "ca.csr", "ca.p8", "pw", "", 30, "", "ca.crt"), 0);
  const test::OpcodeOutcome out = call_security("analyzecertificate", {text("ca.crt"), integer(1), text("")});
  ASSERT_EQ(status_of(out), 0);
  EXPECT_EQ(std::string(out.inputs[2].string()), run("openssl x509 -in ca.crt -text", true).out);
  EXPECT_EQ(status_of(call_security("analyzecertificate", {text("missing.crt"), integer(1), text("")})), 1);
  EXPECT_EQ(status_of(call_security("analyzecertificate", {text("ca.crt"), integer(3), text("")})), 2);
  EXPECT_NE(status_of(call_security("analyzecertificate", {text("ca.crt"), integer(2), text("")})), 0);
  expect_no_leftovers();
}

TEST_F(CertificateTools, NewSeedFilesArePrivate) {
  const test::OpcodeOutcome made =
      call_security("createsecuritycontext", {test::unassigned(), text("TLSv1")});
  const VAR context = made.inputs[0];
  test::write_file("entropy", std::string(100, 'e'));
  EXPECT_EQ(status_of(call_security("setrandomseed",
                                    {text("entropy;missing"), text("seed"), integer(10), context})),
            0);
  EXPECT_EQ(file_text("seed").size(), 1024u);
  EXPECT_EQ(std::filesystem::status("seed").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(sctx_of(context)->random_file, (here.path() / "seed").string());
  EXPECT_EQ(status_of(call_security("setrandomseed", {text(""), text("absent"), integer(10), context})), 1);
  EXPECT_EQ(status_of(call_security("setrandomseed", {text("entropy"), text(""), integer(10), context})), 1);
  EXPECT_EQ(status_of(call_security("setrandomseed", {text(""), text("seed"), integer(5000), integer(0)})),
            0);
  EXPECT_EQ(std::string(std::getenv("RANDFILE")), "seed");
}

// Whichever file call of a new seed file fails, the old one stays as it was and nothing else is
// left beside it (but the default seed file, which the call sets up first).
TEST_F(CertificateTools, ASeedFileThatCannotBeWrittenWholeKeepsTheOldOne) {
  const test::OpcodeOutcome made =
      call_security("createsecuritycontext", {test::unassigned(), text("TLSv1")});
  const VAR context = made.inputs[0];
  test::write_file("entropy", std::string(100, 'e'));
  const std::string old_seed(3000, 'o');
  const auto seed = [&] {
    return status_of(call_security("setrandomseed", {text("entropy"), text("seed"), integer(10), context}));
  };
  test::write_file("seed", old_seed);
  os::reset_file_calls();
  ASSERT_EQ(seed(), 0);
  const std::int64_t calls = os::file_calls();
  int refused = 0;
  for (std::int64_t nth = 1; nth <= calls; ++nth) {
    SCOPED_TRACE(nth);
    test::write_file("seed", old_seed);
    os::arm_fault(nth, os::FaultAction::fail, ENOSPC);
    const int status = seed();
    os::disarm_fault();
    if (status != 0) {
      ++refused;
      EXPECT_TRUE(file_text("seed") == old_seed) << file_text("seed").size() << " bytes";
    } else {
      EXPECT_EQ(file_text("seed").size(), 1024u);
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(here.path()))
      if (entry.path().filename() != ".rnd") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ca.csr", "ca.p8", "ca.pem", "end.csr", "end.p8", "end.pem",
                                               "entropy", "home", "seed"}));
  }
  EXPECT_GT(refused, 0);
}

// Key generation and new seed files use the default seed file that setRandomSeed chose: ".rnd"
// only while there is none.
TEST_F(CertificateTools, TheChosenDefaultSeedFileStaysTheDefault) {
  test::write_file("chosen", std::string(2048, 'c'));
  ASSERT_EQ(status_of(call_security("setrandomseed", {text(""), text("chosen"), integer(0), integer(0)})), 0);
  const test::OpcodeOutcome made =
      call_security("createsecuritycontext", {test::unassigned(), text("TLSv1")});
  test::write_file("entropy", std::string(100, 'e'));
  ASSERT_EQ(status_of(call_security("setrandomseed",
                                    {text("entropy"), text("other"), integer(10), made.inputs[0]})),
            0);
  EXPECT_EQ(default_rand_file_name(), "chosen");
  ASSERT_EQ(status_of(call_security("generatekey", {text("k.pem"), text("k.pub"), integer(1), integer(2),
                                                    integer(1), integer(1024), text("pw"), text("")})),
            0);
  EXPECT_EQ(default_rand_file_name(), "chosen");
  EXPECT_EQ(std::string(std::getenv("RANDFILE")), "chosen");
  EXPECT_NE(file_text("chosen"), std::string(2048, 'c'));  // the generator's state written back
  EXPECT_FALSE(std::filesystem::exists(".rnd"));
}

// A seed file made anew holds 2043 bytes of the system's random source, private to its owner.
TEST_F(CertificateTools, ANewDefaultSeedFileIsRandomAndPrivate) {
  ASSERT_EQ(setDefaultRandFile("fresh1"), 0);
  ASSERT_EQ(setDefaultRandFile("fresh2"), 0);
  for (const char* made : {"fresh1", "fresh2"}) {
    EXPECT_EQ(file_text(made).size(), 2043u);
    EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  EXPECT_NE(file_text("fresh1"), file_text("fresh2"));
  // File names keep their letter case: another case is another seed file.
  ASSERT_EQ(setDefaultRandFile("FRESH2"), 0);
  EXPECT_EQ(default_rand_file_name(), "FRESH2");
  EXPECT_EQ(std::string(std::getenv("RANDFILE")), "FRESH2");
  EXPECT_EQ(file_text("FRESH2").size(), 2043u);
}

// Days outside 1 to 3650 sign for 365 days; 3650 is kept.
TEST_F(CertificateTools, DaysOutsideTheRangeSignForAYear) {
  const auto lasts = [&](const std::string& certificate, int days) {
    return run("openssl x509 -in " + certificate + " -noout -checkend " + std::to_string(days * 86400), true)
               .status == 0;
  };
  for (const int days : {0, -5, 4000}) {
    SCOPED_TRACE(days);
    ASSERT_EQ(create(1, "ca.csr", "ca.p8", "pw", "", days, "", "year.crt"), 0);
    EXPECT_TRUE(lasts("year.crt", 364));
    EXPECT_FALSE(lasts("year.crt", 366));
  }
  ASSERT_EQ(create(1, "ca.csr", "ca.p8", "pw", "", 3650, "", "long.crt"), 0);
  EXPECT_TRUE(lasts("long.crt", 3649));
  EXPECT_FALSE(lasts("long.crt", 3651));
}

}  // namespace
}  // namespace kestrune
