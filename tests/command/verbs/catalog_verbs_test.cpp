// CATALOG and LIMIT. CATALOG runs a recorder from the home's bin that writes down the arguments
// it was given after the first (and the select-list file it was handed), or the catalogue program of
// the build, which catalogues into the account's VOC or the home's catdir.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "command/accounts/vocabulary.h"
#include "command/command.h"
#include "command/session/words.h"
#include "command/session_fixture.h"
#include "command/verbs.h"
#include "file/access/companion.h"
#include "file/open/create.h"
#include "interp/code/code_builder.h"
#include "interp/code/object_codec.h"
#include "interp/machine/program.h"
#include "os/process_ids.h"
#include "platform/home.h"
#include "platform/session/temp_files.h"
#include "record/select/select.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string object_code(const std::string& name) {
  CodeBuilder code;
  code.op("return", false);
  return encode_object_file(code.finish(name));
}

class CatalogVerbs : public testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    home_ = dir_ / "home";
    fs::create_directories(home_ + "/bin");
    std::ofstream(home_ + "/bin/recorder") << "#!/bin/sh\n"
                                              "for a in \"$@\"; do echo \"$a\"; done > '"
                                           << dir_ / "args"
                                           << "'\n"
                                              "while [ $# -gt 0 ]; do\n"
                                              "  if [ \"$1\" = -S ]; then cp \"$2\" '"
                                           << dir_ / "list"
                                           << "'; fi; shift\n"
                                              "done\n";
    fs::permissions(home_ + "/bin/recorder", fs::perms::owner_all);
    fs::create_symlink(fs::path(os::executable_path()).parent_path() / "catalog", home_ + "/bin/catalog");
    ::setenv("ZEHOME", home_.c_str(), 1);
    reset_zehome();
    for (const VocabularyRecord& record : vocabulary_flavours()[0].records)
      if (record.record.starts_with("K")) {
        ASSERT_NO_FATAL_FAILURE(put(std::string(record.id), std::string(record.record)));
      }
    NewFile directory;
    directory.type = 1;
    ASSERT_EQ(do_mkdb(dir_ / "BP", directory), 0);
    ASSERT_EQ(do_mkdb(dir_ / "BP.O", directory), 0);
    put("BP", "F\xFE" + dir_ / "BP");
    put("BP.O", "F\xFE" + dir_ / "BP.O");
    for (const char* name : {"PROG", "OTHER"}) {
      std::ofstream(dir_ / "BP/" + name) << "* source";
      std::ofstream(dir_ / "BP.O/" + name, std::ios::binary) << object_code(name);
    }
    for (SELLIST& list : Select) SELclose(list);
    saved_flavour_ = Flavor;
    // Spill files of select lists go to a directory of the test's own.
    saved_temp_ = temp_directory();
    fs::create_directories(dir_ / "tmp");
    set_temp_directory(dir_ / "tmp");
  }
  void TearDown() override {
    Flavor = saved_flavour_;
    set_temp_directory(saved_temp_);
    verb_option_text.clear();
    program_cache_limit = 0;
    for (SELLIST& list : Select) SELclose(list);
    ::unsetenv("ZEHOME");
    reset_zehome();
    SessionTest::TearDown();
  }

  int catalog(const std::string& sentence, const std::string& program = "recorder") {
    verb_option_text = program;
    std::vector<std::string> words;
    std::istringstream in(sentence);
    for (std::string word; in >> word;) words.push_back(word);
    const VerbEntry* entry = find_verb("CATALOG");
    EXPECT_NE(entry, nullptr);
    return entry ? std::get<WordsVerb>(entry->handler)(words) : -99;
  }
  int limit(const std::string& sentence) {
    sentence_ = sentence;
    (void)start_sentence_words(sentence_);
    return std::get<PlainVerb>(find_verb("LIMIT")->handler)();
  }
  std::vector<std::string> arguments() { return lines_of(slurp(dir_ / "args")); }
  std::string who() { return std::string(str_load(ATvar[at::who]).view()); }

  std::string home_;
  std::string sentence_;
  int saved_flavour_ = 0;
  std::string saved_temp_;
};

