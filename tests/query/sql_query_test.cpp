// SQL queries parsed into the model: tables, select lists, conditions, subqueries, clauses.

#include <gtest/gtest.h>

#include <set>

#include "base/values/at_variables.h"
#include "base/values/var.h"
#include "file/descriptor.h"
#include "query/parse/sql_actions.h"
#include "sql_fixture.h"

namespace kestrune::testing {
namespace {

/// Files of the test: every path opens, as a hashed file unless listed as a view.
class FakeFiles : public SqlTableFiles {
 public:
  std::map<std::string, std::map<std::string, std::string>> records;  // by path
  std::map<std::string, int> types;
  std::map<std::string, std::shared_ptr<sql_state>> states;
  std::map<const FDESC*, std::string> paths;
  std::set<std::string> read_only;
  std::shared_ptr<FDESC> open(STR path, bool) override {
    auto file = std::make_shared<FDESC>();
    const auto type = types.find(std::string(path));
    file->type = type == types.end() ? 18 : type->second;
    file->handle.set_access(!read_only.count(std::string(path)));
    const auto state = states.find(std::string(path));
    if (state != states.end()) file->sql = state->second;
    paths[file.get()] = std::string(path);
    return file;
  }
  std::optional<std::string> read(FDESC& file, STR id) override {
    auto& table = records[paths[&file]];
    const auto it = table.find(std::string(id));
    if (it == table.end()) return std::nullopt;
    return it->second;
  }
};

class SqlQueryTest : public SqlParseTest {
 protected:
  void SetUp() override {
    set_sql_table_files(&files_);
    host_.voc["SELECT"] = rec("V^SELECT^Q");
    host_.voc["CUST"] = rec("F^CUST^D_CUST");
    host_.voc["ORDERS"] = rec("F^ORDERS^D_ORDERS");
    host_.dictionary["NAME"] = rec("D^1^^Name^12L^S");
    host_.dictionary["CITY"] = rec("D^2^^City^10L^S");
    host_.dictionary["AGE"] = rec("D^3^MD0^Age^5R^S");
    host_.dictionary["PHONES"] = rec("D^4^^Phones^10L^M^PH");
  }
  void TearDown() override { set_sql_table_files(nullptr); }
  SqlParsed select(const std::string& text) { return parse(text, "SELECT"); }

