// The query lexer over the shipped vocabulary, with a dictionary and VOC extras of each test's
// own, and the generated grammar's counts.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "command/accounts/vocabulary.h"
#include "query/parse/grammar.h"
#include "query/parse/lexer_host.h"
#include "query/parse/parser/parser.h"

namespace kestrune {
namespace {

using T = grammar::QueryGrammar::token;

std::string rec(std::string text) {
  for (char& c : text)
    if (c == '^') c = '\xFE';
  return text;
}

class TableHost : public LexerHost {
 public:
  std::map<std::string, std::string> dictionary, voc, catalog;
  int kind = 11;

  // The query verbs are shipped with the query language; the tests give the two they use.
  TableHost() {
    voc["LIST"] = rec("V^LIST^Q");
    voc["SORT"] = rec("V^SORT^Q");
  }

  // The bytes of the words looked up that are longer than any id: a word too long to be found
  // is looked up whole once, when it is cut, and never again in pieces of its rest.
  std::size_t overlong_bytes = 0;

  std::optional<std::string> dictionary_record(STR word) override {
    count(word);
    return find(dictionary, word);
  }
  std::optional<std::string> voc_record(STR word, bool) override {
    count(word);
    if (auto found = find(voc, word)) return found;
    for (const VocabularyRecord& r : vocabulary_flavours().front().records)
      if (r.id == word) return std::string(r.record);
    return std::nullopt;
  }
  std::optional<std::string> remote_record(STR file, STR id) override {
    return find(voc, std::string(file) + "/" + std::string(id));
  }
  std::string file_path(STR word, STR part, bool) override {
    return std::string(part) + ":" + std::string(word);
  }
  int flavour_keyword(STR) override { return 0; }
  std::size_t longest_record_id() override { return 255; }
  int statement_kind() override { return kind; }
  std::uint32_t statement_options() override { return 0; }
  void set_tape_mode(int) override {}
  void set_record_tree_field(int) override {}
  bool dictionary_open() override { return !dictionary.empty(); }
  std::string expand_prompts(STR text) override { return std::string(text); }
  std::optional<std::string> continuation_line() override { return std::nullopt; }
  void keep_sentence(STR) override {}
  std::optional<ResolvedName> sql_column(STR) override { return std::nullopt; }
  std::optional<std::string> catalog_table(STR word) override { return find(catalog, word); }
  std::optional<std::string> trigger_table(STR) override { return std::nullopt; }
  int sql_rewrite(std::string&, bool) override { return 0; }

