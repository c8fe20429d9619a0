// Services' contexts read through .pelsecurity and .bscrfile, the configuration files, and the
// administration calls as programs call them by name.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/messages/layer.h"
#include "base/process/output.h"
#include "command/session/session.h"
#include "interp/machine/registers.h"
#include "lock/listing.h"
#include "os/fault.h"
#include "security/context/context.h"
#include "security/crypto/certificates.h"
#include "security/saved/admin_calls.h"
#include "security/saved/secu_config.h"
#include "security/saved/secuctx_file.h"
#include "security/saved/service_context.h"
#include "security/security_support.h"
#include "support/account_fixture.h"
#include "support/assembler.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using test::file_text;
using test::run;
using test::write_file;

constexpr char fm = '\xFE', vm = '\xFD', sm = '\xFC';

std::string le32(std::uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// An index as the writer lays it out, from its records.
std::string index_of(const std::vector<std::pair<std::string, std::string>>& records) {
  std::string values, keys, key_offsets, record_offsets;
  for (const auto& [key, value] : records) {
    key_offsets += le32(static_cast<std::uint32_t>(keys.size()));
    record_offsets += le32(static_cast<std::uint32_t>(16 + values.size()));
    keys += key;
    values += value;
  }
  const auto arrays = static_cast<std::uint32_t>(16 + values.size());
  key_offsets += le32(static_cast<std::uint32_t>(keys.size()));
  record_offsets += le32(arrays);
  return le32(0x177A) + le32(static_cast<std::uint32_t>(records.size())) + le32(arrays) +
         le32(static_cast<std::uint32_t>(keys.size())) + values + key_offsets + record_offsets + keys;
}

void put_word(std::string& bytes, std::size_t at, std::uint32_t value) { bytes.replace(at, 4, le32(value)); }

IndexLookup look_up(const std::string& bytes, const std::string& name, std::string& record) {
  write_file("index", bytes);
  const int fd = ::open("index", O_RDONLY);
  const IndexLookup found = find_bscr_record(fd, name, record);
  ::close(fd);
  return found;
}

TEST(BscrIndex, FindsARecordAndRefusesEveryDamageBeforeReadingByIt) {
  test::WorkDirectory here{"index"};
  test::ProtocolLog log(2);
  const std::string good = index_of({{"alpha", "first record"}, {"beta", "second"}, {"gamma", ""}});
  std::string record;
  ASSERT_EQ(look_up(good, "beta", record), IndexLookup::found);
  EXPECT_EQ(record, "second");
  EXPECT_EQ(look_up(good, "gamma", record), IndexLookup::found);
  EXPECT_EQ(record, "");
  EXPECT_EQ(look_up(good, "delta", record), IndexLookup::absent);
  EXPECT_EQ(look_up(good, "alph", record), IndexLookup::absent);

  const std::size_t arrays = 16 + 12 + 6;  // the record area ends there
  const std::size_t key_offsets = arrays, record_offsets = arrays + 16;
  const struct {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    const char* line;
  } damage[] = {
      {"magic", 0, 0x177B, "damaged binary file, 6011 3 34 14\n"},
      {"no records", 4, 0, "damaged binary file, 6010 0 34 14\n"},
      {"a count of gigabytes", 4, 0x10000000, "damaged binary file, 6010 268435456 34 14\n"},
      {"arrays beyond the file", 8, 0x7FFFFFF0, "damaged binary file"},
      {"arrays inside the header", 8, 8, "damaged binary file"},
      {"key area beyond the file", 12, 0x1000, "damaged binary file"},
      {"a key offset falling back", key_offsets + 8, 2, "damaged binary file"},
      {"the last key offset short", key_offsets + 12, 13, "damaged binary file"},
      {"a record offset beyond the arrays", record_offsets + 4, 0x7FFFFFFF, "damaged binary file"},
      {"a record offset inside the header", record_offsets, 4, "damaged binary file"},
  };
  for (const auto& d : damage) {
    SCOPED_TRACE(d.what);
    std::string bytes = good;
    put_word(bytes, d.at, d.value);
    const int lines = log.count(d.line);
    EXPECT_EQ(look_up(bytes, "beta", record), IndexLookup::damaged);
    EXPECT_EQ(log.count(d.line), lines + 1);
  }
  std::string cut = good;
  cut.resize(10);
  EXPECT_EQ(look_up(cut, "beta", record), IndexLookup::damaged);
  EXPECT_EQ(log.count("read magic error\n"), 1);
  // A key longer than any the writer takes ends the search.
  EXPECT_EQ(look_up(index_of({{std::string(129, 'k'), "x"}, {"beta", "y"}}), "beta", record),
            IndexLookup::damaged);
  EXPECT_EQ(log.count("corrupted file: klen=129\n"), 1);
}

// A program's CALL of a name, the arguments being variables the test owns.
std::vector<VAR> call_by_name(const std::string& name, std::vector<VAR> values) {
  test::Assembler code;
  std::vector<CodeBuilder::Operand> arguments;
  for (std::size_t i = 0; i < values.size(); ++i) arguments.push_back(code.argument());
  code.op("call").operand(code.text(name)).count(static_cast<std::uint16_t>(arguments.size()));
  for (const CodeBuilder::Operand& argument : arguments) code.operand(argument);
  code.emit("stop", {});
  std::deque<VAR> variables(values.begin(), values.end());
  std::vector<VAR*> pointers;
  for (VAR& v : variables) pointers.push_back(&v);
  try {
    Layer layer(LayerKind::verb);
    const ProgramRef program = code.load("ADMIN.CALLER");
    EXPECT_NE(program, nullptr);
    if (program) (void)execute(program, 0, nullptr, pointers, true);
  } catch (const FatalUnwind& unwind) {
    ADD_FAILURE() << "fatal " << unwind.status;
  }
  return {variables.begin(), variables.end()};
}

std::string text_of(const VAR& v) { return str_load(v).take(); }

class Administration : public testing::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    shared_ = home_ + "/pelshared";
    fs::create_directories(shared_ + "/pelrpc");
  }
  void TearDown() override {
    closeSecuctxFile();
    AccountTest::TearDown();
  }
  std::string config_path() const { return shared_ + "/.pelsecurity"; }
  // UpdSecuConfig through a program: its status and message.
  std::pair<int, std::string> update(std::vector<std::string> fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? std::string(1, fm) : "") + fields[i];
    const std::vector<VAR> out = call_by_name("UpdSecuConfig", {test::text(line), VAR(), VAR()});
    return {out[2].integer(), text_of(out[1])};
  }
  VAR new_context(const std::string& version = "TLSv1") {
    return test::call_security("createsecuritycontext", {test::unassigned(), test::text(version)}).inputs[0];
  }
  std::string shared_;
};