  FakeFiles files_;
};

TEST_F(SqlQueryTest, AQueryBuildsItsTableColumnsAndWhereTree) {
  const SqlParsed parsed = select("SELECT FROM CUST SELECT NAME, AGE + 1 WHERE AGE > 20 AND CITY = 'Oslo';");
  ASSERT_EQ(parsed.result, 0) << parsed.printed;
  const query_block& top = *statement_.top();
  EXPECT_EQ(statement_.kind(), query_stmt_kind::list);
  EXPECT_EQ(statement_.stmt()->sql_operation, query_token::op_query);
  ASSERT_EQ(top.tables.size(), 1u);
  EXPECT_EQ(top.tables[0]->display_name, "CUST");
  ASSERT_EQ(top.output_columns.size(), 2u);
  EXPECT_EQ(top.output_columns[0]->kind, 'F');
  EXPECT_TRUE(top.output_columns[1]->column->is_operator(query_token::plus));
  ASSERT_TRUE(top.where);
  EXPECT_TRUE(top.where->is_and());
  EXPECT_EQ(top.where->first->op, pred_op::greater);
  EXPECT_EQ(top.where->next->op, pred_op::equal);
  EXPECT_FALSE(statement_.stmt()->options & stmt_option::sorted);
}

TEST_F(SqlQueryTest, TheFirstTableOfTheTopBlockNamesTheStatementsFile) {
  ATvar[at::filename] = VAR::of_string("OLD");
  ASSERT_EQ(select("SELECT FROM ORDERS, CUST SELECT NAME WHERE CITY IN (FROM CUST SELECT CITY);").result, 0);
  EXPECT_EQ(statement_.stmt()->file_name, "ORDERS");
  EXPECT_EQ(ATvar[at::filename].string(), "ORDERS");
}

TEST_F(SqlQueryTest, RefusalsEndTheParseWithTheirMessage) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"SELECT FROM CUST SELECT DISTINCT NAME, COUNT(DISTINCT AGE);", "Only one DISTINCT"},
      {"SELECT FROM CUST SELECT SUM(NAME);", "SUM and AVG need a number"},
      {"SELECT FROM CUST SELECT TRIM(LEADING 'AB' FROM NAME);", "TRIM takes away one character"},
      {"SELECT FROM CUST SELECT NAME WHERE NAME IN (FROM CUST SELECT *);", "exactly one column"},
      {"SELECT FROM CUST SELECT NAME WHERE COUNT(AGE) > 1;", "directly in a WHERE"},
      {"SELECT FROM CUST SELECT SUM(MAX(AGE) );", "inside another set function"},
      {"SELECT FROM CUST SELECT SUM(COUNT(*));", "inside another set function"},
      {"SELECT FROM CUST SELECT MAX(AGE + COUNT(*));", "inside another set function"},
      {"SELECT FROM CUST SELECT NAME WHERE AGE BETWEEN 1 AND PHONES;", "single-valued"},
      {"SELECT FROM CUST SELECT NAME WHERE AGE = ?;", "parameter marker"},
      {"SELECT FROM CUST RIGHT JOIN ORDERS ON NAME = CITY SELECT NAME;", "RIGHT JOIN"},
      {"SELECT FROM CUST FULL JOIN ORDERS ON NAME = CITY SELECT NAME;", "FULL JOIN"},
      {"SELECT FROM CUST JOIN ORDERS SELECT NAME;", "ON condition or a USING"},
      {"SELECT FROM CUST 12 SELECT NAME;", "correlation name cannot be a number"},
      {"SELECT FROM CUST SELECT NAME ORDER BY 2;", "ORDER BY 2 does not name"},
      {"SELECT FROM CUST SELECT NAME GROUP BY PHONES;", "single-valued columns only"},
      {"SELECT FROM CUST SELECT NAME UNION SELECT FROM CUST SELECT NAME;", "UNION cannot be run"},
  };
  for (const auto& c : cases) {
    const SqlParsed parsed = select(c.text);
    EXPECT_NE(parsed.result, 0) << c.text;
    EXPECT_NE(parsed.printed.find(c.shown), std::string::npos) << c.text << "\n" << parsed.printed;
  }
}

TEST_F(SqlQueryTest, CountOfRowsBesideOtherSetFunctionsIsNoNesting) {
  const SqlParsed parsed = select("SELECT FROM CUST SELECT COUNT(*), SUM(AGE) + COUNT(*), MAX(AGE);");
  ASSERT_EQ(parsed.result, 0) << parsed.printed;
  EXPECT_EQ(statement_.top()->output_columns.size(), 3u);
}

TEST_F(SqlQueryTest, PercentNeedsOneTableWithOrWithoutDecimals) {
  for (const char* text :
       {"SELECT FROM CUST, ORDERS SELECT PERCENT AGE;", "SELECT FROM CUST, ORDERS SELECT PERCENT 3 AGE;"}) {
    const SqlParsed parsed = select(text);
    EXPECT_EQ(parsed.result, 1) << text;
    EXPECT_NE(parsed.printed.find("PERCENT can be used only"), std::string::npos) << text << parsed.printed;
  }
  const SqlParsed one = select("SELECT FROM CUST SELECT PERCENT 3 AGE;");
  ASSERT_EQ(one.result, 0) << one.printed;
  EXPECT_TRUE(statement_.top()->output_columns[0]->percent);
  EXPECT_EQ(statement_.top()->output_columns[0]->percent_places, 3);
}