TEST_F(CatalogVerbs, TheArgumentVectorFollowsTheFlavour) {
  const std::string objects = dir_ / "BP.O";
  const struct {
    int flavour;
    std::string sentence;
    std::vector<std::string> expected;
  } cases[] = {
      {flavour::pick, "CATALOG BP PROG", {"-L", "-PICK.FORMAT", "-N", who(), objects, "PROG"}},
      {flavour::pick,
       "CATALOG BP PROG OTHER FORCE",
       {"-F", "-L", "-PICK.FORMAT", "-N", who(), objects, "PROG", "OTHER"}},
      {flavour::reality, "CATALOG BP PROG LOCAL", {"-REALITY.FORMAT", "-N", who(), objects, "PROG"}},
      {flavour::information,
       "CATALOG BP *MYPROG",
       {"-INFORMATION.FORMAT", "-N", who(), "*MYPROG", objects, "MYPROG"}},
      {flavour::ideal,
       "CATALOG BP NAME PROG LOCAL COMPLETE NOXREF",
       {"-X", "-L", "-C", "-INFORMATION.FORMAT", "-N", who(), "NAME", objects, "PROG"}},
  };
  for (const auto& c : cases) {
    Flavor = c.flavour;
    EXPECT_EQ(catalog(c.sentence), 0) << c.sentence;
    EXPECT_EQ(arguments(), c.expected) << c.sentence;
  }
}

TEST_F(CatalogVerbs, AStarHandsEveryRecordAsSelectListZeroAndClearsItAfter) {
  Flavor = flavour::pick;
  EXPECT_EQ(catalog("CATALOG BP *"), 0);
  const std::vector<std::string> args = arguments();
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[2], "-S");
  std::vector<std::string> listed = lines_of(slurp(dir_ / "list"));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"OTHER", "PROG"}));
  EXPECT_EQ(args[4], who());
  EXPECT_EQ(args[5], dir_ / "BP.O");
  EXPECT_EQ(Select[0].state, ListState::idle);
}

TEST_F(CatalogVerbs, PromptsAskForWhatTheSentenceLacks) {
  Flavor = flavour::pick;
  answer("BP\nPROG");
  EXPECT_EQ(catalog("CATALOG"), 0);
  EXPECT_EQ(arguments().back(), "PROG");
  // An empty answer ends the verb.
  answer("");
  EXPECT_EQ(catalog("CATALOG BP"), -1);
  // In INFORMATION the answer LOCAL to the catalogue prompt catalogues into the VOC.
  Flavor = flavour::information;
  answer("LOCAL\nPROG");
  EXPECT_EQ(catalog("CATALOG BP"), 0);
  EXPECT_EQ(arguments(), (std::vector<std::string>{"-L", "-INFORMATION.FORMAT", "-N", who(), "PROG",
                                                   dir_ / "BP.O", "PROG"}));
  // A file with no object file.
  EXPECT_EQ(catalog("CATALOG NOFILE PROG"), -1);
}

