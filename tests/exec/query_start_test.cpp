// What a query checks before it reads a row: the select list a sentence reads, a sentence begun
// while another runs, and a retrieval sentence handed to the SQL interface.

#include "base/messages/catalogue.h"
#include "base/msg.h"
#include "exec/rows/column_value.h"
#include "exec/run/query_execute.h"
#include "exec/run/verb_prompts.h"
#include "file/file_latches.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "lock/records/release.h"
#include "platform/config.h"
#include "platform/fixture.h"
#include "query/model/block.h"
#include "query/parse/lexer/lexer_words.h"
#include "record/select/select.h"
#include "txn/transaction.h"
#include "views/view_fixture.h"

namespace kestrune {
namespace {

using testing::voc;

class QueryStart : public testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    const std::string path = account_ + "/ITEMS", dict = account_ + "/D_ITEMS";
    ASSERT_TRUE(testing::make_records_file(
        path, {{"a", voc({"Ann", "3"})}, {"b", voc({"Bob", "4"})}, {"c", voc({"Cy", "7"})}}));
    ASSERT_TRUE(testing::make_records_file(dict, {{"@ID", voc({"D", "0", "", "Id", "5L", "S"})},
                                                  {"NAME", voc({"D", "1", "", "Name", "8L", "S"})},
                                                  {"NESTED", voc({"I", "@ID", "", "Nested", "8L", "S"})}}));
    put_voc("ITEMS", voc({"F", path, dict}));
  }
  void TearDown() override {
    for (SELLIST& list : Select) SELclose(list);
    ViewTest::TearDown();
  }
  // The messages a sentence gave, one a line.
  std::string printed(const std::string& sentence) {
    messages().clear();
    set_message_diversion([](int, STR text) {
      messages() += std::string(text) + "\n";
      return true;
    });
    (void)run(sentence);
    set_message_diversion(nullptr);
    return messages();
  }
  static std::string& messages() {
    static std::string given;
    return given;
  }
};

TEST_F(QueryStart, AnInactiveListGivesWayToListZeroWithAWarning) {
  // Nothing is active: the sentence says so and reads the whole file.
  std::string out = output_of("LIST ITEMS NAME FROM 3");
  EXPECT_EQ(num_load(ATvar[at::selected]), 3);
  EXPECT_NE(out.find("Select list 3 is ignored"), std::string::npos) << out;
  // An active list 0 is read in its place.
  ASSERT_EQ(run("SELECT ITEMS WITH NAME = \"Bob\""), 1);
  out = output_of("LIST ITEMS NAME FROM 3");
  EXPECT_EQ(num_load(ATvar[at::selected]), 1);
  EXPECT_NE(out.find("Bob"), std::string::npos) << out;
  EXPECT_EQ(out.find("Ann"), std::string::npos) << out;
  // FROM 0 over no active list reads the whole file without a word.
  out = output_of("LIST ITEMS NAME FROM 0");
  EXPECT_EQ(num_load(ATvar[at::selected]), 3);
  EXPECT_EQ(out.find("ignored"), std::string::npos) << out;
}

class StrictLists : public QueryStart {
 protected:
  void configure(ConfigRecord& config) override {
    config.flags = static_cast<decltype(config.flags)>(config.flags | config_flag::strict_select_list);
  }
};

TEST_F(StrictLists, ANamedListThatIsNotActiveEndsTheSentence) {
  for (const char* sentence : {"LIST ITEMS NAME FROM 3", "LIST ITEMS NAME FROM 0"}) {
    const std::string out = output_of(sentence);
    EXPECT_EQ(num_load(ATvar[at::selected]), -1) << sentence;
    EXPECT_EQ(last_message, msg::list_not_active.number) << sentence;
    EXPECT_EQ(out.find("Name"), std::string::npos) << out;
  }
  // A sentence that names no list reads the whole file as before.
  EXPECT_EQ(run("LIST ITEMS NAME"), 3);
  ASSERT_EQ(run("SELECT ITEMS WITH NAME = \"Bob\""), 1);
  EXPECT_EQ(run("LIST ITEMS NAME FROM 0"), 1);
}

// An I-descriptor whose code runs a sentence of its own, as a subroutine that executes one would.
class NestedSentence : public QueryItemCode {
 public:
  std::int64_t inner = 0;
  std::string eval_itype(const column_binding&, STR key, STR, bool) override {
    inner = query_execute("LIST", "LIST ITEMS NAME", "", false, query_call::command);
    return std::string(key);
  }
  std::string apply_correlatives(const column_binding&, STR, STR, STR value) override {
    return std::string(value);
  }
};

