// The selection compiled for a table's scan decides every record as the row engine does: each
// condition selects the same rows compiled as it does joined with a condition that keeps it
// from compiling, and which always holds; and the compiled form alone lets through those rows
// and no others.

#include <algorithm>
#include <cctype>

#include "base/text/collate.h"
#include "exec/plan/plan_step.h"
#include "exec/rows/run/record_filter.h"
#include "exec/rows_fixture.h"

namespace kestrune::testing {
namespace {

const std::string null(1, '\x80');
constexpr char VM = '\xFD';

class CompiledSelection;
using Make = QueryNodePtr (*)(CompiledSelection&);

struct SelectionCase {
  const char* query;
  Make where;
};

class CompiledSelection : public RowsTest {
 public:
  static const std::vector<SelectionCase>& selection_cases();

  void SetUp() override {
    RowsTest::SetUp();
    make_file("ITEMS", records_);
  }

  // ITEMS: name, amount (a number stored as text), code (right-justified), tags (multivalued).
  const VocRecords records_ = {{"1", voc({"Ann", "30", "7", "a"})},
                               {"2", voc({"bob", "030", "10", std::string("a") + VM + "b"})},
                               {"3", voc({"Cy", null, "9", ""})},
                               {"4", voc({"", "", "", "b"})},
                               {"5", voc({"Eve", "+30.0", "100", std::string("c") + VM + null})},
                               {"6", voc({"Fay", "abc", "08", std::string("b") + VM + "b"})},
                               {"7", voc({"Gus", "-5", "7", "A"})},
                               {"8", voc({"hal", "29.99", "x", "a"})},
                               // A segment mark ends a field but does not count as a field mark;
                               // a record may end before the fields a condition reads.
                               {"9", voc({"Ian\xFF"
                                          "bob",
                                          "7\xFF"
                                          "0",
                                          "12", "a"})},
                               {"10", voc({"bob"})}};

  ColumnPtr name() { return field(items_, "NAME", 1); }
  ColumnPtr amount() { return field(items_, "AMOUNT", 2, "8R"); }
  ColumnPtr code() { return field(items_, "CODE", 3, "5R"); }
  ColumnPtr tags() { return field(items_, "TAGS", 4, "5L", "M"); }
  ColumnPtr id() { return field(items_, "@ID", 0, "5R"); }

  // The ids that SELECT @ID FROM ITEMS WHERE ... gives, sorted; `compiled` tells whether the
  // scan decided the records by the compiled form.
  // The ids of the records that the compiled form of the last statement lets through.
  std::vector<std::string> passed() const {
    std::vector<std::string> out;
    for (const auto& [key, record] : records_)
      if (filter_ && filter_->may_pass(key, record)) out.push_back(key);
    std::sort(out.begin(), out.end());
    return out;
  }