TEST_F(SqlQueryTest, ClausesFillTheSortAndBreakTablesAsRetrievalDoes) {
  const SqlParsed parsed =
      select("SELECT FROM CUST SELECT BREAK.ON 'Town' CITY, NAME, AGE ORDER BY AGE DESC, 2;");
  ASSERT_EQ(parsed.result, 0) << parsed.printed;
  const query_block& top = *statement_.top();
  ASSERT_EQ(top.sort_keys.size(), 2u);
  EXPECT_TRUE(top.sort_keys[0].descending);
  EXPECT_EQ(top.sort_keys[1].output_column, top.output_columns[1].get());
  // Directions are 1 for ascending; AGE is right-justified and numeric, NAME text.
  EXPECT_EQ(top.sort.directions, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(top.sort.justifications, (std::vector<std::int32_t>{0, 1}));
  EXPECT_NE(top.sort.compare_types[0], top.sort.compare_types[1]);
  ASSERT_EQ(statement_.stmt()->break_specs.size(), 1u);
  const BreakSpec& text = statement_.stmt()->break_specs[0];
  EXPECT_EQ(text.column, top.output_columns[0].get());
  EXPECT_EQ(text.kind, 0);
  EXPECT_EQ(text.text, "Town");
  EXPECT_EQ(top.output_columns[0]->width, 10);

  const SqlParsed grouped = select("SELECT FROM CUST SELECT CITY GROUP BY CITY;");
  ASSERT_EQ(grouped.result, 0) << grouped.printed;
  EXPECT_EQ(statement_.top()->group_by.size(), 1u);
  EXPECT_EQ(statement_.top()->sort.directions, (std::vector<std::int32_t>{1}));

  host_.voc["UPDATE"] = rec("V^UPDATE^Q");
  const SqlParsed plain = select("SELECT FROM CUST SELECT CITY FOR UPDATE;");
  ASSERT_EQ(plain.result, 0) << plain.printed;
  EXPECT_EQ(statement_.stmt()->options & 0x18, 0x18u);
  const SqlParsed locked = select("SELECT FROM CUST SELECT CITY GROUP BY CITY FOR UPDATE;");
  EXPECT_EQ(locked.result, 1) << locked.printed;
  EXPECT_NE(locked.printed.find("FOR UPDATE cannot stand in a query that groups"), std::string::npos)
      << locked.printed;
}

// FOR UPDATE OF marks the tables whose columns it names as read to be changed.
TEST_F(SqlQueryTest, ForUpdateOfMarksTheTablesOfItsColumns) {
  host_.voc["UPDATE"] = rec("V^UPDATE^Q");
  const SqlParsed parsed = select("SELECT FROM CUST SELECT CITY, NAME FOR UPDATE OF CITY;");
  ASSERT_EQ(parsed.result, 0) << parsed.printed;
  EXPECT_EQ(statement_.stmt()->options & 0x18, 0x10u);
  ASSERT_EQ(statement_.top()->tables.size(), 1u);
  EXPECT_TRUE(statement_.top()->tables[0]->read_for_update);

  const SqlParsed plain = select("SELECT FROM CUST SELECT CITY FOR UPDATE;");
  ASSERT_EQ(plain.result, 0) << plain.printed;
  EXPECT_FALSE(statement_.top()->tables[0]->read_for_update) << "the whole statement's mark serves";
}

// A select item without AS is headed by its text as the statement wrote it, wherever it stands.
TEST_F(SqlQueryTest, AnItemIsHeadedByItsOwnText) {
  const struct {
    const char* text;
    std::size_t item;
    const char* heading;
  } cases[] = {
      {"SELECT FROM CUST SELECT 'lit', NAME;", 0, "\"lit\""},
      {"SELECT FROM CUST SELECT NAME, 'lit';", 1, "\"lit\""},
      {"SELECT FROM CUST SELECT 'a b', AGE + 1;", 0, "\"a b\""},
      {"SELECT FROM CUST SELECT 'a b', AGE + 1;", 1, "AGE + 1"},
  };
  for (const auto& c : cases) {
    const SqlParsed parsed = select(c.text);
    ASSERT_EQ(parsed.result, 0) << c.text << ": " << parsed.printed;
    ASSERT_GT(statement_.top()->output_columns.size(), c.item) << c.text;
    EXPECT_EQ(statement_.top()->output_columns[c.item]->heading, c.heading) << c.text;
  }
}

// A bit string is read in the radix its prefix names: X'41' and B'01000001' hold the same 8 bits.
TEST_F(SqlQueryTest, ABitStringIsReadInTheRadixOfItsPrefix) {
  const SqlParsed parsed = select("SELECT FROM CUST SELECT X'41', B'01000001', b'0100';");
  ASSERT_EQ(parsed.result, 0) << parsed.printed;
  const auto& shown = statement_.top()->output_columns;
  ASSERT_EQ(shown.size(), 3u);
  const query_column& hex = *shown[0]->column;
  const query_column& binary = *shown[1]->column;
  EXPECT_EQ(hex.data_class, ValueClass::bit);
  EXPECT_EQ(hex.source_text, "X'41'");
  EXPECT_EQ(binary.source_text, "B'01000001'");
  EXPECT_EQ(hex.text, "41,");
  EXPECT_EQ(binary.text, "414");
  EXPECT_EQ(hex.sql_length, 8);
  EXPECT_EQ(binary.sql_length, 8);
  EXPECT_EQ(shown[2]->column->source_text, "B'0100'");
  EXPECT_EQ(shown[2]->column->sql_length, 4);
}

TEST_F(SqlQueryTest, SubqueriesNestNineDeep) {
  auto nested = [](int depth) {
    std::string text = "SELECT FROM CUST SELECT NAME";
    for (int i = 0; i < depth; ++i) text += " WHERE NAME IN (FROM CUST SELECT NAME";
    for (int i = 0; i < depth; ++i) text += " )";  // a run of parentheses is one word
    return text + ";";
  };
  const SqlParsed nine = select(nested(9));
  EXPECT_EQ(nine.result, 0) << nine.printed;
  EXPECT_EQ(statement_.blocks.size(), 10u);
  const query_block* sub = statement_.blocks[1].get();
  EXPECT_EQ(sub->subquery_type, static_cast<int>(pred_op::equal));
  EXPECT_EQ(sub->quantifier, query_token::any);
  const SqlParsed ten = select(nested(10));
  EXPECT_EQ(ten.result, 1);
  EXPECT_NE(ten.printed.find("no more than 9 deep"), std::string::npos) << ten.printed;
}

TEST_F(SqlQueryTest, NotInAnUncorrelatedSubqueryIsNotOverEqualAny) {
  ASSERT_EQ(select("SELECT FROM CUST SELECT NAME WHERE NAME NOT IN (FROM ORDERS SELECT CITY);").result, 0);
  const query_node& where = *statement_.top()->where;
  ASSERT_TRUE(where.is_not());
  EXPECT_EQ(where.first->op, pred_op::equal);
  ASSERT_TRUE(where.first->right_col);
  EXPECT_EQ(where.first->right_col->kind, column_kind::subquery);
  EXPECT_EQ(statement_.blocks[1]->quantifier, query_token::any);
}

TEST_F(SqlQueryTest, AComparisonWithASubqueryKeepsItsOwnOperator) {
  // The subquery's own "<" comes after the outer "=" and must not replace it.
  ASSERT_EQ(select("SELECT FROM CUST SELECT NAME WHERE AGE = (FROM CUST SELECT AGE WHERE AGE < 5);").result,
            0);
  const query_node& where = *statement_.top()->where;
  EXPECT_EQ(static_cast<int>(where.op) & ~subquery_op_flag, static_cast<int>(pred_op::equal));
  EXPECT_EQ(statement_.blocks[1]->subquery_type, static_cast<int>(pred_op::equal));
  ASSERT_EQ(
      select("SELECT FROM CUST SELECT NAME WHERE AGE > ANY (FROM CUST SELECT AGE WHERE AGE = 5);").result, 0);
  EXPECT_EQ(statement_.blocks[1]->subquery_type, static_cast<int>(pred_op::greater));
  EXPECT_EQ(statement_.blocks[1]->quantifier, query_token::any);
}

TEST_F(SqlQueryTest, TrimKeepsTheModeItWasWrittenWith) {
  // The inner TRIM and the set function inside the operand must not change the outer mode.
  ASSERT_EQ(select("SELECT FROM CUST SELECT TRIM(LEADING 'x' FROM TRIM(TRAILING 'y' FROM NAME) ), "
                   "TRIM(TRAILING '0' FROM NAME), TRIM(NAME);")
                .result,
            0);
  const auto& columns = statement_.top()->output_columns;
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0]->column->kind, 553);
  EXPECT_EQ(columns[0]->column->left->kind, 554);
  EXPECT_EQ(columns[1]->column->kind, 554);
  EXPECT_EQ(columns[2]->column->kind, 552);
}