TEST_F(Administration, UpdSecuConfigAddsReplacesAndRemovesLinesAndKeepsComments) {
  write_file(config_path(), "# services\nweb /a rec1 pw1\nmail /b rec2 pw2 # mail's own\ndb /c rec3 pw3\n");
  ::chmod(config_path().c_str(), 0644);
  EXPECT_EQ(update({"web", "/x", "new", "\"two words\""}),
            std::pair(0, std::string("SSL configure was updated successfully")));
  EXPECT_EQ(update({"ftp", "/f", "rec4", "pw4"}).first, 0);
  EXPECT_EQ(update({"db", "", "", ""}).first, 0);
  EXPECT_EQ(update({"mail", "/m", "other", "pw"}).first, 0);  // its line holds a "#": a new line
  EXPECT_EQ(file_text(config_path()),
            "# services\nweb /x new \"two words\"\nmail /b rec2 pw2 # mail's own\nftp /f rec4 pw4\n"
            "mail /m other pw\n");
  EXPECT_EQ(fs::status(config_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  SecuConfig found;
  ASSERT_EQ(findSecuConfig("web", found), 0);
  EXPECT_EQ(found.directory, "/x");
  EXPECT_EQ(found.record_name, "new");
  EXPECT_EQ(found.pass_phrase, "two words");
  EXPECT_EQ(findSecuConfig("Web", found), 2);  // the letter case counts

  // Fields that would add a line, shift the words or make a comment are refused and change nothing.
  const std::string before = file_text(config_path());
  const std::vector<std::vector<std::string>> refused = {
      {"web", "/x\n/y", "r", "p"}, {"web", "/x", "r#", "p"},       {"web", "/x y", "r", "p"},
      {"web", "/x", "r", "p q"},   {"web", "/x", "r", "\"p\"q\""}, {"", "/x", "r", "p"},
      {"web", "/x", "r", ""},      {"web", "/x", "r", "p\r"},      {"we b", "", "", ""},
  };
  for (const std::vector<std::string>& fields : refused) {
    SCOPED_TRACE(fields[0] + "|" + fields[1] + "|" + fields[2] + "|" + fields[3]);
    const auto [status, message] = update(fields);
    EXPECT_EQ(status, 5);
    EXPECT_NE(message.find("Invalid SSL configure line"), std::string::npos);
  }
  EXPECT_EQ(file_text(config_path()), before);
}

TEST_F(Administration, UpdSecuConfigStartsEmptyOnlyWhenTheFileIsMissing) {
  EXPECT_EQ(update({"web", "/a", "r", "p"}).first, 0);
  EXPECT_EQ(file_text(config_path()), "web /a r p\n");
  fs::remove(config_path());
  fs::create_directory(config_path());  // there, but not a file that can be read
  EXPECT_EQ(update({"web", "/a", "r", "p"}), std::pair(2, std::string("Failed to open PelSercurity file")));
  EXPECT_TRUE(fs::is_directory(config_path()));
  fs::remove(config_path());
  fs::remove_all(shared_);
  EXPECT_EQ(update({"web", "/a", "r", "p"}).first, 2);  // no shared directory to make it in
}

// An update that cannot be written whole (here the file-size limit stops the longer text)
// leaves every service's line as it was.
TEST_F(Administration, AnUpdateThatCannotBeWrittenWholeKeepsTheOldLines) {
  const std::string old_text = "web /a rec1 pw1\nmail /b rec2 pw2\ndb /c rec3 pw3\n";
  write_file(config_path(), old_text);
  std::string message;
  {
    const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    const rlimit limit{old_text.size(), before.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const int status = UpdSecuConfig(
        std::string("web") + fm + "/a/much/longer/directory" + fm + "rec1" + fm + "pw1", message);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, ignored);
    EXPECT_EQ(status, 2);
  }
  EXPECT_EQ(message, "Failed to write PelSecurity file");
  EXPECT_EQ(file_text(config_path()), old_text);
  SecuConfig found;
  EXPECT_EQ(findSecuConfig("db", found), 0);
  EXPECT_EQ(found.pass_phrase, "pw3");
}

TEST_F(Administration, TheConfigurationListsAndLookUps) {
  write_file(config_path(),
             "web /a rec \"pass with  blanks\" trailing\r\n\n# off /x y z\nmail /b r p #note\n   \n"
             "db /c r2 plain\r\n");
  std::vector<VAR> out = call_by_name("LoadSecuConfigNames", {VAR(), VAR()});
  EXPECT_EQ(out[1].integer(), 0);
  EXPECT_EQ(text_of(out[0]), std::string("web") + fm + "mail" + fm + "db" + fm);
  out = call_by_name("LoadSecuConfig", {test::text("web"), VAR(), VAR()});
  EXPECT_EQ(out[2].integer(), 0);
  EXPECT_EQ(text_of(out[1]), std::string("web") + fm + "/a" + fm + "rec" + fm + "pass with  blanks");
  out = call_by_name("LoadSecuConfig", {test::text("db"), VAR(), VAR()});
  EXPECT_EQ(text_of(out[1]), std::string("db") + fm + "/c" + fm + "r2" + fm + "plain");
  out = call_by_name("LoadSecuConfig", {test::text("off"), VAR(), VAR()});
  EXPECT_EQ(out[2].integer(), 2);
  EXPECT_EQ(text_of(out[1]), "Failed to open SSL config for off");

  write_file(shared_ + "/pelrpc/pelrpcservices", "sqlsrv prog 1 2 TCP\n\nadmin prog2 3 4 LAN *\n");
  out = call_by_name("GetRPCSvcNames", {VAR(), VAR()});
  EXPECT_EQ(out[1].integer(), 0);
  EXPECT_EQ(text_of(out[0]), std::string("sqlsrv") + fm + "admin" + fm);

  fs::remove(config_path());
  fs::remove(shared_ + "/pelrpc/pelrpcservices");
  out = call_by_name("LoadSecuConfigNames", {VAR(), VAR()});
  EXPECT_EQ(out[1].integer(), 2);
  EXPECT_EQ(text_of(out[0]), "Failed to open PelSecurity file");
  out = call_by_name("LoadSecuConfig", {test::text("web"), VAR(), VAR()});
  EXPECT_EQ(out[2].integer(), 1);
  out = call_by_name("GetRPCSvcNames", {VAR(), VAR()});
  EXPECT_EQ(out[1].integer(), 2);
  EXPECT_EQ(text_of(out[0]), "Failed to open pelrpcservices file");
}

// A context saved in another account's directory, the process elsewhere: the call changes into
// the account and back, and a service finds the context through .pelsecurity and the index.
TEST_F(Administration, ContextsSavedAndLoadedInAnAccountAndFoundByAService) {
  const VAR context = new_context();
  Sctx* made = sctx_of(context);
  ASSERT_EQ(addSctxRule(*made, side_server, "CertificatePath", "DEFAULT"), 0);
  ASSERT_EQ(addSctxRule(*made, side_server, "PeerName", std::string("a") + fm + "b"), 0);
  ASSERT_EQ(addSctxRule(*made, side_client, "VerificationStrength", "GENEROUS"), 0);
  ASSERT_EQ(setSctxCiphers(*made, "HIGH"), 0);
  made->ca_certs = {{"/ca/one.pem", 1}, {"/ca/two.der", 2}};
  made->rsa_certs = {{"/own.pem", 1}};

  const fs::path elsewhere = fs::path(dir_.path()) / "elsewhere";
  fs::create_directories(elsewhere);
  ASSERT_EQ(::chdir(elsewhere.c_str()), 0);
  const auto save = [&](const std::string& phrase, const std::string& directory) {
    return call_by_name(
        "SaveCtx", {context, test::text("svc ctx"), test::text(phrase), test::text(directory), VAR(), VAR()});
  };
  std::vector<VAR> out = save("a phrase", account_);
  EXPECT_EQ(out[5].integer(), 0) << text_of(out[4]);
  EXPECT_EQ(fs::current_path(), elsewhere);
  EXPECT_TRUE(fs::exists(account_ + "/.bscrfile"));
  EXPECT_FALSE(fs::exists(elsewhere / ".bscrfile"));
  out = save("", account_);
  EXPECT_EQ(out[5].integer(), 2);
  EXPECT_EQ(text_of(out[4]), "Invalid parameters (empty name of pass phrase)");
  out = call_by_name("SaveCtx", {test::text("no context"), test::text("n"), test::text("p"),
                                 test::text(account_), VAR(), VAR()});
  EXPECT_EQ(out[5].integer(), 1);
  EXPECT_EQ(text_of(out[4]), "Invalid security context handle");

  const auto load = [&](const std::string& function, const std::string& name, const std::string& phrase,
                        const std::string& directory) {
    return call_by_name(function, {test::text("before"), test::text(name), test::text(phrase),
                                   test::text(directory), VAR(), VAR()});
  };
  out = load("LoadCtx", "svc ctx", "a phrase", account_);
  ASSERT_EQ(out[5].integer(), 0) << text_of(out[4]);
  EXPECT_EQ(fs::current_path(), elsewhere);
  const Sctx* back = sctx_of(out[0]);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->references, 1);
  EXPECT_EQ(printSctx(*back), printSctx(*made));

  std::vector<VAR> text = call_by_name("SerializeCtx", {out[0], VAR(), VAR()});
  EXPECT_EQ(text[2].integer(), 0);
  const std::string expected = "svc ctx" + std::string(1, fm) + std::to_string(back->time) + fm + "TLSv1" +
                               fm + *back->random_file + fm + "HIGH" + fm + "0" + vm + "0" + vm + "2" + sm +
                               "a,b" + vm + "3" + sm + "DEAFULT" + fm + "0" + vm + "1" + sm + "2" + fm + fm +
                               fm + "1" + vm + "/own.pem" + fm + vm + fm + "1" + sm + "/ca/one.pem" + vm +
                               "2" + sm + "/ca/two.der" + fm + fm;
  EXPECT_EQ(text_of(text[1]), expected);

  const struct {
    const char* name;
    const char* phrase;
    std::string directory;
    int status;
    std::string message;
  } failures[] = {
      {"missing", "a phrase", account_, 1, "Context record does not exist"},
      {"svc ctx", "wrong", account_, 2, "Context record could not be accessed (e.g. wrong password)"},
      {"svc ctx", "a phrase", "/no/such/account", -1, "Bad working directory: /no/such/account"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.message);
    out = load("LoadCtx", f.name, f.phrase, f.directory);
    // A wrong phrase unseals the record as bytes that, by chance, can end in sound padding
    // (about once in 256 saves): then the record reads as malformed instead.
    if (f.status == 2 && out[5].integer() == 4) {
      EXPECT_EQ(text_of(out[4]), "Other problems that caused context load failure.");
    } else {
      EXPECT_EQ(out[5].integer(), f.status);
      EXPECT_EQ(text_of(out[4]), f.message);
    }
    EXPECT_EQ(text_of(out[0]), "before");
    EXPECT_EQ(fs::current_path(), elsewhere);
  }

  out = load("LoadCtxAndClear", "svc ctx", "a phrase", account_);
  ASSERT_EQ(out[5].integer(), 0);
  const Sctx* cleared = sctx_of(out[0]);
  ASSERT_NE(cleared, nullptr);
  EXPECT_EQ(cleared->protocol, protocol_tlsv1);
  EXPECT_TRUE(cleared->random_file);
  EXPECT_TRUE(cleared->server_rules.empty() && cleared->ca_certs.empty() && !cleared->ciphers);
  EXPECT_EQ(cleared->key, "");

  std::vector<VAR> version = call_by_name("SetSctxVersion", {out[0], test::text("SSLv2"), VAR()});
  EXPECT_EQ(version[2].integer(), 0);
  EXPECT_EQ(sctx_of(out[0])->protocol, protocol_sslv2);
  version = call_by_name("SetSctxVersion", {out[0], test::text("bogus"), VAR()});
  EXPECT_EQ(sctx_of(out[0])->protocol, protocol_sslv3);

  // A service finds the context through its line of .pelsecurity.
  EXPECT_EQ(update({"web", account_, "svc ctx", "x"}).first,
            5);  // a record name with a blank cannot be written
  write_file(config_path(), "web " + account_ + " svcctx \"a phrase\"\n");
  ASSERT_EQ(::chmod(config_path().c_str(), 0600), 0);
  out = call_by_name(
      "SaveCtx", {context, test::text("svcctx"), test::text("a phrase"), test::text(account_), VAR(), VAR()});
  ASSERT_EQ(out[5].integer(), 0);
  test::ProtocolLog log(6);
  Sctx* found = get_secuctx(nullptr, "web");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->key, "svcctx");
  EXPECT_EQ(found->references, 1);
  EXPECT_EQ(found->server_rules.size(), 2u);
  freeSctx(found);
  EXPECT_EQ(log.count("found scr svcctx\n"), 1);
  EXPECT_EQ(get_secuctx(nullptr, "mail"), nullptr);
  EXPECT_EQ(get_secuctx(nullptr, ""), nullptr);
  EXPECT_EQ(log.count("get_secuctx: empty service name\n"), 1);
  std::string index = file_text(account_ + "/.bscrfile");
  EXPECT_EQ(index.substr(0, 4), std::string("\x7A\x17\0\0", 4));
  index[0] = 'X';
  write_file(account_ + "/.bscrfile", index);
  EXPECT_EQ(get_secuctx(nullptr, "web"), nullptr);
  EXPECT_EQ(log.count("damaged binary file, "), 1);
}