  template <class F>
  std::vector<std::string> ids(F where, bool uncompilable, bool& compiled) {
    query_block* top = start(true);
    items_ = table("ITEMS");
    output(top, id());
    QueryNodePtr tree = where(*this);
    if (uncompilable) {
      // NOT (NAME IS NULL AND NAME IS NOT NULL) always holds, and IS NULL does not compile.
      ColumnPtr n = name();
      tree = both(tree, query_token::and_,
                  negated(both(leaf(n, pred_op::is_null, null_literal()), query_token::and_,
                               leaf(n, pred_op::is_not_null, null_literal()))));
    }
    top->where = tree;
    EXPECT_GE(run(), 0);
    filter_ = top->join_plan ? top->join_plan->filter : nullptr;
    compiled = filter_ != nullptr;
    std::vector<std::string> rows = sink_.rows;
    sink_.rows.clear();
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // What SELECT COUNT(*) FROM ITEMS WHERE ... gives, and whether its scan decided the rows.
  std::string count(Make where, bool& decided) {
    query_block* top = start(true);
    items_ = table("ITEMS");
    top->set_functions = true;
    output(top, set_function(query_token::count_star, nullptr));
    top->where = where(*this);
    EXPECT_GE(run(), 0);
    decided = top->join_plan && top->join_plan->filter && top->join_plan->filter->decides(top->where.get());
    const std::string rows =
        sink_.rows.size() == 1 ? sink_.rows.front() : "rows: " + std::to_string(sink_.rows.size());
    sink_.rows.clear();
    return rows;
  }

  table_ref* items_ = nullptr;
  std::shared_ptr<const RecordFilter> filter_;
};

// Selections that compile, each with what makes the row engine's reading of it differ from a
// plain one.
const std::vector<SelectionCase>& CompiledSelection::selection_cases() {
  static const std::vector<SelectionCase> cases = {
      {"AMOUNT > 29: numbers stored as text, nulls, empty as 0",
       [](CompiledSelection& t) { return t.leaf(t.amount(), pred_op::greater, t.literal("29")); }},
      {"AMOUNT = 30",
       [](CompiledSelection& t) { return t.leaf(t.amount(), pred_op::equal, t.literal("30")); }},
      {"AMOUNT <= 0",
       [](CompiledSelection& t) { return t.leaf(t.amount(), pred_op::less_equal, t.literal("0")); }},
      {"AMOUNT <> 30",
       [](CompiledSelection& t) { return t.leaf(t.amount(), pred_op::not_equal, t.literal("30")); }},
      {"NAME >= 'b': the collation of texts",
       [](CompiledSelection& t) { return t.leaf(t.name(), pred_op::greater_equal, t.literal("b", 'L')); }},
      {"NAME = ''",
       [](CompiledSelection& t) { return t.leaf(t.name(), pred_op::equal, t.literal("", 'L')); }},
      {"NAME = 'bob': texts equal by their bytes",
       [](CompiledSelection& t) { return t.leaf(t.name(), pred_op::equal, t.literal("bob", 'L')); }},
      {"NAME < 'Ian'",
       [](CompiledSelection& t) { return t.leaf(t.name(), pred_op::less, t.literal("Ian", 'L')); }},
      {"AMOUNT < 8: the field ends at a segment mark",
       [](CompiledSelection& t) { return t.leaf(t.amount(), pred_op::less, t.literal("8")); }},
      {"AMOUNT = 0 AND CODE < 20: fields past the record's end",
       [](CompiledSelection& t) {
         return both(t.leaf(t.amount(), pred_op::equal, t.literal("0")), query_token::and_,
                     t.leaf(t.code(), pred_op::less, t.literal("20")));
       }},
      {"TAGS = 'a' AND NAME > 'I': fields read out of their order",
       [](CompiledSelection& t) {
         return both(t.leaf(t.tags(), pred_op::equal, t.literal("a", 'L')), query_token::and_,
                     t.leaf(t.name(), pred_op::greater, t.literal("I", 'L')));
       }},
      {"CODE < 10: a right-justified field holding texts that are not numbers",
       [](CompiledSelection& t) { return t.leaf(t.code(), pred_op::less, t.literal("10")); }},
      {"TAGS = 'b': any value of a multivalued field",
       [](CompiledSelection& t) { return t.leaf(t.tags(), pred_op::equal, t.literal("b", 'L')); }},
      {"TAGS <> 'a'",
       [](CompiledSelection& t) { return t.leaf(t.tags(), pred_op::not_equal, t.literal("a", 'L')); }},
      {"@ID > 3", [](CompiledSelection& t) { return t.leaf(t.id(), pred_op::greater, t.literal("3")); }},
      {"NOT AMOUNT > 29: unknown stays unknown",
       [](CompiledSelection& t) { return negated(t.leaf(t.amount(), pred_op::greater, t.literal("29"))); }},
      {"NAME = 'Ann' OR AMOUNT < 0",
       [](CompiledSelection& t) {
         return both(t.leaf(t.name(), pred_op::equal, t.literal("Ann", 'L')), query_token::or_,
                     t.leaf(t.amount(), pred_op::less, t.literal("0")));
       }},
      {"NOT (TAGS = 'a' AND AMOUNT >= 30)",
       [](CompiledSelection& t) {
         return negated(both(t.leaf(t.tags(), pred_op::equal, t.literal("a", 'L')), query_token::and_,
                             t.leaf(t.amount(), pred_op::greater_equal, t.literal("30"))));
       }},
      {"AMOUNT > 0 AND AMOUNT < 100 OR NAME = 'hal'",
       [](CompiledSelection& t) {
         QueryNodePtr range = both(t.leaf(t.amount(), pred_op::greater, t.literal("0")), query_token::and_,
                                   t.leaf(t.amount(), pred_op::less, t.literal("100")));
         return both(range, query_token::or_, t.leaf(t.name(), pred_op::equal, t.literal("hal", 'L')));
       }},
  };
  return cases;
}

TEST_F(CompiledSelection, SelectsWhatTheRowEngineSelects) {
  for (const SelectionCase& c : selection_cases()) {
    bool compiled = false, plain = false;
    const std::vector<std::string> fast = ids(c.where, false, compiled);
    // The compiled form alone lets through exactly the records that the selection takes.
    const std::vector<std::string> through = passed();
    const std::vector<std::string> general = ids(c.where, true, plain);
    EXPECT_TRUE(compiled) << c.query;
    EXPECT_FALSE(plain) << c.query;
    EXPECT_EQ(fast, general) << c.query;
    EXPECT_EQ(through, general) << c.query;
  }
}

// A COUNT(*) takes the rows that the compiled selection lets through without the row engine
// deciding them again: its count is the number of rows the selection selects.
TEST_F(CompiledSelection, CountsWhatTheRowEngineSelects) {
  for (const SelectionCase& c : selection_cases()) {
    bool plain = false, decided = false;
    const std::vector<std::string> general = ids(c.where, true, plain);
    EXPECT_EQ(count(c.where, decided), std::to_string(general.size())) << c.query;
    EXPECT_TRUE(decided) << c.query;
  }
}

// The scan decides the records of a group where they lie; a record that goes on in overflow
// buffers is assembled first and decided as it is handed out.
TEST_F(CompiledSelection, ARecordInOverflowBuffersIsDecidedWhole) {
  const std::string long_x(9000, 'x'), long_y(9000, 'y');
  make_file("LONG", {{"1", voc({"Ann", "30"})},
                     {"2", voc({long_x, "40"})},
                     {"3", voc({long_y, "10"})},
                     {"4", voc({"Bob", "50"})}});
  const struct {
    const char* query;
    Make where;
    std::vector<std::string> expected;
  } cases[] = {
      {"AMOUNT > 20",
       [](CompiledSelection& t) { return t.leaf(t.amount(), pred_op::greater, t.literal("20")); },
       {"1", "2", "4"}},
      {"NAME > 'w'",
       [](CompiledSelection& t) { return t.leaf(t.name(), pred_op::greater, t.literal("w", 'L')); },
       {"2", "3"}},
      {"NAME = 'Bob' OR AMOUNT < 20",
       [](CompiledSelection& t) {
         return both(t.leaf(t.name(), pred_op::equal, t.literal("Bob", 'L')), query_token::or_,
                     t.leaf(t.amount(), pred_op::less, t.literal("20")));
       },
       {"3", "4"}},
  };
  for (const auto& c : cases) {
    query_block* top = start(true);
    items_ = table("LONG");
    output(top, id());
    top->where = c.where(*this);
    EXPECT_GE(run(), 0);
    EXPECT_TRUE(top->join_plan && top->join_plan->filter) << c.query;
    std::vector<std::string> rows = sink_.rows;
    sink_.rows.clear();
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.expected) << c.query;
  }
}

// A collation that folds case, so that its use shows.
class FoldedCollation final : public Collation {
 public:
  static std::string folded(STR text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  int compare(STR left, STR right, int) const override { return folded(left).compare(folded(right)); }
  bool active() const override { return true; }
  int collate(STR left, STR right, bool ascending) const override {
    const int order = folded(left).compare(folded(right));
    return ascending ? order : -order;
  }
};

// Texts compare by their bytes only while no collation applies: under one, the compiled form
// gives what the collation gives, as the row engine does.
TEST_F(CompiledSelection, TextsFollowTheCollationInForce) {
  const FoldedCollation folded;
  const Collation* const before = current_collation();
  set_collation(&folded);
  const struct {
    const char* query;
    Make where;
    std::vector<std::string> expected;
  } cases[] = {
      {"NAME = 'BOB'",
       [](CompiledSelection& t) { return t.leaf(t.name(), pred_op::equal, t.literal("BOB", 'L')); },
       {"10", "2"}},
      {"TAGS = 'a'",
       [](CompiledSelection& t) { return t.leaf(t.tags(), pred_op::equal, t.literal("a", 'L')); },
       {"1", "2", "7", "8", "9"}},
      {"NAME < 'c'",
       [](CompiledSelection& t) { return t.leaf(t.name(), pred_op::less, t.literal("c", 'L')); },
       {"1", "10", "2", "4"}},
  };
  for (const auto& c : cases) {
    bool compiled = false, plain = false;
    const std::vector<std::string> fast = ids(c.where, false, compiled);
    const std::vector<std::string> through = passed();
    const std::vector<std::string> general = ids(c.where, true, plain);
    EXPECT_TRUE(compiled) << c.query;
    EXPECT_EQ(fast, c.expected) << c.query;
    EXPECT_EQ(through, c.expected) << c.query;
    EXPECT_EQ(general, c.expected) << c.query;
  }
  set_collation(before);
}

TEST_F(CompiledSelection, AConditionThatNeedsTheRowEngineIsNotCompiled) {
  bool compiled = true;
  // A field compared with a field, an IN list and BETWEEN take the general path whole.
  const Make general[] = {
      [](CompiledSelection& t) { return t.leaf(t.amount(), pred_op::greater, t.code()); },
      [](CompiledSelection& t) {
        return both(t.leaf(t.name(), pred_op::equal, t.literal("Ann", 'L')), query_token::and_,
                    t.leaf(t.amount(), pred_op::between, t.literal("1"), t.literal("50")));
      },
  };
  for (const Make where : general) {
    (void)ids(where, false, compiled);
    EXPECT_FALSE(compiled);
  }
}

}  // namespace
}  // namespace kestrune::testing