// The object file comes from the VOC, or a pointer beside the program file's is written for it;
// what cannot be had ends the verb, and a pointer to nothing does not stay in the VOC.
TEST_F(CatalogVerbs, TheObjectFileIsFoundOrGivenAPointer) {
  Flavor = flavour::pick;
  NewFile directory;
  directory.type = 19;
  ASSERT_EQ(do_mkdb(dir_ / "ELSE", directory), 0);
  ASSERT_EQ(do_mkdb(dir_ / "ELSE.O", directory), 0);
  put("ELSE", "F\xFE" + dir_ / "ELSE" + "\xFE" + dir_ / "D_ELSE");
  put("NOWHERE", "F\xFE" + dir_ / "NOWHERE" + "\xFE" + dir_ / "D_NOWHERE");
  put("LOCAL",
      "F\xFELOCAL\xFE"
      "D_LOCAL");
  put("REMOTE",
      "Q\xFENOACCOUNT\xFE"
      "BP,SUB");
  put("VERB.O", "V\xFEsomething");
  put("VERB", "F\xFE" + dir_ / "BP");
  put("PTR", "PQ\xFEH");

  // A program file elsewhere: the pointer names its data and dictionary with the suffix.
  EXPECT_EQ(catalog("CATALOG ELSE PROG"), 0);
  EXPECT_EQ(get("ELSE.O"), "F\xFE" + dir_ / "ELSE.O" + "\xFE" + dir_ / "D_ELSE.O");
  EXPECT_EQ(arguments().at(4), dir_ / "ELSE.O");
  EXPECT_NE(out_.take().find("ELSE.O is now in the VOC"), std::string::npos);
  // Found the next time without a word.
  EXPECT_EQ(catalog("CATALOG ELSE PROG"), 0);
  EXPECT_EQ(out_.take().find("is now in the VOC"), std::string::npos);

  struct Failure {
    const char* sentence;
    const char* says;
    const char* pointer;  // the companion, which must not be left in the VOC, or ""
  };
  for (const Failure& f : {Failure{"CATALOG NOWHERE PROG", "NOWHERE.O does not exist", "NOWHERE.O"},
                           Failure{"CATALOG REMOTE PROG", "REMOTE.O is not in the VOC", "REMOTE.O"},
                           Failure{"CATALOG LOCAL PROG", "No companion file of LOCAL", ""},
                           Failure{"CATALOG VERB PROG", "VERB.O is in the VOC as a V record", ""},
                           Failure{"CATALOG PTR PROG", "PTR is not in the VOC", ""},
                           Failure{"CATALOG NOFILE PROG", "No companion file of NOFILE", ""}}) {
    EXPECT_EQ(catalog(f.sentence), -1) << f.sentence;
    EXPECT_NE(out_.take().find(f.says), std::string::npos) << f.sentence;
    if (*f.pointer) {
      EXPECT_FALSE(get(f.pointer)) << f.sentence;
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "LOCAL.O")) << "CATALOG makes no object file";
  EXPECT_EQ(get("VERB.O"), "V\xFEsomething");
}

// A program file of the account gets its companion from create.file, of the program file's own
// organisation, and with NLS on an object file is told to map nothing.
TEST_F(CatalogVerbs, AnObjectFileOfTheAccountIsMadeWithCreateFile) {
  fs::create_symlink(fs::path(os::executable_path()).parent_path() / "create.file",
                     home_ + "/bin/create.file");
  NewFile type1;
  type1.type = 1;
  NewFile type19;
  type19.type = 19;
  ASSERT_EQ(do_mkdb("SRC1", type1), 0);
  ASSERT_EQ(do_mkdb("SRC19", type19), 0);
  put("SRC1",
      "F\xFESRC1\xFE"
      "D_SRC1");
  put("SRC19",
      "F\xFESRC19\xFE"
      "D_SRC19");
  struct Case {
    const char* file;
    bool object;
    const char* made;
    bool type1;
  };
  for (const Case& c : {Case{"SRC1", true, "SRC1.O", true}, Case{"SRC19,SUB", false, "SRC19.L", false}}) {
    const std::optional<std::string> path = mkdoto(VOC, c.file, true, c.object);
    ASSERT_TRUE(path) << c.file << ": " << out_.take();
    EXPECT_TRUE(fs::is_directory(*path)) << *path;
    EXPECT_EQ(fs::exists(*path + "/.Type1"), c.type1) << c.made;
    EXPECT_TRUE(get(c.made)) << c.made;
    EXPECT_EQ(mkdoto(VOC, c.file, true, c.object), path) << "found again";
  }
  // Without leave to make it, the companion of a local file is not made.
  put("SRC2",
      "F\xFESRC2\xFE"
      "D_SRC2");
  ASSERT_EQ(do_mkdb("SRC2", type1), 0);
  EXPECT_FALSE(mkdoto(VOC, "SRC2", false, true));
  EXPECT_FALSE(fs::exists("SRC2.O"));
}