// The call leaves the directory only after the paths of the files the program holds open are made
// absolute, so they still name the same files afterwards.
TEST_F(Administration, OpenFilesKeepTheirPathsAcrossTheDirectoryChange) {
  const fs::path elsewhere = fs::path(dir_.path()) / "other";
  fs::create_directories(elsewhere);
  const VAR context = new_context();
  ASSERT_EQ(::chdir(account_.c_str()), 0);
  const std::vector<VAR> out = call_by_name(
      "SaveCtx", {context, test::text("n"), test::text("p"), test::text(account_ + "/."), VAR(), VAR()});
  EXPECT_EQ(out[5].integer(), 0) << text_of(out[4]);
  EXPECT_EQ(fs::current_path(), fs::path(account_));
  EXPECT_EQ(VOC.handle.path().front(), '/') << VOC.handle.path();
}

// &SECUCTX& is made once per process in an account: when making it failed, a second save there
// does not run the program again.
TEST_F(Administration, AFailedCreationOfTheFileIsNotTriedAgainInTheSameAccount) {
  const VAR context = new_context();
  const std::string program = home_ + "/bin/create.file";
  fs::rename(program, program + ".away");
  EXPECT_EQ(saveSctxRecord(sctx_of(context), "n", "p", false), 3);
  fs::rename(program + ".away", program);
  EXPECT_EQ(saveSctxRecord(sctx_of(context), "n", "p", false), 3);
  EXPECT_FALSE(fs::exists(account_ + "/&SECUCTX&"));
}