TEST_F(SqlQueryTest, SubstringForIsAsLongAsTheCharactersLeft) {
  ASSERT_EQ(select("SELECT FROM CUST SELECT SUBSTRING(NAME FROM 5 FOR 3), SUBSTRING(NAME FROM 11 FOR 5), "
                   "SUBSTRING(NAME FROM 3);")
                .result,
            0);
  const auto& columns = statement_.top()->output_columns;
  const std::int32_t name_length = columns[2]->column->left->sql_length;
  ASSERT_GT(name_length, 11);
  EXPECT_EQ(columns[0]->column->sql_length, 3);
  EXPECT_EQ(columns[1]->column->sql_length, std::min(5, name_length - 10));
  EXPECT_EQ(columns[2]->column->sql_length, name_length - 2);
}

TEST_F(SqlQueryTest, AnInListKeepsEachConstantOnce) {
  ASSERT_EQ(select("SELECT FROM CUST SELECT NAME WHERE CITY IN ('A', 'B', 'A');").result, 0);
  const query_node& leaf = *statement_.top()->where;
  int constants = 0;
  for (const query_column* c = leaf.list_col.get(); c; c = c->right.get()) ++constants;
  EXPECT_EQ(constants, 2);
}

TEST_F(SqlQueryTest, JoinsLinkEachTableToTheNext) {
  host_.voc["ITEMS"] = rec("F^ITEMS^D_ITEMS");
  ASSERT_EQ(select("SELECT FROM CUST JOIN ORDERS ON NAME = CITY LEFT JOIN ITEMS ON CITY = NAME SELECT NAME;")
                .result,
            0);
  const auto& tables = statement_.top()->tables;
  ASSERT_EQ(tables.size(), 3u);
  ASSERT_EQ(tables[0]->join_partners.size(), 1u);
  EXPECT_EQ(tables[0]->join_partners[0].table, tables[1].get());
  EXPECT_EQ(tables[2]->join_parent, tables[1].get());
  EXPECT_FALSE(tables[1]->outer_join);
  EXPECT_TRUE(tables[2]->outer_join);
  EXPECT_TRUE(tables[1]->on_condition);
}