TEST_F(CatalogVerbs, AGciCatalogueNameMustBeGlobal) {
  Flavor = flavour::pick;
  EXPECT_EQ(catalog("CATALOG LOCALNAME", "GCI"), -1);
  EXPECT_NE(out_.take().find("LOCALNAME does not begin with"), std::string::npos);
  // The build's catalogue program keeps no GCI catalogue.
  EXPECT_EQ(catalog("CATALOG *GLOBAL", "GCI"), 1);
}

TEST_F(CatalogVerbs, TheCatalogueProgramWritesTheVocOrTheCatalogueDirectory) {
  Flavor = flavour::pick;
  EXPECT_EQ(catalog("CATALOG BP PROG", "catalog"), 0);
  EXPECT_EQ(get("PROG"), "V\xFE" + dir_ / "BP.O/PROG" +
                             "\xFE"
                             "B");
  // An existing entry is left and reported unless forced.
  put("PROG",
      "V\xFEsomething else\xFE"
      "B");
  EXPECT_EQ(catalog("CATALOG BP PROG", "catalog"), 1);
  EXPECT_EQ(get("PROG"),
            "V\xFEsomething else\xFE"
            "B");
  EXPECT_EQ(catalog("CATALOG BP PROG FORCE", "catalog"), 0);
  EXPECT_EQ(get("PROG"), "V\xFE" + dir_ / "BP.O/PROG" +
                             "\xFE"
                             "B");
  // Every record of the file, through select list 0.
  EXPECT_EQ(catalog("CATALOG BP * FORCE", "catalog"), 0);
  EXPECT_EQ(get("OTHER"), "V\xFE" + dir_ / "BP.O/OTHER" +
                              "\xFE"
                              "B");
  EXPECT_EQ(Select[0].state, ListState::idle);
  // INFORMATION, globally: a copy of the object record under the name without its mark.
  Flavor = flavour::information;
  EXPECT_EQ(catalog("CATALOG BP *OTHER", "catalog"), 0);
  EXPECT_EQ(slurp(home_ + "/catdir/OTHER"), object_code("OTHER"));
  // A record that is not object code is not catalogued.
  std::ofstream(dir_ / "BP.O/TEXT") << "not code";
  EXPECT_EQ(catalog("CATALOG BP TEXT", "catalog"), 1);
  EXPECT_FALSE(fs::exists(home_ + "/catdir/TEXT"));
}

TEST_F(CatalogVerbs, LimitShowsAndSetsTheCacheLimit) {
  EXPECT_EQ(limit("LIMIT"), 0);
  EXPECT_NE(out_.take().find("no limit"), std::string::npos);
  const struct {
    std::string sentence;
    int result;
    std::size_t limit;
    std::string printed;
  } cases[] = {
      {"LIMIT KB 512", 0, 512 * 1024, ""},
      {"LIMIT KB 0", 0, 0, ""},
      {"LIMIT KB 1048576", 0, std::size_t{1048576} * 1024, ""},
      {"LIMIT KB 1048577", -1, 7, "from 0 to 1048576"},
      {"LIMIT KB", -1, 7, "from 0 to 1048576"},
      {"LIMIT KB ten", -1, 7, "from 0 to 1048576"},
      {"LIMIT SIZE 5", -1, 7, "SIZE is not an option of LIMIT"},
  };
  for (const auto& c : cases) {
    program_cache_limit = 7;
    EXPECT_EQ(limit(c.sentence), c.result) << c.sentence;
    EXPECT_EQ(program_cache_limit, c.limit) << c.sentence;
    const std::string printed = out_.take();
    if (!c.printed.empty()) {
      EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    }
  }
  program_cache_limit = 2048 * 1024;
  EXPECT_EQ(limit("LIMIT"), 0);
  EXPECT_NE(out_.take().find("2048 KB"), std::string::npos);
}

}  // namespace
}  // namespace kestrune