// Of two updaters at once neither loses the other's lines: each holds the file's exclusive lock
// over its read and its rewrite (two opens of the file conflict as two processes would).
TEST_F(Administration, ConcurrentUpdatesLoseNoLine) {
  const auto updates = [](char who) {
    for (int i = 0; i < 25; ++i) {
      std::string message;
      const std::string service = std::string(1, who) + std::to_string(i);
      EXPECT_EQ(UpdSecuConfig(service + fm + "/d" + fm + "r" + fm + "p", message), 0) << message;
    }
  };
  std::thread first(updates, 'a'), second(updates, 'b');
  first.join();
  second.join();
  std::string names;
  ASSERT_EQ(LoadSecuConfigNames(names), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), fm), 50) << names;
}

// A context saved here is read by another process, which knows only the installation's home:
// a service's context through .pelsecurity and the index, with every setting.
TEST_F(Administration, AnotherProcessReadsTheSavedContext) {
  ASSERT_EQ(run("openssl genrsa -out k.pem 1024 && openssl pkcs8 -topk8 -v2 des3 -in k.pem -out k.p8 "
                "-passout pass:pw")
                .status,
            0);
  const VAR context = new_context();
  Sctx* made = sctx_of(context);
  made->client_auth = 1;
  made->server_depth = 3;
  made->client_depth = 4;
  made->ca_certs = {{"/a/ca1", 1}, {"/a/ca2", 2}};
  made->crls = {{"/a/crl", 1}};
  made->dsa_certs = {{"/a/dsa.der", 2}};
  ASSERT_EQ(setSctxCiphers(*made, "HIGH"), 0);
  ASSERT_EQ(addSctxRule(*made, side_server, "PeerName", std::string("x") + fm + "y"), 0);
  ASSERT_EQ(addSctxRule(*made, side_client, "CertificatePath", "ENV:CERTS"), 0);
  ASSERT_EQ(setSctxPrivateKey(*made, "k.p8", 1, 2, "pw", 0), 0);
  std::string message;
  ASSERT_EQ(SaveCtx(made, "kept", "pass phrase", account_, message), 0) << message;
  ASSERT_EQ(
      UpdSecuConfig("web" + std::string(1, fm) + account_ + fm + "kept" + fm + "\"pass phrase\"", message),
      0);
  const std::string printed = dir_.path() + "/printed";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const test::ShellRun child = run("ZEHOME=" + home_ + " KESTRUNE_PRINTED=" + printed + " " + self +
                                   " --gtest_filter=ServiceChild.* --gtest_also_run_disabled_tests");
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
  EXPECT_EQ(file_text(printed), printSctx(*made));
}