TEST_F(QueryStart, ASentenceCannotStartWhileAnotherRuns) {
  NestedSentence nested;
  set_query_item_code(&nested);
  const int outer = run("LIST ITEMS NESTED");
  plug_query_execution();
  EXPECT_EQ(outer, -1);
  EXPECT_EQ(last_message, msg::query_statement_running.number);
  EXPECT_EQ(nested.inner, 0) << "the inner sentence never ran";
  // The refusal leaves nothing running: the next sentence starts.
  EXPECT_EQ(run("LIST ITEMS NAME"), 3);
}

// An UPDATE that fails in the middle of its rows keeps no lock: its rows were locked as they
// were read, and the failure rolls its transaction back.
TEST_F(QueryStart, AFailedChangeLeavesNoLock) {
  NestedSentence nested;
  set_query_item_code(&nested);
  const int changed = run("UPDATE ITEMS SET NAME = 'X' WHERE NESTED = 'b';");
  plug_query_execution();
  EXPECT_EQ(changed, -1);
  EXPECT_EQ(last_message, msg::query_statement_running.number);
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, account_ + "/ITEMS", status, 0), 1);
  for (const char* id : {"a", "b", "c"}) {
    EXPECT_EQ(DBrecordlocked(file.lock, id).locks & (lock_state::record_mine | lock_state::update_lock), 0u)
        << id;
    EXPECT_EQ(DBread(file, id, status).substr(0, 1), id[0] == 'a' ? "A" : id[0] == 'b' ? "B" : "C") << id;
  }
  DBclose(file);
}

// Run or failed, a sentence leaves the row's @-variables empty and the report's counters at
// their start.
TEST_F(QueryStart, ASentenceLeavesTheRowVariablesAndCountersAtTheirStart) {
  const auto slot = [](const char* name) { return *find_at_variable(name); };
  for (const char* sentence : {"LIST ITEMS NAME", "LIST ITEMS WITH"}) {
    for (const char* name : {"@NI", "@NS", "@NB", "@NV", "@ND"}) ATvar[slot(name)].store_integer(5);
    ATvar[at::id].store_string("x");
    (void)run(sentence);
    EXPECT_EQ(at_text(at::id), "") << sentence;
    for (const char* name : {"@NI", "@NS", "@NB"})
      EXPECT_EQ(num_load(ATvar[slot(name)]), 0) << sentence << name;
    for (const char* name : {"@NV", "@ND"}) EXPECT_EQ(num_load(ATvar[slot(name)]), 1) << sentence << name;
  }
}

TEST_F(QueryStart, TheSqlInterfacePreparesNoRetrievalSentence) {
  QueryStatement statement;
  EXPECT_EQ(query_prepare("SELECT", "SELECT ITEMS WITH NAME = \"Bob\"", false, nullptr, 0, statement), -1);
  EXPECT_EQ(last_message, msg::query_sentence_not_sql.number);
  EXPECT_EQ(statement.top(), nullptr);
  EXPECT_EQ(query_prepare("SELECT", "SELECT NAME FROM ITEMS;", false, nullptr, 0, statement), 0);
  EXPECT_NE(statement.top(), nullptr);
}

// CHECK.SUM sums the first shown column, else the record image: its length in four hexadecimal
// digits, the key, a field mark and the record. Key A with record B is the text 0009A, a field
// mark and B: 1x48 + 2x48 + 3x48 + 4x57 + 5x65 + 6x254 + 7x66, and 8x254 for the closing mark.
TEST_F(QueryStart, CheckSumTotalsTheRecordImageOrTheFirstShownColumn) {
  const std::string path = account_ + "/ONE";
  ASSERT_TRUE(testing::make_records_file(path, {{"A", "B"}}));
  ASSERT_TRUE(testing::make_records_file(account_ + "/EMPTY", {}));
  put_voc("ONE", voc({"F", path, account_ + "/D_ITEMS"}));
  put_voc("EMPTY", voc({"F", account_ + "/EMPTY", account_ + "/D_ITEMS"}));
  std::string out = printed("CHECK.SUM ONE");
  EXPECT_EQ(num_load(ATvar[at::selected]), 1);
  EXPECT_NE(out.find("8 byte(s)"), std::string::npos) << out;
  EXPECT_NE(out.find("checksum 4859, 28 bit(s)"), std::string::npos) << out;
  // The column's value B: 1x66 + 2x254, two bytes with the mark.
  out = printed("CHECK.SUM ONE NAME");
  EXPECT_NE(out.find("Name: 2 byte(s)"), std::string::npos) << out;
  EXPECT_NE(out.find("checksum 574, 9 bit(s)"), std::string::npos) << out;
  out = printed("CHECK.SUM EMPTY");
  EXPECT_EQ(num_load(ATvar[at::selected]), 0);
  EXPECT_NE(out.find(" 0 bytes a record on average"), std::string::npos) << out;
}