 private:
  void count(STR word) {
    if (word.size() > longest_record_id()) overlong_bytes += word.size();
  }
  static std::optional<std::string> find(const std::map<std::string, std::string>& table, STR word) {
    const auto it = table.find(std::string(word));
    if (it == table.end()) return std::nullopt;
    return it->second;
  }
};

struct Lexed {
  std::vector<int> tokens;
  std::vector<std::string> words;
};

Lexed lex_all(TableHost& host, STR sentence, STR verb = "LIST", bool trignum_each = false) {
  QueryParse parse(host);
  parse.lexer.start(sentence, verb, false);
  Lexed out;
  for (int guard = 0; guard < 64; ++guard) {
    if (trignum_each) parse.lexer.hints.trignum = true;
    const int token = parse.lexer.query_lex();
    out.tokens.push_back(token);
    out.words.push_back(parse.lexer.lex_word);
    if (token == 0 || token == T::TK_BADWORD || token == T::TK_USEERR || token == T::TK_BADQUOT) break;
  }
  return out;
}

TEST(QueryLexer, CutsAndClassifiesRetrievalWords) {
  TableHost host;
  host.voc["CUST"] = rec("F^CUST^D_CUST");
  host.dictionary["AGE"] = rec("D^1^^Age^5R^S");
  const struct {
    STR sentence;
    std::vector<int> tokens;
  } cases[] = {
      {"LIST CUST AGE>20", {T::TK_LIST, T::TK_FILEN, T::TK_FIELDNM, T::TK_GREATER, T::TK_EXPID, 0}},
      {"LIST CUST AGE= 'x'", {T::TK_LIST, T::TK_FILEN, T::TK_FIELDNM, T::TK_EQUAL, T::TK_EXPID, 0}},
      {"LIST CUST AGE <= 7", {T::TK_LIST, T::TK_FILEN, T::TK_FIELDNM, T::TK_LESSEQ, T::TK_EXPID, 0}},
      {"LIST CUST WITH AGE AND WITH AGE",
       {T::TK_LIST, T::TK_FILEN, T::TK_WITH, T::TK_FIELDNM, T::TK_AND, T::TK_WITH, T::TK_FIELDNM, 0}},
      {"LIST CUST WITH AGE AND AGE",
       {T::TK_LIST, T::TK_FILEN, T::TK_WITH, T::TK_FIELDNM, T::TK_CAND, T::TK_FIELDNM, 0}},
      {"LIST CUST \"open", {T::TK_LIST, T::TK_FILEN, T::TK_BADQUOT}},
  };
  for (const auto& c : cases) EXPECT_EQ(lex_all(host, c.sentence).tokens, c.tokens) << c.sentence;
}

TEST(QueryLexer, SplitsOperatorsOffUnknownWords) {
  TableHost host;
  host.dictionary["AGE"] = rec("D^1^^Age^5R^S");
  const Lexed lexed = lex_all(host, "AGE>20 A= <=B");
  const std::vector<std::string> words = {"AGE", ">", "20", "A", "=", "<=", "B", ""};
  EXPECT_EQ(lexed.words, words);
}

Lexed lex_long(TableHost& host, STR sentence, bool look_ahead) {
  QueryParse parse(host);
  parse.lexer.start(sentence, "LIST", false);
  parse.lexer.look_ahead = parse.lexer.file_expected = look_ahead;
  Lexed out;
  for (;;) {
    const int token = parse.lexer.query_lex();
    if (token == 0) break;
    out.tokens.push_back(token);
    out.words.push_back(parse.lexer.lex_word);
  }
  return out;
}

// A long word without spaces is cut at its operators into the same words as a short one: at
// each point the longest part that the dictionary or VOC has, else the part before the first
// operator. Its rest is neither looked up nor copied again for each word cut from it, so the
// work grows with the length of the sentence, not its square.
TEST(QueryLexer, CutsALongWordAtItsOperatorsInLinearWork) {
  const std::string longest_item = [] {
    std::string id;
    while (id.size() < 253) id += "A(";
    return id + "A";  // 255 bytes, as long as an id may be
  }();
  const struct {
    std::string part;                // repeated to make the word
    std::vector<std::string> words;  // the words that each repetition is cut into
  } cases[] = {
      {"(AMN", {"(", "AMN(AMN", "(", "AMN(AMN"}},
      {"A(", std::vector<std::string>(1, "")},  // filled in below
      {"((", {"(", "(", "(", "("}},
      {"AB<=", {"AB", "<=", "AB", "<="}},
  };
  for (const auto& c : cases) {
    TableHost host;
    host.voc["CUST"] = rec("F^CUST^D_CUST");
    host.dictionary["AMN(AMN"] = rec("D^1^^Amn^5R^S");
    host.dictionary[longest_item] = rec("D^2^^Long^5R^S");
    std::string word;
    while (word.size() < 20'000) word += c.part;
    for (const bool look_ahead : {false, true}) {
      const std::string sentence = look_ahead ? "LIST " + word + " CUST" : "LIST CUST " + word;
      host.overlong_bytes = 0;
      const Lexed lexed = lex_long(host, sentence, look_ahead);
      std::string joined;
      for (const std::string& w : lexed.words) joined += w;
      if (!look_ahead) {
        EXPECT_EQ(joined, "LISTCUST" + word) << c.part;
        if (c.part == "A(") {
          // The id of 255 bytes is found at every second point; no part longer is looked up.
          ASSERT_GT(lexed.words.size(), 4u);
          EXPECT_EQ(lexed.words[2], longest_item);
          EXPECT_EQ(lexed.words[3], "(");
          EXPECT_EQ(lexed.words[4], longest_item);
          EXPECT_EQ(lexed.tokens[2], T::TK_FIELDNM);
        } else {
          ASSERT_GE(lexed.words.size(), 6u) << c.part;
          EXPECT_EQ(std::vector<std::string>(lexed.words.begin() + 2, lexed.words.begin() + 6), c.words)
              << c.part;
        }
      }
      // The word is looked up whole in the dictionary and the VOC, in the look-ahead and again
      // in the reading after it; the end of the rest is cut afresh.
      EXPECT_LE(host.overlong_bytes, 4 * sentence.size() + 4096)
          << c.part << (look_ahead ? " looking ahead" : "");
    }
  }
}

TEST(QueryLexer, SqlWordsAndLiterals) {
  TableHost host;
  QueryParse parse(host);
  parse.lexer.query_sql_mode = true;
  parse.lexer.start("'O''Neil' 1E+5 A+5 \"\"", "SELECT", false);
  std::vector<std::string> words;
  std::vector<int> tokens;
  for (int i = 0; i < 6; ++i) {
    tokens.push_back(parse.lexer.query_lex());
    words.push_back(parse.lexer.lex_word);
  }
  EXPECT_EQ(words[0], "O'Neil");
  EXPECT_EQ(tokens[0], T::TK_LITERAL);
  EXPECT_EQ(words[1], "1E+5");
  EXPECT_EQ(tokens[1], T::TK_LITERAL);
  EXPECT_EQ(words[2], "A");
  EXPECT_EQ(words[3], "+");
  EXPECT_EQ(words[4], "5");
  EXPECT_EQ(tokens[5], T::TK_USEERR);  // an empty quoted name
}

TEST(QueryLexer, FollowsRemotePointersButStopsAtACycle) {
  TableHost host;
  host.dictionary["X"] = rec("D^1");  // opens the dictionary lookups
  host.voc["NAME"] = rec("D^2^^Name^10L^S");
  host.voc["GO"] = rec("R^VOC^NAME");
  host.voc["VOC/NAME"] = rec("D^2^^Name^10L^S");
  host.voc["LOOP"] = rec("R^VOC^A");
  host.voc["VOC/A"] = rec("R^VOC^B");
  host.voc["VOC/B"] = rec("R^VOC^A");
  EXPECT_EQ(lex_all(host, "GO").tokens.front(), T::TK_FIELDNM);
  EXPECT_EQ(lex_all(host, "LOOP").tokens.front(), T::TK_BADWORD);
}

TEST(QueryLexer, KeywordsWithTheLexersOwnNumbersAreUnknownWords) {
  TableHost host;
  for (int number : {261, 262, 263, 264, 265, 266, 267, 269, 270}) {
    host.voc["ODD"] = rec("K^" + std::to_string(number));
    const Lexed lexed = lex_all(host, "ODD");
    EXPECT_EQ(lexed.tokens.front(), T::TK_EXPID) << number;
    EXPECT_EQ(lexed.words.front(), "ODD");
  }
}

TEST(QueryLexer, APhraseNestedPastTheLimitIsAnErrorNotTheEnd) {
  TableHost host;
  host.voc["CUST"] = rec("F^CUST^D_CUST");
  host.dictionary["P"] = rec("PH^P");
  host.dictionary["Q"] = rec("PH^NAME_^CITY");
  host.dictionary["NAME"] = rec("D^1");
  host.dictionary["CITY"] = rec("D^2");
  const Lexed self = lex_all(host, "LIST CUST P WITH NAME");
  EXPECT_EQ(self.tokens.back(), T::TK_BADWORD);
  const Lexed continued = lex_all(host, "Q");
  EXPECT_EQ(continued.tokens, (std::vector<int>{T::TK_FIELDNM, T::TK_FIELDNM, 0}));
  EXPECT_EQ(continued.words[1], "CITY");
}

TEST(QueryLexer, TheDefaultPhraseIsUsedOnceAtTheEnd) {
  TableHost host;
  host.dictionary["@"] = rec("PH^NAME");
  host.dictionary["@LPTR"] = rec("PH^CITY");
  host.dictionary["NAME"] = rec("D^1");
  host.dictionary["CITY"] = rec("D^2");
  Lexed plain = lex_all(host, "");
  EXPECT_EQ(plain.words.front(), "NAME");
  EXPECT_EQ(plain.tokens, (std::vector<int>{T::TK_FIELDNM, 0}));
  Lexed lptr = lex_all(host, "LPTR");
  EXPECT_EQ(lptr.words[1], "CITY");
}

TEST(QueryLexer, AValueRightAfterAFieldNameIsAnImplicitSelection) {
  TableHost host;
  host.dictionary["AGE"] = rec("D^1^^Age^5R^S");
  host.dictionary["PHONES"] = rec("D^2^^Phone^8L^M");
  const struct {
    STR field, sentence;
    std::vector<int> tokens;
    std::vector<std::string> words;
  } cases[] = {
      {"AGE",
       "'20'",
       {T::TK_WITH, T::TK_FIELDNM, T::TK_EQUAL, T::TK_LITERAL, 0},
       {"WITH", "AGE", "", "20", ""}},
      {"PHONES",
       "'5'",
       {T::TK_WHEN, T::TK_FIELDNM, T::TK_EQUAL, T::TK_LITERAL, 0},
       {"WHEN", "PHONES", "", "5", ""}},
      // A comparison keyword is the operator, and the value after it is read as any word is.
      {"AGE",
       "> 5",
       {T::TK_WITH, T::TK_FIELDNM, T::TK_GREATER, T::TK_EXPID, 0},
       {"WITH", "AGE", ">", "5", ""}},
  };
  for (const auto& c : cases) {
    QueryParse parse(host);
    parse.lexer.start(c.sentence, "LIST", false);
    parse.state.saved_lexeme.text = std::string(c.field);
    parse.state.saved_field_record = host.dictionary[std::string(c.field)];
    parse.lexer.hints.twhen = true;
    std::vector<int> tokens;
    std::vector<std::string> words;
    for (int token = -1; token != 0 && tokens.size() < 8;) {
      token = parse.lexer.query_lex();
      tokens.push_back(token);
      words.push_back(token == T::TK_EQUAL ? "" : parse.lexer.lex_word);
    }
    EXPECT_EQ(tokens, c.tokens) << c.sentence;
    EXPECT_EQ(words, c.words) << c.sentence;
  }
}

TEST(QueryLexer, ThePickSyntaxSwitchQuotesWithBackslashes) {
  TableHost host;
  for (const bool pick : {true, false}) {
    QueryParse parse(host);
    parse.lexer.start("\\A B\\", "LIST", pick);
    parse.lexer.hints.flavour_probe = true;
    EXPECT_EQ(parse.lexer.query_lex(), pick ? T::TK_PYTOKEN : T::TK_PNTOKEN);
    EXPECT_EQ(parse.lexer.query_lex(), T::TK_EXPID);
    EXPECT_EQ(parse.lexer.lex_word, pick ? "A B" : "\\A");
  }
}

// SQL table names, one token each, read in the table-name context.
std::vector<int> sql_table_tokens(TableHost& host, STR sentence, std::vector<bool>* from_catalog = nullptr) {
  QueryParse parse(host);
  parse.lexer.start(sentence, "SELECT", false);
  parse.lexer.query_sql_mode = true;
  parse.lexer.hints.table_context = true;
  std::vector<int> tokens;
  for (int guard = 0; guard < 16; ++guard) {
    const int token = parse.lexer.query_lex();
    if (token == 0) break;
    tokens.push_back(token);
    if (from_catalog) from_catalog->push_back(parse.lexer.lex_file_from_catalog);
  }
  return tokens;
}

TEST(QueryLexer, SqlTableNames) {
  TableHost host;
  host.voc["MY_T"] = rec("F^MY_T^D_MY_T");
  host.voc["CUST"] = rec("F^CUST^D_CUST");
  host.voc["ED"] = rec("V^ED^E");
  host.catalog["PH_TEL"] = rec("F^PH^D_PH^^^^^^TEL");
  // A delimited name is read from the VOC unless an underscore outside its quotes joins parts.
  EXPECT_EQ(sql_table_tokens(host, "\"MY_T\""), std::vector<int>{T::TK_FILEN});
  EXPECT_EQ(sql_table_tokens(host, "\"PH\"_\"TEL\""), std::vector<int>{T::TK_FILEN});
  // A verb of fewer than four letters is no verb of SQL; @TMP where it cannot stand is a word.
  EXPECT_EQ(sql_table_tokens(host, "ED @TMP"), (std::vector<int>{T::TK_LITERAL, T::TK_LITERAL}));
  EXPECT_EQ(sql_table_tokens(host, "@OLD"), std::vector<int>{T::TK_USEERR});
  // Whether the catalog made a file name is said of the name just read.
  std::vector<bool> from_catalog;
  EXPECT_EQ(sql_table_tokens(host, "PH_TEL CUST", &from_catalog),
            (std::vector<int>{T::TK_FILEN, T::TK_FILEN}));
  EXPECT_EQ(from_catalog, (std::vector<bool>{true, false}));
}

TEST(QueryLexer, AQuotedTextAfterFromEndsTheProbeAsRetrieval) {
  TableHost host;
  host.voc["CUST"] = rec("F^CUST^D_CUST");
  for (const STR sentence : {"NAME FROM 'X'", "NAME FROM \"X\""}) {
    QueryParse parse(host);
    parse.lexer.start(sentence, "SELECT", false);
    parse.lexer.start_probe();
    EXPECT_EQ(parse.lexer.query_lex(), T::TK_ISRETRIEVE) << sentence;
    EXPECT_FALSE(parse.lexer.probe);
  }
}

TEST(QueryGrammar, ReportHasTheExpectedStatesRulesAndConflicts) {
  std::ifstream report(KESTRUNE_GRAMMAR_REPORT);
  ASSERT_TRUE(report) << KESTRUNE_GRAMMAR_REPORT;
  std::stringstream text;
  text << report.rdbuf();
  const std::string all = text.str();
  EXPECT_NE(all.find("State 1369\n"), std::string::npos);
  EXPECT_EQ(all.find("State 1370\n"), std::string::npos);
  EXPECT_NE(all.find("  739 "), std::string::npos);
  EXPECT_EQ(all.find("  740 "), std::string::npos);
  EXPECT_EQ(all.find("reduce/reduce"), std::string::npos);
}

TEST(QueryGrammar, RefusesAParseWithoutAStatement) {
  TableHost host;
  QueryParse refusing(host);
  refusing.lexer.start("LIST CUST", "LIST", false);
  EXPECT_EQ(query_parse(refusing), 1);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// What the probe makes of a sentence begun with SELECT: the first token it returns.
TEST(QueryLexer, TheProbeTellsRetrievalFromSql) {
  struct Case {
    const char* rest;
    int first;
  };
  const Case cases[] = {
      {"CUST WITH NAME = 1", T::TK_ISRETRIEVE},
      {"CUST BY NAME", T::TK_ISRETRIEVE},
      {"CUST", T::TK_ISRETRIEVE},
      {"CUST TO 1", T::TK_ISRETRIEVE},
      {"NAME FROM CUST WHERE NAME = 1;", T::TK_ISSQL},
      {"NAME FROM CUST ORDER BY NAME;", T::TK_ISSQL},
      {"NAME FROM CUST WHEN NAME = 1;", T::TK_ISSQL},
      {"NAME FROM CUST", T::TK_ISSQL},
      {"TRIM(NAME) FROM CUST;", T::TK_ISSQL},
      {"CUST --", T::TK_ISSQL},
      {"NAME FROM", T::TK_ISSQL},
      {"NAME", T::TK_ISSQL},
  };
  TableHost host;
  host.voc["CUST"] = rec("F^CUST^D_CUST");
  host.dictionary["NAME"] = rec("D^1");
  for (const Case& c : cases) {
    QueryParse parse(host);
    parse.lexer.start(c.rest, "SELECT", false);
    parse.lexer.start_probe();
    EXPECT_EQ(parse.lexer.query_lex(), c.first) << c.rest;
    EXPECT_FALSE(parse.lexer.probe) << c.rest;
  }
}

}  // namespace
}  // namespace kestrune