// The child of the test above.
TEST(ServiceChild, DISABLED_ReadsItsContext) {
  Sctx* found = get_secuctx(nullptr, "web");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->references, 1);
  EXPECT_FALSE(found->crl_store);
  EXPECT_TRUE(found->rsa_key);
  write_file(std::getenv("KESTRUNE_PRINTED"), printSctx(*found));
  freeSctx(found);
}

// Whichever call of the rebuild fails, the index is the previous one whole or is gone, and no
// temporary file is left; the next rebuild makes it again.
TEST_F(Administration, AFailedIndexRebuildLeavesTheOldIndexOrNone) {
  const VAR context = new_context();
  ASSERT_EQ(saveSctxRecord(sctx_of(context), "one", "p", false), 0);
  ASSERT_EQ(saveSctxRecord(sctx_of(context), "two", "p", false), 0);
  const std::string index = account_ + "/.bscrfile", before = file_text(index);
  os::reset_file_calls();
  ASSERT_EQ(writeBscrIndex(), 0);
  const std::int64_t calls = os::file_calls();
  int failed = 0;
  for (std::int64_t nth = 1; nth <= calls; ++nth) {
    SCOPED_TRACE(nth);
    os::arm_fault(nth, os::FaultAction::fail, ENOSPC);
    int status = 0;
    try {
      Layer layer(LayerKind::verb);
      status = writeBscrIndex();
    } catch (const FatalUnwind&) {
      status = -1;  // a block of &SECUCTX& that cannot be read is the file layer's fatal error
    }
    os::disarm_fault();
    if (status == 0) continue;
    if (status == 1) ++failed;
    if (fs::exists(index)) {
      EXPECT_EQ(file_text(index), before);
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(account_))
      EXPECT_EQ(entry.path().filename().string().rfind(".bscrfile.", 0), std::string::npos) << entry.path();
    ASSERT_EQ(writeBscrIndex(), 0);
    EXPECT_EQ(file_text(index), before);
  }
  EXPECT_GT(failed, 2);
}