// The texts a query takes apart must have their form, or no query starts (10252).
TEST(QueryTexts, LabelPromptsAndTokenDescriptionsHaveTheirForm) {
  const std::optional<std::vector<std::string>> prompts = label_prompts_of("A,\t B,C, D,E,  F");
  ASSERT_TRUE(prompts);
  EXPECT_EQ(*prompts, (std::vector<std::string>{"A", "B", "C", "D", "E", "F"}));
  EXPECT_FALSE(label_prompts_of("A,B,C,D,E")) << "five prompts";
  EXPECT_FALSE(label_prompts_of("A,B,C,D,E,F,G")) << "seven prompts";
  EXPECT_FALSE(label_prompts_of("Message[010250]"));
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += "a word\xFE";
  EXPECT_TRUE(token_descriptions_well_formed(twelve));
  EXPECT_FALSE(token_descriptions_well_formed(twelve.substr(0, twelve.size() - 1))) << "no closing mark";
  EXPECT_FALSE(token_descriptions_well_formed(twelve + "a word\xFE")) << "thirteen";
  EXPECT_FALSE(token_descriptions_well_formed("Message[010248]"));
  // The shipped texts have their form.
  EXPECT_TRUE(token_descriptions_well_formed(readmsg(msg::query_token_descriptions.number)));
  EXPECT_TRUE(label_prompts_of(readmsg(msg::query_label_prompts.number)));
}

// The words of a statement are read from the VOC as this process's own transaction has it: a
// keyword that the transaction adds, changes or deletes counts at the next statement, however
// often the word was read before, and so does the rollback that gives the change up.
TEST_F(QueryStart, AStatementReadsItsWordsAsItsOwnTransactionHasTheVoc) {
  ASSERT_TRUE(file_change_count(VOC)) << "the VOC's words are kept from one statement to the next";
  const auto ask = [] {
    return query_execute("SELECT", "SELECT NAME FROM ITEMS ZZWHERE @ID = 'b';", "", false,
                         query_call::command);
  };
  const auto keyword = [&](const char* type) {
    int status = 0;
    ASSERT_EQ(DBwrite(VOC, "ZZWHERE", voc({type, "506"}), 0, status), WriteResult::written);
  };
  // Unknown, the word is taken for a name and the statement is refused.
  EXPECT_EQ(ask(), -1);
  EXPECT_EQ(ask(), -1);
  TXbegin(1, 1);
  keyword("K");  // WHERE's own keyword under another name: the word begins the condition
  EXPECT_EQ(ask(), 1);
  EXPECT_EQ(ask(), 1);
  keyword("X");
  EXPECT_EQ(ask(), -1);
  keyword("K");
  EXPECT_EQ(ask(), 1);
  ASSERT_EQ(DBdelete(VOC, "ZZWHERE", 0), WriteResult::written);
  EXPECT_EQ(ask(), -1);
  keyword("K");
  EXPECT_EQ(ask(), 1);
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  EXPECT_EQ(ask(), -1) << "the rollback took the keyword away";
  // Committed, it stays.
  TXbegin(1, 1);
  keyword("K");
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_EQ(ask(), 1);
  EXPECT_EQ(ask(), 1);
}

// A dictionary's items are kept from one statement to the next only while nobody changes them.
TEST_F(QueryStart, AStatementReadsTheDictionaryAsItStandsNow) {
  const std::string query = "SELECT NAME FROM ITEMS WHERE @ID = 'a';";
  const auto item = [&](const char* heading) {
    FDESC dictionary;
    int status = 0;
    ASSERT_EQ(DBopen(dictionary, account_ + "/D_ITEMS", status, 0), 1);
    ASSERT_EQ(DBwrite(dictionary, "NAME", voc({"D", "1", "", heading, "8L", "S"}), 0, status),
              WriteResult::written);
    DBclose(dictionary);
  };
  EXPECT_NE(output_of(query).find("Name"), std::string::npos);
  EXPECT_NE(output_of(query).find("Name"), std::string::npos);
  item("Called");
  std::string out = output_of(query);
  EXPECT_NE(out.find("Called"), std::string::npos) << out;
  ASSERT_EQ(DBdelete(VOC, "ITEMS", 0), WriteResult::written);
  EXPECT_EQ(run(query), -1) << "the table's VOC entry is gone";
  put_voc("ITEMS", voc({"F", account_ + "/ITEMS", account_ + "/D_ITEMS"}));
  TXbegin(1, 1);
  item("Inside");
  out = output_of(query);
  EXPECT_NE(out.find("Inside"), std::string::npos) << "the transaction's own item: " << out;
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  out = output_of(query);
  EXPECT_NE(out.find("Called"), std::string::npos) << out;
}

