#include <gtest/gtest.h>

#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "model_fixture.h"
#include "query/model/block.h"
#include "record/select/select.h"

namespace kestrune {
namespace {

using testing::record;

TEST(QueryBlocks, SubBlocksAreNumberedAcrossLevelsAndAtMostTwentyHangFromOne) {
  QueryStatement statement;
  query_block* top = query_block_new(statement, nullptr);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->number, 0);
  EXPECT_NE(top->stmt, nullptr);
  EXPECT_EQ(top->sample_interval, 1);
  query_block* first = query_block_new(statement, top);
  query_block* inner = query_block_new(statement, first);
  EXPECT_EQ(first->number, 1);
  EXPECT_EQ(inner->number, 2);
  EXPECT_EQ(inner->parent, first);
  EXPECT_EQ(top->next, first);
  EXPECT_EQ(first->next, inner);
  for (int i = 0; i < 19; ++i) ASSERT_NE(query_block_new(statement, top), nullptr) << i;
  EXPECT_EQ(top->children.size(), 20u);
  EXPECT_EQ(query_block_new(statement, top), nullptr) << "the 21st";
  EXPECT_EQ(statement.blocks.size(), 22u);

  query_block_free(statement);
  EXPECT_TRUE(statement.blocks.empty());
  query_block* again = query_block_new(statement, nullptr);
  EXPECT_EQ(query_block_new(statement, again)->number, 1) << "a new statement counts from 1";
}

TEST(QueryBlocks, ANestedStatementSharesTheStatementDate) {
  QueryStatement outer;
  query_block_new(outer, nullptr);
  EXPECT_TRUE(outer.stmt()->owns_statement_date);
  ATvar[at::sql_date] = VAR::of_string("marked");
  {
    QueryStatement inner;
    query_block_new(inner, nullptr);
    EXPECT_FALSE(inner.stmt()->owns_statement_date);
  }
  EXPECT_EQ(ATvar[at::sql_date].string(), "marked") << "the inner statement took no new date";
  query_block_free(outer);
  QueryStatement next;
  query_block_new(next, nullptr);
  EXPECT_TRUE(next.stmt()->owns_statement_date);
}

class Tables : public testing::ModelTest {};

TEST_F(Tables, NamesQualifiersAndPseudoTables) {
  table_ref* plain = table_ref_new(statement_, {.file = &file_});
  EXPECT_EQ(plain->display_name, "CUST");
  EXPECT_EQ(top_->tables.size(), 2u);
  table_ref* aliased = table_ref_new(statement_, {.file = &file_, .correlation_name = "C"});
  EXPECT_EQ(aliased->display_name, "C");
  table_ref* assoc = table_ref_new(
      statement_, {.file = &file_, .voc_record = record({"F", "CUST", "D_CUST", "", "", "", "", "", "TEL"})});
  EXPECT_EQ(assoc->display_name, std::string("CUST\xFBTEL"));
  EXPECT_EQ(assoc->qualifier, "TEL");
  EXPECT_EQ(assoc->association, "TEL");
  const std::string null_field9 = record({"F", "", "", "", "", "", "", "", std::string(sql_null_text())});
  file_entry tmp, old;
  tmp.name = "@TMP";
  old.name = "@OLD";
  EXPECT_EQ(table_ref_new(statement_, {.file = &tmp, .voc_record = null_field9})->access_method, 'K');
  EXPECT_EQ(table_ref_new(statement_, {.file = &old, .voc_record = null_field9})->access_method, 'O');
}

TEST_F(Tables, OnlyOneTableMayBeNamedWithInquire) {
  ASSERT_NE(table_ref_new(statement_, {.file = &file_, .inquire = true}), nullptr);
  EXPECT_EQ(table_ref_new(statement_, {.file = &file_, .inquire = true}), nullptr);
}

TEST_F(Tables, SelectListNumbers) {
  table_ref* far = table_ref_new(statement_, {.file = &file_, .list_number = 11});
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(far->list_number, 0) << "a retrieval sentence reads list 0";
  EXPECT_EQ(far->input_list, &Select[0]);
  start(true);
  EXPECT_EQ(table_ref_new(statement_, {.file = &file_, .list_number = 3}), nullptr) << "list 3 is not active";
  EXPECT_EQ(table_ref_new(statement_, {.file = &file_, .list_number = 11}), nullptr);
}

TEST_F(Tables, ReleasingTellsTheListenerOfEveryTableOnce) {
  struct Listener : BlockReleaseListener {
    int closing = 0, released = 0;
    void tables_closing(QueryStatement&) override { ++closing; }
    void table_released(QueryStatement&, table_ref&) override { ++released; }
  } listener;
  set_block_release_listener(&listener);
  top_->stmt->files.push_back(std::make_unique<file_entry>());
  query_block* sub = query_block_new(statement_, top_);
  statement_.building = sub;
  table_ref_new(statement_, {.file = &file_});
  top_->where = sql_pred_leaf(statement_, literal("1"), literal("1"), nullptr, 2, false, nullptr, nullptr);
  query_block_free(statement_);
  set_block_release_listener(nullptr);
  EXPECT_EQ(listener.closing, 1);
  EXPECT_EQ(listener.released, 2);
}

}  // namespace
}  // namespace kestrune
