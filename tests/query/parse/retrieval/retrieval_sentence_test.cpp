// Retrieval sentences parsed into the model: verbs, the file clause, output columns, sort keys
// and options.

#include <gtest/gtest.h>

#include <climits>

#include "base/msg.h"
#include "query/parse/names/output_columns.h"
#include "query/retrieval_fixture.h"

namespace kestrune::testing {
namespace {

class RetrievalSentence : public RetrievalTest {};

TEST_F(RetrievalSentence, AcceptsSentencesAndRefusesBrokenOnes) {
  host_.dictionary["AGE"] = rec("D^2^^Age^5R^S");
  const struct {
    STR sentence;
    int result;
  } cases[] = {
      {"LIST CUST", 0},
      {"LIST CUST NAME", 0},
      {"SORT CUST BY NAME NAME AGE", 0},
      {"LIST CUST WITH AGE > \"20\" NAME", 0},
      {"LIST CUST WITH", 1},
      {"LIST", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse(c.sentence, c.sentence.substr(0, c.sentence.find(' '))), c.result) << c.sentence;
}

TEST_F(RetrievalSentence, VerbsSetTheKindAndTheirModes) {
  const struct {
    const char* verb;
    query_stmt_kind kind;
    bool sorted, label, whole_record, text_search;
  } cases[] = {
      {"LIST", query_stmt_kind::list, false, false, false, false},
      {"SORT", query_stmt_kind::sort, true, false, false, false},
      {"SSELECT", query_stmt_kind::sselect, true, false, false, false},
      {"SEARCH", query_stmt_kind::select, false, false, false, true},
      {"LIST.LABEL", query_stmt_kind::list, false, true, false, false},
      {"SORT.LABEL", query_stmt_kind::sort, true, true, false, false},
      {"LIST.ITEM", query_stmt_kind::list, false, false, true, false},
      {"SORT.ITEM", query_stmt_kind::sort, true, false, true, false},
      {"CHECK.SUM", query_stmt_kind::checksum, false, false, false, false},
      {"REFORMAT", query_stmt_kind::reformat, false, false, true, false},
      {"SREFORMAT", query_stmt_kind::sreformat, true, false, true, false},
      {"T.DUMP", query_stmt_kind::tdump, false, false, true, false},
      {"COUNT", query_stmt_kind::count, false, false, false, false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(parse(std::string(c.verb) + " CUST", c.verb), 0) << c.verb;
    EXPECT_EQ(stmt().kind, c.kind) << c.verb;
    EXPECT_EQ((stmt().options & stmt_option::sorted) != 0, c.sorted) << c.verb;
    EXPECT_EQ((stmt().options & stmt_option::label) != 0, c.label) << c.verb;
    EXPECT_EQ(table().whole_record, c.whole_record) << c.verb;
    EXPECT_EQ(table().text_search, c.text_search) << c.verb;
  }
  ASSERT_EQ(parse("STAT CUST BAL", "STAT"), 0);
  EXPECT_EQ(stmt().sum_stat, 8);
  EXPECT_TRUE(stmt().modes.stat);
}

TEST_F(RetrievalSentence, IdSupInTheDefaultPhraseKeepsTheIdsOfItemListings) {
  host_.dictionary["@"] = rec("PH^ID.SUPP NAME");
  const struct {
    const char* sentence;
    const char* verb;
    bool suppressed;
  } cases[] = {
      {"LIST CUST", "LIST", true},
      {"LIST.ITEM CUST", "LIST.ITEM", false},
      {"LIST.ITEM CUST ID.SUPP", "LIST.ITEM", true},
      {"LIST.ITEM CUST NAME ID.SUPP", "LIST.ITEM", true},
      {"SORT.ITEM CUST", "SORT.ITEM", false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(parse(c.sentence, c.verb), 0) << c.sentence;
    EXPECT_EQ(stmt().modes.id_suppressed, c.suppressed) << c.sentence;
  }
}

TEST_F(RetrievalSentence, FileClauseOpensTheFileAndItsDictionary) {
  ASSERT_EQ(parse("LIST CUST"), 0);
  ASSERT_EQ(top().tables.size(), 1u);
  EXPECT_EQ(table().file->name, "CUST");
  EXPECT_TRUE(table().open_file);
  EXPECT_TRUE(table().file->dictionary);
  EXPECT_EQ(table().list_number, 0);  // select list 0 is its input when active
  EXPECT_EQ(stmt().file_name, "CUST");
  EXPECT_EQ(stmt().report_dict_name, "CUST");
  // The key leads the report.
  EXPECT_EQ(columns(), std::vector<std::string>{"@ID"});
  EXPECT_TRUE(stmt().options & stmt_option::key_columns_first);

  host_.dict_dictionary["TYPE"] = rec("D^1^^Type^4L^S");
  ASSERT_EQ(parse("LIST DICT CUST TYPE"), 0);
  EXPECT_TRUE(table().file->dictionary_as_data);
  EXPECT_EQ(stmt().file_name, "DICT CUST");
  EXPECT_EQ(stmt().report_dict_name, "DICT.DICT");
  EXPECT_EQ(columns(), (std::vector<std::string>{"@ID", "TYPE"}));

  // COUNT leaves the key out of its (absent) report.
  ASSERT_EQ(parse("COUNT CUST", "COUNT"), 0);
  EXPECT_TRUE(columns().empty());
}

TEST_F(RetrievalSentence, FilesThatCannotBeOpenedEndTheParse) {
  host_.files.erase("DICT:CUST");
  EXPECT_EQ(parse("LIST CUST"), 1);  // 20117: no dictionary
  host_.files.erase(":CUST");
  EXPECT_EQ(parse("LIST CUST"), 1);  // 20142
  EXPECT_TRUE(top().output_columns.empty());
}

TEST_F(RetrievalSentence, OutputColumnsTakeTheirRoles) {
  ASSERT_EQ(parse("LIST CUST NAME BAL"), 0);
  ASSERT_EQ(columns(), (std::vector<std::string>{"@ID", "NAME", "BAL"}));
  const column_spec& bal = *top().output_columns[2];
  EXPECT_EQ(bal.heading, "Balance");
  EXPECT_EQ(bal.format, "10R");
  EXPECT_EQ(bal.conversion, "MD2");
  EXPECT_EQ(top().output_columns[1]->heading, "Name");
  EXPECT_TRUE(table().needs_record);

  // A field named in SUM is totalled, in STAT averaged.
  ASSERT_EQ(parse("SUM CUST BAL", "SUM"), 0);
  ASSERT_EQ(columns().back(), "BAL");
  EXPECT_TRUE(top().output_columns.back()->total);
  EXPECT_EQ(top().output_columns.back()->accumulators, 1);
  ASSERT_EQ(parse("STAT CUST BAL", "STAT"), 0);
  EXPECT_TRUE(top().output_columns.back()->average);
  EXPECT_TRUE(stmt().modes.report_functions);

  ASSERT_EQ(parse("LIST CUST BREAK.ON \"'V'\" CITY TOTAL BAL"), 0);
  ASSERT_EQ(columns(), (std::vector<std::string>{"@ID", "CITY", "BAL"}));
  EXPECT_TRUE(top().output_columns[2]->total);
  ASSERT_EQ(stmt().break_specs.size(), 1u);
  EXPECT_EQ(stmt().break_specs[0].column, top().output_columns[1].get());
  EXPECT_EQ(stmt().break_specs[0].text, "'V'");
  EXPECT_EQ(stmt().break_specs[0].kind, 0);

  ASSERT_EQ(parse("LIST CUST MAX CITY PERCENT NAME"), 0);
  const column_spec& max = *top().output_columns[1];
  EXPECT_TRUE(max.qualifiers[2]);
  EXPECT_EQ(max.heading, "MAX CITY");  // no heading of its own: the keyword as written and the name
  EXPECT_TRUE(top().output_columns[2]->percent);
  EXPECT_EQ(top().output_columns[2]->percent_places, 2);
  EXPECT_TRUE(stmt().options & stmt_option::percent);
}

TEST_F(RetrievalSentence, QualifiersShapeTheColumn) {
  ASSERT_EQ(parse("LIST CUST NAME COL.HDG \"First'L'Last\" FMT \"20L\" CONV \"MCU\""), 0);
  const column_spec& name = *top().output_columns[1];
  EXPECT_EQ(name.heading, std::string("First") + mark::text + "Last");
  EXPECT_EQ(name.format, "20L");
  EXPECT_EQ(name.conversion, "MCU");

  // AS registers the name in the dictionary for the sentence, first as its marker, then with
  // the column's definition once the column is built; a name in use is refused.
  const std::string name_item = host_.dictionary["NAME"];
  ASSERT_EQ(parse("LIST CUST NAME AS \"WHO\""), 0);
  EXPECT_EQ(host_.written, (std::vector<std::string>{"WHO", "WHO"}));
  EXPECT_EQ(host_.dictionary["WHO"].substr(0, 4), name_item.substr(0, 4));
  EXPECT_EQ(host_.dictionary["NAME"], name_item);
  EXPECT_EQ(parse("LIST CUST NAME AS \"CITY\""), 1);  // 20544
  // ASSOC on a single-valued field cannot be.
  EXPECT_ANY_THROW(parse("LIST CUST NAME ASSOC \"TEL\""));
  ASSERT_EQ(parse("LIST CUST PHONES ASSOC \"TEL\""), 0);
  EXPECT_EQ(top().output_columns[1]->association, "TEL");
  EXPECT_EQ(parse("LIST CUST PHONES ASSOC \"NAME\""), 1);  // 1600: not a phrase
}

// A dictionary record that cannot be read under its lock may be a real item: AS does not write
// its marker over it, and the sentence ends with the message that the name cannot be defined.
TEST_F(RetrievalSentence, AsLeavesARecordItCannotReadAlone) {
  host_.dictionary["WHO"] = rec("D^7^^Who^8L^S");
  host_.unreadable.insert("WHO");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(parse("LIST CUST NAME AS \"WHO\""), 1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("WHO cannot be written"), std::string::npos);
  EXPECT_TRUE(host_.written.empty());
  EXPECT_EQ(host_.dictionary["WHO"], rec("D^7^^Who^8L^S"));
  EXPECT_EQ(host_.released, std::vector<std::string>{"WHO"});
  query_block_free(statement_);  // the sentence's close-down deletes only what it wrote
  EXPECT_TRUE(host_.removed.empty());
}

// A marker that cannot be written ends the sentence with 20543 and gives the name's lock back.
TEST_F(RetrievalSentence, AsGivesTheLockBackWhenItsMarkerCannotBeWritten) {
  host_.unwritable.insert("WHO");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(parse("LIST CUST NAME AS \"WHO\""), 1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("WHO cannot be written"), std::string::npos);
  EXPECT_EQ(host_.released, std::vector<std::string>{"WHO"});
  EXPECT_EQ(host_.dictionary.count("WHO"), 0u);
}

TEST_F(RetrievalSentence, SortKeysRecordDirectionAndOrder) {
  ASSERT_EQ(parse("SORT CUST BY CITY BY.DSND BAL", "SORT"), 0);
  ASSERT_EQ(top().sort_keys.size(), 2u);
  EXPECT_EQ(top().sort_keys[0].name, "CITY");
  EXPECT_FALSE(top().sort_keys[0].descending);
  EXPECT_TRUE(top().sort_keys[1].descending);
  EXPECT_EQ(top().sort.directions, (std::vector<std::int32_t>{1, 0}));
  EXPECT_EQ(top().sort.justifications, (std::vector<std::int32_t>{1, 0}));
  EXPECT_TRUE(table().sorted_by_data);

  ASSERT_EQ(parse("LIST CUST BY.EXP PHONES"), 0);
  EXPECT_TRUE(top().exploded_sort);
  EXPECT_EQ(table().exploded_association, "TEL");
  EXPECT_TRUE(stmt().options & stmt_option::sorted);
}

TEST_F(RetrievalSentence, RepeatedOptionsKeepTheFirstSetting) {
  ASSERT_EQ(parse("LIST CUST LPTR 255 LPTR 3 NO.PAGE NO.PAGE ID.ONLY DBL.SPC"), 0);
  EXPECT_EQ(stmt().print_channel, 256);
  EXPECT_TRUE(stmt().options & stmt_option::no_page);
  EXPECT_TRUE(stmt().options & stmt_option::id_only);
  EXPECT_TRUE(stmt().options & stmt_option::double_space);
  EXPECT_EQ(parse("LIST CUST LPTR 256"), 1);  // 20600

  ASSERT_EQ(parse("LIST CUST FIRST 5 FIRST 6 SAMPLED 3"), 0);
  EXPECT_EQ(top().first_limit, 5);
  EXPECT_EQ(top().sample_interval, 3);
  ASSERT_EQ(parse("LIST CUST FIRST"), 0);
  EXPECT_EQ(top().first_limit, 10);
  // A count past what a number token holds stands as the largest it holds.
  ASSERT_EQ(parse("LIST CUST FIRST 999999999998"), 0);
  EXPECT_EQ(top().first_limit, INT_MAX);

  ASSERT_EQ(parse("LIST CUST TO 11"), 0);  // 20093
  EXPECT_EQ(stmt().output_list, 0);
  EXPECT_FALSE(stmt().modes.to_list_given);
  ASSERT_EQ(parse("LIST CUST TO 4"), 0);
  EXPECT_EQ(stmt().output_list, 4);

  ASSERT_EQ(parse("LIST CUST MARGIN 0 HEADING \"Customers\" HEADING \"Other\" FOOTING \"f\""), 0);
  EXPECT_TRUE(stmt().margin_given);
  EXPECT_EQ(stmt().heading, "Customers");
  EXPECT_EQ(stmt().footing, "f");
  EXPECT_EQ(parse("LIST CUST MARGIN -1"), 1);  // 20606
}

TEST_F(RetrievalSentence, SavingOnlyInSentencesThatMakeLists) {
  ASSERT_EQ(parse("SSELECT CUST SAVING UNIQUE CITY", "SSELECT"), 0);
  EXPECT_EQ(columns(), std::vector<std::string>{"CITY"});
  EXPECT_TRUE(stmt().modes.unique_saving);
  ASSERT_EQ(parse("LIST CUST SAVING CITY"), 0);  // 20168, ignored
  EXPECT_EQ(columns(), std::vector<std::string>{"@ID"});
}

TEST_F(RetrievalSentence, SelectNamesFieldsWithoutColumnsAndXmlDataOnlyLists) {
  ASSERT_EQ(parse("SELECT CUST NAME WITH CITY = \"Oslo\"", "SELECT"), 0);
  EXPECT_EQ(stmt().kind, query_stmt_kind::select);
  EXPECT_TRUE(top().output_columns.empty());
  EXPECT_TRUE(top().where);
  EXPECT_EQ(parse("COUNT XMLDATA 'doc.xml' 'map'", "COUNT"), 1);  // only LIST reads XML documents
  EXPECT_TRUE(top().tables.empty());
}

TEST_F(RetrievalSentence, XmlOptionsExcludeEachOther) {
  ASSERT_EQ(parse("LIST CUST TOXML WITHSCHEMA WITHDTD"), 0);
  EXPECT_TRUE(top().xml_options & xml_option::output);
  EXPECT_TRUE(top().xml_options & xml_option::dtd);
  EXPECT_FALSE(top().xml_options & xml_option::schema);
  EXPECT_EQ(parse("COUNT CUST TOXML", "COUNT"), 1);  // 100026
}

TEST_F(RetrievalSentence, PhrasesThatNameEachOtherEnd) {
  host_.dictionary["P"] = rec("PH^A");
  host_.dictionary["A"] = rec("PH^B");
  host_.dictionary["B"] = rec("PH^C NAME");
  host_.dictionary["C"] = rec("PH^B CITY");
  ASSERT_EQ(parse("LIST CUST"), 0);
  const std::string phrase =
      phrase_expand(statement_, host_, table(), "P", PhraseSource::dictionary_record, {}, true);
  EXPECT_EQ(phrase, rec("PH^@ID CITY NAME"));
  // A phrase named twice, one after the other, is expanded each time.
  host_.dictionary["P"] = rec("PH^C C");
  EXPECT_EQ(phrase_expand(statement_, host_, table(), "P", PhraseSource::dictionary_record, {}, false),
            rec("PH^NAME CITY NAME CITY"));
}

// A sentence that ends inside an unclosed list ends with its syntax error: the parser used to ask
// for words past the end for ever.
TEST_F(RetrievalSentence, SentencesEndingInsideAListEndWithTheirError) {
  for (const char* sentence :
       {"SELECT A (B, C", "SELECT CUST (NAME, CITY", "SELECT NACREATE TEBLE T2 (NUME, COLL PRST ,ROMI P ",
        "SELECT A (", "LIST CUST (NAME,"}) {
    EXPECT_NE(parse(sentence, "SELECT"), 0) << sentence;
  }
}

}  // namespace
}  // namespace kestrune::testing