TEST_F(SqlQueryTest, ATableTheUserMayNotReadIsRefused) {
  auto state = std::make_shared<sql_state>();
  state->rights = sql_right::insert;
  files_.states[":ORDERS"] = state;
  const SqlParsed parsed = select("SELECT FROM ORDERS SELECT NAME;");
  EXPECT_EQ(parsed.result, 1);
  EXPECT_NE(parsed.printed.find("You have not been granted the right"), std::string::npos) << parsed.printed;
}

TEST_F(SqlQueryTest, ChangesReachOrdinaryFiles) {
  host_.voc["INSERT"] = rec("V^INSERT^Q");
  host_.voc["DELETE.SQL"] = rec("V^DELETE^Q");
  host_.voc["UPDATE"] = rec("V^UPDATE^Q");
  const SqlParsed insert = parse("INSERT INTO CUST (NAME, CITY) VALUES ('Ann', 'Oslo');", "INSERT");
  ASSERT_EQ(insert.result, 0) << insert.printed;
  const query_block& top = *statement_.top();
  EXPECT_EQ(statement_.kind(), query_stmt_kind::insert_values);
  EXPECT_EQ(statement_.stmt()->sql_operation, query_token::op_insert);
  ASSERT_TRUE(top.target);
  EXPECT_TRUE(top.tables.empty());  // the target is not read as a FROM table
  EXPECT_EQ(top.set_list.size(), 2u);
  ASSERT_TRUE(statement_.stmt()->value_column);
  EXPECT_EQ(statement_.stmt()->value_column->text, "Ann");
  ASSERT_TRUE(statement_.stmt()->value_column->arg_a);
  EXPECT_EQ(statement_.stmt()->value_column->arg_a->text, "Oslo");

  const SqlParsed del = parse("DELETE.SQL FROM CUST WHERE AGE > 3 NOOPTIMIZE;", "DELETE");
  ASSERT_EQ(del.result, 0) << del.printed;
  EXPECT_EQ(statement_.kind(), query_stmt_kind::delete_);
  EXPECT_TRUE(statement_.top()->where);
  EXPECT_TRUE(statement_.stmt()->options & stmt_option::no_optimize);
}