// Whichever file call of a save fails, no file lock, latch or record lock of &SECUCTX& is left,
// and the next save takes them again.
TEST_F(Administration, EveryFailingFileCallOfASaveReleasesTheFileLock) {
  const VAR context = new_context();
  ASSERT_EQ(saveSctxRecord(sctx_of(context), "one", "p", false), 0);
  os::reset_file_calls();
  ASSERT_EQ(saveSctxRecord(sctx_of(context), "two", "p", false), 0);
  const std::int64_t calls = os::file_calls();
  // The listing prints on the terminal channel: on standard error for the capture to take.
  const auto locks = [] {
    Output& plugged = output();
    set_output(nullptr);
    ::testing::internal::CaptureStderr();
    list_readu(ReaduOptions{.file_locks = true, .group_locks = true});
    const std::string text = ::testing::internal::GetCapturedStderr();
    set_output(&plugged);
    return text;
  };
  for (std::int64_t nth = 1; nth <= calls; ++nth) {
    SCOPED_TRACE(nth);
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    try {
      Layer layer(LayerKind::verb);
      (void)saveSctxRecord(sctx_of(context), "two", "p", false);
    } catch (const FatalUnwind&) {
    }
    os::disarm_fault();
    EXPECT_EQ(locks(), "No locks are held.\n");
  }
  EXPECT_EQ(saveSctxRecord(sctx_of(context), "three", "p", false), 0);
}