// The VOC's pointer of a statement's file is kept from one statement to the next only while
// nobody changes it: pointed at another file by another process, the next statement reads that.
TEST_F(QueryStart, AStatementReadsTheFileItsPointerNamesNow) {
  ASSERT_TRUE(testing::make_records_file(account_ + "/OTHER", {{"a", voc({"Other", "1"})}}));
  const std::string query = "SELECT NAME FROM ITEMS WHERE @ID = 'a';";
  const std::string voc_file = account_ + "/VOC";
  const auto elsewhere = [&](const std::string& file) {
    const pid_t pid = testing::run_child([&] {
      TX_active = nullptr;
      testing::leave_installation();
      if (!testing::start_process()) return 90;
      FDESC other;
      int status = 0;
      if (DBopen(other, voc_file, status, 0) != 1) return 91;
      const WriteResult rc =
          DBwrite(other, "ITEMS", voc({"F", account_ + "/" + file, account_ + "/D_ITEMS"}), 0, status);
      DBclose(other);
      testing::leave_installation();
      return write_result_number(rc);
    });
    ASSERT_EQ(testing::wait_child(pid), 0);
  };
  EXPECT_NE(output_of(query).find("Ann"), std::string::npos);
  EXPECT_NE(output_of(query).find("Ann"), std::string::npos);
  elsewhere("OTHER");
  std::string out = output_of(query);
  EXPECT_NE(out.find("Other"), std::string::npos) << "pointed elsewhere by another process: " << out;
  elsewhere("ITEMS");
  out = output_of(query);
  EXPECT_NE(out.find("Ann"), std::string::npos) << out;
}

// A keyword that SQL.KEYWORDS lists never names a column; one it leaves out may, from the next
// statement on, as the list is changed.
TEST_F(QueryStart, TheReservedKeywordsAreReadAsSqlKeywordsNowStands) {
  int status = 0;
  const std::string avg = DBread(VOC, "AVG", status);
  ASSERT_EQ(status, 0);
  const std::string number = std::string(field_of(avg, 2));
  const std::string reserved = DBread(VOC, "SQL.KEYWORDS", status);
  ASSERT_EQ(status, 0);
  ASSERT_NE((" " + std::string(field_of(reserved, 2)) + " ").find(" " + number + " "), std::string::npos);
  FDESC dictionary;
  ASSERT_EQ(DBopen(dictionary, account_ + "/D_ITEMS", status, 0), 1);
  ASSERT_EQ(DBwrite(dictionary, "AVG", voc({"D", "1", "", "Avg", "8L", "S"}), 0, status),
            WriteResult::written);
  DBclose(dictionary);
  const char* query = "SELECT AVG FROM ITEMS;";
  EXPECT_EQ(run(query), -1) << "a reserved keyword";
  EXPECT_EQ(run(query), -1);
  put_voc("SQL.KEYWORDS", voc({"X", "1"}));
  EXPECT_EQ(run(query), 3) << "no longer reserved, AVG names the column";
  put_voc("SQL.KEYWORDS", reserved);
  EXPECT_EQ(run(query), -1);
}

// A table's key description in its dictionary is kept from one statement to the next only while
// nobody changes the dictionary: a key separator put in by another process refuses the next
// statement, and taken out again lets the one after run.
TEST_F(QueryStart, ATablesKeySeparatorIsReadAsItsDictionaryNowStands) {
  const std::string query = "SELECT NAME FROM ITEMS WHERE @ID = 'a';";
  const std::string dictionary = account_ + "/D_ITEMS";
  const auto elsewhere = [&](bool put) {
    const pid_t pid = testing::run_child([&] {
      TX_active = nullptr;
      testing::leave_installation();
      if (!testing::start_process()) return 90;
      FDESC other;
      int status = 0;
      if (DBopen(other, dictionary, status, 0) != 1) return 91;
      // An empty separator is not one character: the table cannot be read.
      const WriteResult rc = put ? DBwrite(other, "@KEY_SEPARATOR", voc({"X", ""}), 0, status)
                                 : DBdelete(other, "@KEY_SEPARATOR", 0);
      DBclose(other);
      testing::leave_installation();
      return write_result_number(rc);
    });
    ASSERT_EQ(testing::wait_child(pid), 0);
  };
  EXPECT_EQ(run(query), 1);
  EXPECT_EQ(run(query), 1);
  elsewhere(true);
  EXPECT_NE(printed(query).find("The key separator of ITEMS"), std::string::npos);
  EXPECT_EQ(run(query), -1);
  elsewhere(false);
  EXPECT_EQ(run(query), 1);
}

}  // namespace
}  // namespace kestrune
