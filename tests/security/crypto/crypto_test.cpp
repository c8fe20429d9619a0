#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "os/fault.h"
#include "security/crypto/crypto.h"
#include "security/security_support.h"

namespace kestrune {
namespace {

using test::call_security;
using test::file_text;
using test::integer;
using test::run;
using test::status_of;
using test::text;
using test::write_file;

// encrypt's operands: algorithm, action, data, dataLoc, key, keyLoc, keyAct, salt, IV, result, resultLoc.
test::OpcodeOutcome encrypt(const std::string& cipher, int action, const std::string& data, int data_location,
                            const std::string& key, int key_location, int key_action, const std::string& salt,
                            const std::string& iv, const std::string& result, int result_location) {
  return call_security("encrypt", {text(cipher), integer(action), text(data), integer(data_location),
                                   text(key), integer(key_location), integer(key_action), text(salt),
                                   text(iv), text(result), integer(result_location)});
}

std::string result_of(const test::OpcodeOutcome& outcome, std::size_t operand) {
  return std::string(outcome.inputs.at(operand).string());
}

class Crypto : public testing::Test {
 protected:
  test::WorkDirectory here{"crypto"};
};

TEST_F(Crypto, TheSaltedLayoutIsTheOpensslProgramsOwn) {
  const test::OpcodeOutcome out =
      encrypt("des3", 5, "hello", 1, "secret", 1, 4, "0102030405060708", "", "", 1);
  ASSERT_EQ(status_of(out), 0);
  EXPECT_EQ(result_of(out, 9), "U2FsdGVkX18BAgMEBQYHCDqDrtk2A1nd");
  write_file("des3.b64", result_of(out, 9));
  const test::ShellRun theirs = run("openssl enc -d -des3 -md md5 -a -A -k secret -in des3.b64", true);
  EXPECT_EQ(theirs.out, "hello");
  // Base64 with line breaks, a random salt: the program reads it too, and so do we.
  const std::string data(5000, 'k');
  const test::OpcodeOutcome broken = encrypt("aes-256-cbc", 2, data, 1, "pw", 1, 4, "", "", "", 1);
  ASSERT_EQ(status_of(broken), 0);
  write_file("aes.b64", result_of(broken, 9));
  EXPECT_EQ(run("openssl enc -d -aes-256-cbc -md md5 -a -k pw -in aes.b64", true).out, data);
  const test::OpcodeOutcome back =
      encrypt("aes-256-cbc", 4, result_of(broken, 9), 1, "pw", 1, 4, "", "", "", 1);
  ASSERT_EQ(status_of(back), 0);
  EXPECT_EQ(result_of(back, 9), data);
}

TEST_F(Crypto, FilesRoundTripWithTheOpensslProgramBothWays) {
  std::string data;
  for (int i = 0; i < 40000; ++i) data += static_cast<char>(i * 7);
  write_file("plain", data);
  ASSERT_EQ(status_of(encrypt("aes-256-cbc", 1, "plain", 2, "pw", 1, 4, "", "", "ours.enc", 2)), 0);
  EXPECT_EQ(file_text("ours.enc").substr(0, 8), "Salted__");
  ASSERT_EQ(run("openssl enc -d -aes-256-cbc -md md5 -k pw -in ours.enc -out theirs.plain").status, 0);
  EXPECT_EQ(file_text("theirs.plain"), data);
  ASSERT_EQ(run("openssl enc -aes-256-cbc -md md5 -k pw -in plain -out theirs.enc").status, 0);
  ASSERT_EQ(status_of(encrypt("aes-256-cbc", 3, "theirs.enc", 2, "pw", 1, 4, "", "", "ours.plain", 2)), 0);
  EXPECT_EQ(file_text("ours.plain"), data);
  // Our own magic, and a wrong key.
  const test::OpcodeOutcome own = encrypt("aes-128-cbc", 1, "hello", 1, "pw", 1, 2, "", "", "", 1);
  ASSERT_EQ(status_of(own), 0);
  EXPECT_EQ(result_of(own, 9).substr(0, 8), "Z9Salted");
  EXPECT_EQ(status_of(encrypt("aes-128-cbc", 3, result_of(own, 9), 1, "pw", 1, 2, "", "", "", 1)), 0);
  const test::OpcodeOutcome wrong =
      encrypt("aes-128-cbc", 3, result_of(own, 9), 1, "not pw", 1, 2, "", "", "kept", 1);
  EXPECT_EQ(status_of(wrong), 6);
  EXPECT_EQ(result_of(wrong, 9), "kept");
}

// A file result is put in place only once it is whole: a failure keeps the file that was
// there, and a file encrypted or decoded into itself is read before it is replaced.
TEST_F(Crypto, AFileResultReplacesItsFileOnlyWhenWhole) {
  const std::string data(20000, 'd');
  write_file("plain", data);
  ASSERT_EQ(status_of(encrypt("aes-128-cbc", 1, "plain", 2, "pw", 1, 4, "", "", "sealed", 2)), 0);
  write_file("out", "kept");
  EXPECT_EQ(status_of(encrypt("aes-128-cbc", 3, "sealed", 2, "not pw", 1, 4, "", "", "out", 2)), 6);
  EXPECT_EQ(status_of(encrypt("des3", 1, "plain", 2, std::string(25, 'k'), 1, 1, "", "", "out", 2)), 4);
  EXPECT_EQ(file_text("out"), "kept");
  EXPECT_EQ(status_of(encrypt("aes-128-cbc", 1, "plain", 2, "pw", 1, 4, "", "", "plain", 2)), 0);
  EXPECT_EQ(status_of(encrypt("aes-128-cbc", 3, "plain", 2, "pw", 1, 4, "", "", "plain", 2)), 0);
  EXPECT_EQ(file_text("plain"), data);
  const auto encode = [](int action, const std::string& file) {
    return status_of(call_security(
        "encode", {text("base64"), integer(action), text(file), integer(2), text(file), integer(2)}));
  };
  EXPECT_EQ(encode(1, "plain"), 0);
  EXPECT_EQ(encode(2, "plain"), 0);
  EXPECT_EQ(file_text("plain"), data);
  for (const auto& entry : std::filesystem::directory_iterator("."))
    EXPECT_TRUE(entry.path().filename() == "plain" || entry.path().filename() == "sealed" ||
                entry.path().filename() == "out")
        << entry.path();
  // What is not a plain file of its own is written where it stands: through a symbolic link,
  // into a file of several names, into a device.
  std::filesystem::create_symlink("out", "link");
  std::filesystem::create_hard_link("sealed", "second");
  const auto encoded_to = [](const std::string& file) {
    return status_of(call_security(
        "encode", {text("base64"), integer(1), text("abc"), integer(1), text(file), integer(2)}));
  };
  EXPECT_EQ(encoded_to("link"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink("link"));
  EXPECT_EQ(file_text("out"), "YWJj\n");
  EXPECT_EQ(encoded_to("sealed"), 0);
  EXPECT_EQ(file_text("second"), "YWJj\n");
  EXPECT_EQ(encoded_to("/dev/null"), 0);
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  // A file of another owner keeps its owner; one the user may not write is not replaced.
  write_file("theirs", "old");
  if (::chown("theirs", 65534, 65534) == 0) {
    EXPECT_EQ(encoded_to("theirs"), 0);
    EXPECT_EQ(file_text("theirs"), "YWJj\n");
    struct stat st {};
    ASSERT_EQ(::stat("theirs", &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
  }
  write_file("read.only", "old");
  ::chmod("read.only", 0444);
  if (::access("read.only", W_OK) != 0) {
    EXPECT_NE(encoded_to("read.only"), 0);
    EXPECT_EQ(file_text("read.only"), "old");
  }
  // Where no file can be made beside it, a plain file is written where it stands.
  const auto inode = [](const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? st.st_ino : 0;
  };
  bool in_place = false;
  for (std::int64_t nth = 1; nth <= 3; ++nth) {
    write_file("plain.out", "old");
    const auto before = inode("plain.out");
    os::arm_fault(nth, os::FaultAction::fail, EACCES);
    const int status = encoded_to("plain.out");
    os::disarm_fault();
    const std::string now = file_text("plain.out");
    EXPECT_TRUE(now == "old" || (status == 0 && now == "YWJj\n")) << nth << ": " << status << " " << now;
    in_place = in_place || (now != "old" && inode("plain.out") == before);
  }
  EXPECT_TRUE(in_place);
}

// A file encrypted or encoded onto itself through another of its names (a symbolic link, a
// second hard link) is read whole before it is written: its data are not lost.
TEST_F(Crypto, AFileWrittenOntoItselfThroughAnotherNameKeepsItsData) {
  const std::string data(20000, 'd');
  write_file("mine", data);
  std::filesystem::create_symlink("mine", "alias");
  ASSERT_EQ(status_of(encrypt("aes-128-cbc", 1, "mine", 2, "pw", 1, 4, "", "", "alias", 2)), 0);
  EXPECT_TRUE(std::filesystem::is_symlink("alias"));
  ASSERT_EQ(status_of(encrypt("aes-128-cbc", 3, "alias", 2, "pw", 1, 4, "", "", "mine", 2)), 0);
  EXPECT_TRUE(file_text("mine") == data) << file_text("mine").size() << " bytes";
  std::filesystem::create_hard_link("mine", "twin");
  const auto encode = [](int action, const std::string& from, const std::string& to) {
    return status_of(call_security(
        "encode", {text("base64"), integer(action), text(from), integer(2), text(to), integer(2)}));
  };
  ASSERT_EQ(encode(1, "mine", "twin"), 0);
  ASSERT_EQ(encode(2, "twin", "mine"), 0);
  EXPECT_TRUE(file_text("twin") == data) << file_text("twin").size() << " bytes";
  // A file of another owner is written where it stands, even under its own name.
  write_file("theirs", data);
  if (::chown("theirs", 65534, 65534) == 0) {
    ASSERT_EQ(encode(1, "theirs", "theirs"), 0);
    ASSERT_EQ(encode(2, "theirs", "theirs"), 0);
    EXPECT_TRUE(file_text("theirs") == data) << file_text("theirs").size() << " bytes";
  }
}

TEST_F(Crypto, GivenKeysAreSizedByTheCipher) {
  // AES-256 takes a 32-byte key and a 16-byte IV: both given in full match the program's -K -iv.
  const std::string key_hex(64, 'A'), iv_hex = "00112233445566778899AABBCCDDEEFF";
  const test::OpcodeOutcome hex = encrypt("aes-256-cbc", 1, "hello", 1, key_hex, 1, 3, "", iv_hex, "", 1);
  ASSERT_EQ(status_of(hex), 0);
  write_file("hex.enc", result_of(hex, 9));
  EXPECT_EQ(run("openssl enc -d -aes-256-cbc -K " + key_hex + " -iv " + iv_hex + " -in hex.enc", true).out,
            "hello");
  test::ProtocolLog log;
  EXPECT_EQ(status_of(encrypt("aes-256-cbc", 1, "x", 1, std::string(65, 'A'), 1, 3, "", "", "", 1)), 4);
  EXPECT_EQ(status_of(encrypt("aes-256-cbc", 1, "x", 1, std::string(33, 'k'), 1, 1, "", "", "", 1)), 4);
  EXPECT_EQ(status_of(encrypt("aes-256-cbc", 1, "x", 1, std::string(32, 'k'), 1, 1, "", "", "", 1)), 0);
  EXPECT_EQ(status_of(encrypt("des3", 1, "x", 1, std::string(25, 'k'), 1, 1, "", "", "", 1)), 4);
  EXPECT_EQ(status_of(encrypt("des3", 1, "x", 1, "k", 1, 1, "", "0G", "", 1)), 4);
  EXPECT_NE(log.text().find("key must be in hex format and length between 2 - 64\n"), std::string::npos);
  EXPECT_NE(log.text().find("key length greater than 32\n"), std::string::npos);
  EXPECT_NE(log.text().find("key length greater than 24\n"), std::string::npos);
  EXPECT_NE(log.text().find("IV must be in hex format and length between 2 - 16\n"), std::string::npos);
  // The IV given never reaches the log, at any level.
  EXPECT_EQ(log.text().find(iv_hex), std::string::npos);
}

TEST_F(Crypto, ArgumentsAndKeyFiles) {
  write_file("key.txt", "secret\r\nsecond line\n");
  const test::OpcodeOutcome from_file =
      encrypt("des3", 5, "hello", 1, "key.txt", 2, 4, "0102030405060708", "", "", 1);
  ASSERT_EQ(status_of(from_file), 0);
  EXPECT_EQ(result_of(from_file, 9), "U2FsdGVkX18BAgMEBQYHCDqDrtk2A1nd");
  write_file("empty.txt", "\n");
  const struct {
    std::string cipher;
    int action, data_location, key_location, key_action;
    std::string key;
    int status;
  } cases[] = {{"des3", 0, 1, 1, 4, "k", 2},           {"des3", 7, 1, 1, 4, "k", 2},
               {"des3", 1, 3, 1, 4, "k", 2},           {"des3", 1, 1, 3, 4, "k", 2},
               {"des3", 1, 1, 1, 10, "k", 2},          {"des3", 1, 1, 1, 4, "", 2},
               {"no-such-cipher", 1, 1, 1, 4, "k", 1}, {"des3", 1, 1, 2, 4, "missing.txt", 4},
               {"des3", 1, 1, 2, 4, "empty.txt", 4},   {"des3", 1, 1, 1, 6, "k", 4},
               {"des3", 1, 1, 1, 9, "k", 4},           {"des3", 1, 2, 1, 4, "k", 3}};
  for (const auto& c : cases)
    EXPECT_EQ(status_of(encrypt(c.cipher, c.action, c.data_location == 2 ? "missing.data" : "x",
                                c.data_location, c.key, c.key_location, c.key_action, "", "", "", 1)),
              c.status)
        << c.cipher << " " << c.action << " " << c.key_action;
  // The legacy ciphers are there.
  EXPECT_EQ(status_of(encrypt("bf-cbc", 1, "x", 1, "k", 1, 5, "", "", "", 1)), 0);
  EXPECT_EQ(status_of(encrypt("des3", 1, "x", 1, "k", 1, 8, "", "", "", 1)), 0);  // ripemd160
}

TEST_F(Crypto, EncodeIsBase64) {
  const auto encode = [](const std::string& algorithm, int action, const std::string& data, int data_location,
                         const std::string& result, int result_location) {
    return call_security("encode", {text(algorithm), integer(action), text(data), integer(data_location),
                                    text(result), integer(result_location)});
  };
  const std::string data(100, 'z');
  const test::OpcodeOutcome lines = encode("BASE64", 1, data, 1, "", 1);
  ASSERT_EQ(status_of(lines), 0);
  write_file("data", data);
  EXPECT_EQ(result_of(lines, 4), run("openssl base64 -in data").out);
  EXPECT_EQ(result_of(lines, 4).back(), '\n');
  const test::OpcodeOutcome one = encode("base64A", 1, data, 1, "", 1);
  EXPECT_EQ(result_of(one, 4), run("openssl base64 -A -in data").out);
  EXPECT_EQ(result_of(one, 4).find('\n'), std::string::npos);
  ASSERT_EQ(status_of(encode("base64", 2, result_of(lines, 4), 1, "decoded", 2)), 0);
  EXPECT_EQ(file_text("decoded"), data);
  // An algorithm that is not built refuses before the output file is touched.
  write_file("kept", "old");
  EXPECT_EQ(status_of(encode("gzip", 1, data, 1, "kept", 2)), 1);
  EXPECT_EQ(status_of(encode("rot13", 1, data, 1, "kept", 2)), 1);
  EXPECT_EQ(file_text("kept"), "old");
  EXPECT_EQ(status_of(encode("base64", 3, data, 1, "", 1)), 2);
  EXPECT_EQ(status_of(encode("base64", 1, "", 1, "", 1)), 2);
  EXPECT_EQ(status_of(encode("base64", 1, data, 1, "", 2)), 2);
  EXPECT_EQ(status_of(encode("base64", 1, "missing", 2, "", 1)), 3);
}

// Base64 text is decoded whole: a last line without its line end still counts, and text that
// is not Base64 fails rather than giving nothing as if it were empty.
TEST_F(Crypto, Base64TextDecodesWholeOrFails) {
  const auto decode = [](const std::string& algorithm, const std::string& data) {
    return call_security("encode",
                         {text(algorithm), integer(2), text(data), integer(1), text("before"), integer(1)});
  };
  for (const char* algorithm : {"base64", "base64A"}) {
    SCOPED_TRACE(algorithm);
    for (const std::string& good : {std::string("aGVsbG8gd29ybGQ="), std::string("aGVsbG8gd29ybGQ=\n"),
                                    std::string("aGVsbG8g\r\nd29ybGQ=\r\n")}) {
      const test::OpcodeOutcome out = decode(algorithm, good);
      EXPECT_EQ(status_of(out), 0) << good;
      EXPECT_EQ(result_of(out, 4), "hello world") << good;
    }
    for (const std::string& bad : {std::string("!!!! not base64 !!!!\n"), std::string("aGVsbG8*d29ybGQ=\n"),
                                   std::string("aGVsbG8gd29ybGQ=\n!!!!\n")}) {
      const test::OpcodeOutcome out = decode(algorithm, bad);
      EXPECT_EQ(status_of(out), 4) << bad;
      EXPECT_EQ(result_of(out, 4), "before") << bad;
    }
  }
  // Decrypting: the one-line text of an encryption, and text that is not Base64.
  const test::OpcodeOutcome sealed = encrypt("aes-128-cbc", 5, "secret data", 1, "pw", 1, 4, "", "", "", 1);
  ASSERT_EQ(status_of(sealed), 0);
  const test::OpcodeOutcome opened =
      encrypt("aes-128-cbc", 4, result_of(sealed, 9), 1, "pw", 1, 4, "", "", "", 1);
  EXPECT_EQ(status_of(opened), 0);
  EXPECT_EQ(result_of(opened, 9), "secret data");
  const std::string key_hex(32, 'A');
  const test::OpcodeOutcome refused = encrypt("aes-128-cbc", 4, "!!!!", 1, key_hex, 1, 3, "", "", "kept", 1);
  EXPECT_LT(status_of(refused), 0);
  EXPECT_EQ(result_of(refused, 9), "kept");
}

TEST_F(Crypto, DigestsAreTheRawBytesOfTheOpensslProgram) {
  std::string data;
  for (int i = 0; i < 30000; ++i) data += static_cast<char>(i);
  write_file("data", data);
  for (const char* algorithm : {"md5", "sha1", "sha256", "SHA512", "ripemd160"}) {
    const test::OpcodeOutcome out =
        call_security("digest", {text(algorithm), text("data"), integer(2), text("")});
    ASSERT_EQ(status_of(out), 0) << algorithm;
    EXPECT_EQ(result_of(out, 3), run(std::string("openssl dgst -") + algorithm + " -binary data").out)
        << algorithm;
  }
  EXPECT_EQ(result_of(call_security("digest", {text("md5"), text("abc"), integer(1), text("")}), 3).size(),
            16u);
  EXPECT_EQ(status_of(call_security("digest", {text("md2"), text("abc"), integer(1), text("kept")})), 1);
  EXPECT_EQ(status_of(call_security("digest", {text("md5"), text("missing"), integer(2), text("")})), 2);
  EXPECT_EQ(status_of(call_security("digest", {text("md5"), text(""), integer(1), text("")})), 4);
}

TEST_F(Crypto, SignaturesPassTheOpensslProgramAndTheirsPassOurs) {
  const std::string commands[] = {
      "openssl genrsa -out rsa.pem 2048",
      "openssl pkcs8 -topk8 -v2 des3 -in rsa.pem -out rsa.p8 -passout pass:pw",
      "openssl pkey -in rsa.pem -pubout -out rsa.pub",
      "openssl req -x509 -new -key rsa.pem -subj /CN=s -days 2 -out rsa.crt",
      "openssl pkcs12 -export -in rsa.crt -inkey rsa.pem -passout pass: -out rsa.p12",
      "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out dsap.pem",
      "openssl genpkey -paramfile dsap.pem -out dsa.pem",
      "openssl pkcs8 -topk8 -v2 des3 -in dsa.pem -out dsa.p8 -passout pass:pw",
      "openssl pkey -in dsa.pem -pubout -out dsa.pub",
  };
  for (const std::string& command : commands) ASSERT_EQ(run(command).status, 0) << command;
  write_file("data", std::string(20000, 'd'));
  const auto signature = [](const std::string& algorithm, int action, const std::string& key, int key_format,
                            const std::string& phrase, const std::string& sig) {
    return call_security("signature", {text(algorithm), integer(action), text("data"), integer(2), text(key),
                                       integer(2), integer(key_format), text(phrase), text(sig), text("")});
  };
  const test::OpcodeOutcome rsa = signature("sha256", 1, "rsa.p8", 1, "pw", "");
  ASSERT_EQ(status_of(rsa), 0);
  write_file("rsa.sig", result_of(rsa, 9));
  EXPECT_EQ(run("openssl dgst -sha256 -verify rsa.pub -signature rsa.sig data").status, 0);
  const test::OpcodeOutcome dsa = signature("", 3, "dsa.p8", 1, "pw", "");
  ASSERT_EQ(status_of(dsa), 0);
  write_file("dsa.sig", result_of(dsa, 9));
  EXPECT_EQ(run("openssl dgst -sha1 -verify dsa.pub -signature dsa.sig data").status, 0);

  ASSERT_EQ(run("openssl dgst -sha256 -sign rsa.pem -out theirs.sig data").status, 0);
  const std::string theirs = file_text("theirs.sig");
  EXPECT_EQ(status_of(signature("sha256", 2, "rsa.pub", 1, "", theirs)), 0);
  EXPECT_EQ(status_of(signature("sha256", 2, "rsa.crt", 1, "", theirs)), 0);
  EXPECT_EQ(status_of(signature("sha256", 2, "rsa.p12", 4, "", theirs)), 0);
  EXPECT_EQ(status_of(signature("sha256", 2, "rsa.p8", 1, "pw", theirs)), 0);
  EXPECT_EQ(status_of(signature("sha1", 2, "rsa.pub", 1, "", theirs)), 8);
  EXPECT_EQ(status_of(signature("sha256", 2, "dsa.p8", 1, "wrong", theirs)), 5);
  ASSERT_EQ(run("openssl dgst -sha1 -sign dsa.pem -out dsa_theirs.sig data").status, 0);
  EXPECT_EQ(status_of(signature("", 4, "dsa.pub", 1, "", file_text("dsa_theirs.sig"))), 0);
  EXPECT_EQ(status_of(signature("sha256", 1, "rsa.p8", 1, "", "")), 4);
  EXPECT_EQ(status_of(signature("sha256", 2, "rsa.pub", 1, "", "")), 4);
  EXPECT_EQ(status_of(signature("sha256", 5, "rsa.pub", 1, "", "")), 4);
  EXPECT_EQ(status_of(signature("sha256", 1, "rsa.p8", 1, "nope", "")), 5);
}

TEST(HexBytes, FillFromTheHighDigit) {
  EXPECT_EQ(hexToBytes("0102", 4), std::string("\x01\x02\0\0", 4));
  EXPECT_EQ(hexToBytes("abc", 2), std::string("\xAB\xC0", 2));
  EXPECT_FALSE(hexToBytes("010203", 2));
  EXPECT_FALSE(hexToBytes("0x", 2));
}

}  // namespace
}  // namespace kestrune