// A save whose record is written but whose index cannot be rebuilt says so (3); the record is
// there, and the next save rebuilds the index with every record.
TEST_F(Administration, ASaveWhoseIndexFailsGivesThreeAndTheNextRebuildsIt) {
  const VAR context = new_context();
  ASSERT_EQ(saveSctxRecord(sctx_of(context), "one", "p", false), 0);
  const std::string blocker = account_ + "/.bscrfile." + std::to_string(::getpid());
  fs::create_directory(blocker);  // the temporary index cannot be made
  EXPECT_EQ(saveSctxRecord(sctx_of(context), "two", "p", false), 3);
  EXPECT_FALSE(fs::exists(account_ + "/.bscrfile"));
  Sctx* loaded = nullptr;
  ASSERT_EQ(loadSctxRecord(loaded, "two", "p", false), 0);
  freeSctx(loaded);
  fs::remove(blocker);
  ASSERT_EQ(saveSctxRecord(sctx_of(context), "three", "p", false), 0);
  EXPECT_EQ(file_text(account_ + "/.bscrfile").substr(4, 4), le32(3));
}

// However a call in another account ends, a fatal error included, the process is back in its
// directory and the next call opens &SECUCTX& afresh.
TEST_F(Administration, TheDirectoryComesBackOnEveryPathOfTheCall) {
  const VAR context = new_context();
  const fs::path elsewhere = fs::path(dir_.path()) / "elsewhere";
  fs::create_directories(elsewhere);
  ASSERT_EQ(::chdir(elsewhere.c_str()), 0);
  std::string message;
  // A create.file that cannot be started is a fatal error of the child layer.
  const std::string program = home_ + "/bin/create.file";
  fs::permissions(program, fs::perms::owner_read);
  bool fatal = false;
  try {
    Layer layer(LayerKind::verb);
    (void)SaveCtx(sctx_of(context), "kept", "p", account_, message);
  } catch (const FatalUnwind&) {
    fatal = true;
  }
  fs::permissions(program, fs::perms::owner_all);
  EXPECT_TRUE(fatal);
  EXPECT_EQ(fs::current_path(), elsewhere);

  // Every failing file call of a load: the way back is taken too. (This process tried to make the
  // file in the account once already.)
  const test::ShellRun made = run("cd " + account_ + " && " + program + " '&SECUCTX&' 30");
  ASSERT_EQ(made.status, 0) << made.out;
  ASSERT_EQ(SaveCtx(sctx_of(context), "kept", "p", account_, message), 0) << message;
  os::reset_file_calls();
  Sctx* loaded = nullptr;
  ASSERT_EQ(LoadCtx(loaded, "kept", "p", account_, message), 0);
  freeSctx(loaded);
  const std::int64_t calls = os::file_calls();
  int stayed = 0;
  for (std::int64_t nth = 1; nth <= calls; ++nth) {
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    if (LoadCtx(loaded, "kept", "p", account_, message) == 0) freeSctx(loaded);
    os::disarm_fault();
    // Only the fault that fails the way back itself can leave the process in the account.
    if (fs::current_path() != elsewhere) {
      ++stayed;
      ASSERT_EQ(::chdir(elsewhere.c_str()), 0);
    }
  }
  EXPECT_LE(stayed, 1);
  ASSERT_EQ(LoadCtx(loaded, "kept", "p", account_, message), 0) << message;
  freeSctx(loaded);
}

}  // namespace
}  // namespace kestrune