TEST_F(SqlQueryTest, FirstAndSampleOfAChangeAreGivenOnce) {
  host_.voc["INSERT"] = rec("V^INSERT^Q");
  host_.kind = 15;
  const SqlParsed parsed =
      parse("INSERT INTO CUST (NAME) SELECT FROM ORDERS SELECT NAME FIRST 5 FIRST 6 SAMPLED 3 SAMPLED 4;",
            "INSERT");
  ASSERT_EQ(parsed.result, 0) << parsed.printed;
  EXPECT_EQ(statement_.top()->first_limit, 5);
  EXPECT_EQ(statement_.top()->sample_interval, 3);
  EXPECT_NE(parsed.printed.find("FIRST is given twice"), std::string::npos) << parsed.printed;
  EXPECT_NE(parsed.printed.find("SAMPLE is given twice"), std::string::npos) << parsed.printed;
}

TEST_F(SqlQueryTest, TheTableAChangeWritesIsChecked) {
  host_.voc["INSERT"] = rec("V^INSERT^Q");
  host_.voc["DELETE.SQL"] = rec("V^DELETE^Q");
  host_.voc["DIR"] = rec("F^DIR^D_DIR");
  host_.voc["LOCKED"] = rec("F^LOCKED^D_LOCKED");
  host_.voc["RO"] = rec("F^RO^D_RO");
  files_.types[":DIR"] = 1;
  files_.read_only.insert(":RO");
  // Only PUBLIC's SELECT: the rights word, not the user's own privilege record, decides.
  auto select_only = std::make_shared<sql_state>();
  select_only->rights = sql_right::select;
  files_.states[":LOCKED"] = select_only;
  // The target needs no SELECT right of its own; the tables it reads do.
  auto insert_only = std::make_shared<sql_state>();
  insert_only->rights = sql_right::insert;
  insert_only->area = DBcreate_sica(7, "DEMO", "ORDERS");
  sica_append_entry(insert_only->area, SicaSection::columns,
                    sica_encode_column({"NAME", "", "10L", "", "", "", "", 0, 1, 0, 6, 10}));
  files_.states[":ORDERS"] = insert_only;
  const struct {
    const char* text;
    const char* verb;
    const char* shown;  // null: accepted
  } cases[] = {
      {"INSERT INTO RO (NAME) VALUES ('x');", "INSERT", "not opened for writing"},
      {"DELETE.SQL FROM RO;", "DELETE", "not opened for writing"},
      {"INSERT INTO LOCKED (NAME) VALUES ('x');", "INSERT", "right to insert into LOCKED"},
      {"DELETE.SQL FROM LOCKED;", "DELETE", "right to delete from LOCKED"},
      {"DELETE.SQL FROM CUST X;", "DELETE", "must name its table by the file name"},
      {"INSERT INTO DIR (NAME) VALUES ('x');", "INSERT", "directory file DIR"},
      {"INSERT INTO ORDERS (NAME) VALUES ('x');", "INSERT", nullptr},
      {"INSERT INTO CUST (NAME) SELECT FROM ORDERS SELECT NAME;", "INSERT", "You have not been granted"},
      {"INSERT INTO CUST (NAME) SELECT FROM CUST SELECT NAME;", "INSERT", "from the table it inserts into"},
  };
  for (const auto& c : cases) {
    host_.kind = std::string(c.verb) == "INSERT" ? 15 : 4;
    const SqlParsed parsed = parse(c.text, c.verb);
    if (!c.shown) {
      EXPECT_EQ(parsed.result, 0) << c.text << "\n" << parsed.printed;
      continue;
    }
    EXPECT_NE(parsed.result, 0) << c.text;
    EXPECT_NE(parsed.printed.find(c.shown), std::string::npos) << c.text << "\n" << parsed.printed;
  }
}

TEST_F(SqlQueryTest, ToSlistChecksTheListAndItsColumns) {
  const struct {
    const char* text;
    const char* shown;  // null: accepted
  } cases[] = {
      {"SELECT FROM CUST SELECT NAME TO SLIST 3;", nullptr},
      {"SELECT FROM CUST SELECT NAME TO SLIST 'MINE';", nullptr},
      {"SELECT FROM CUST SELECT TO SLIST 11;", "Select list 11 does not exist"},
      {"SELECT FROM CUST, ORDERS SELECT TO SLIST 2;", "must name the columns"},
      {"SELECT FROM CUST SELECT NAME TO SLIST 'MY LIST';", "holds a blank"},
      {"SELECT FROM CUST SELECT PHONES TO SLIST 1;", "multivalued column cannot"},
      {"SELECT FROM CUST SELECT COUNT(*) TO SLIST 1;", "set function cannot"},
  };
  for (const auto& c : cases) {
    const SqlParsed parsed = select(c.text);
    if (!c.shown) {
      EXPECT_EQ(parsed.result, 0) << c.text << "\n" << parsed.printed;
      EXPECT_EQ(statement_.kind(), query_stmt_kind::select) << c.text;
      continue;
    }
    EXPECT_NE(parsed.result, 0) << c.text;
    EXPECT_NE(parsed.printed.find(c.shown), std::string::npos) << c.text << "\n" << parsed.printed;
  }
  ASSERT_EQ(select("SELECT FROM CUST SELECT NAME TO SLIST 'MINE';").result, 0);
  EXPECT_EQ(statement_.stmt()->save_list_name, "MINE");
}

TEST_F(SqlQueryTest, AValueListTakesOneClass) {
  host_.voc["UPDATE"] = rec("V^UPDATE^Q");
  const SqlParsed decimal = parse("UPDATE CUST SET PHONES = <1, 2.5>;", "UPDATE");
  ASSERT_EQ(decimal.result, 0) << decimal.printed;
  ASSERT_EQ(statement_.top()->set_list.size(), 1u);
  const ColumnPtr& list = statement_.top()->set_list[0]->arg_a;
  ASSERT_TRUE(list && list->arg_b);
  EXPECT_EQ(list->data_class, ValueClass::number);
  const SqlParsed mixed = parse("UPDATE CUST SET PHONES = <1, CITY>;", "UPDATE");
  EXPECT_NE(mixed.printed.find("must all be of one kind"), std::string::npos) << mixed.printed;
  const SqlParsed texts = parse("UPDATE CUST SET PHONES = <1, 'X'>;", "UPDATE");
  ASSERT_EQ(texts.result, 0) << texts.printed;
  EXPECT_EQ(statement_.top()->set_list[0]->arg_a->data_class, ValueClass::text);
}

TEST_F(SqlQueryTest, OrderByAndGroupByShapeTheStatement) {
  const SqlParsed parsed = select("SELECT FROM CUST SELECT CITY, COUNT(*) GROUP BY CITY ORDER BY 1 DESC;");
  ASSERT_EQ(parsed.result, 0) << parsed.printed;
  const query_block& top = *statement_.top();
  EXPECT_EQ(statement_.kind(), query_stmt_kind::sort);
  EXPECT_TRUE(statement_.stmt()->options & stmt_option::sorted);
  ASSERT_EQ(top.sort_keys.size(), 1u);
  EXPECT_TRUE(top.sort_keys[0].descending);
  EXPECT_EQ(top.sort_keys[0].output_column, top.output_columns[0].get());
  ASSERT_EQ(top.group_by.size(), 1u);
  EXPECT_EQ(top.output_columns[1]->column->set_function, query_token::count_star);
  EXPECT_TRUE(top.set_functions);
}

}  // namespace
}  // namespace kestrune::testing
