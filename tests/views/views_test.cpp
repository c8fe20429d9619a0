// Views read, joined and changed through SQL statements, with their CHECK OPTION, the literals
// their conditions fix, and the rights of their owners.

#include "statements/record_statements.h"
#include "views/view_fixture.h"

namespace kestrune {
namespace {

using testing::TestColumn;
using testing::voc;

const std::vector<TestColumn> item_columns = {{"ID", 0}, {"NAME", 1}, {"QTY", 2, 0, "6R"}, {"H", 3, 0, "4R"}};
const std::vector<TestColumn> view_columns = {{"ID", 0}, {"NAME", 1}, {"QTY", 2, 0, "6R"}};

constexpr std::uint32_t keyed_view = view_flag::updatable | view_flag::key_readable;

class Views : public testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    make_table("ITEMS", area_of("ITEMS", me(), item_columns), item_columns,
               {{"a", voc({"Ann", "3", "1"})}, {"b", voc({"Bob", "0", "2"})}, {"c", voc({"Cy", "7", "1"})}});
    make_table("OUT", area_of("OUT", me(), view_columns), view_columns, {});
  }
  // A view of the rows of ITEMS with H = 1, showing ID, NAME and QTY.
  void make_h1(const std::string& name, std::uint32_t flags, const std::string& condition = "H = 1") {
    make_view(name, area_of(name, me(), view_columns), view_columns, flags,
              "SELECT ID, NAME, QTY FROM ITEMS WHERE " + condition + ";", "30001-1-30000 1-1-1 2-1-2");
  }
};

TEST_F(Views, ASelectThroughAViewReadsOnlyItsRows) {
  make_h1("V1", keyed_view);
  EXPECT_EQ(run("SELECT ID, NAME FROM V1;"), 2);
  const std::string out = output_of("SELECT ID, NAME, QTY FROM V1 WHERE QTY > 5;");
  EXPECT_NE(out.find("c             Cy                 7"), std::string::npos) << out;
  EXPECT_EQ(out.find("Ann"), std::string::npos) << out;
  EXPECT_EQ(out.find("Bob"), std::string::npos) << out;
}

TEST_F(Views, ASortedSelectThroughAKeyedViewShowsEveryColumn) {
  make_h1("V1", keyed_view);
  const std::string out = output_of("SELECT ID, NAME, QTY FROM V1 ORDER BY NAME DESC;");
  const std::size_t cy = out.find("c             Cy                 7");
  const std::size_t ann = out.find("a             Ann                3");
  EXPECT_NE(cy, std::string::npos) << out;
  EXPECT_NE(ann, std::string::npos) << out;
  EXPECT_LT(cy, ann) << out;
}

// Constants that the selection compares the key of a keyed view with are the view's ids: its
// rows come in their order, and the selection still decides them.
TEST_F(Views, TheKeyConstantsOfTheSelectionNameTheViewsRowsInTheirOrder) {
  make_h1("V1", keyed_view);
  for (const bool c_first : {true, false}) {
    const std::string out = output_of(c_first ? "SELECT ID, NAME FROM V1 WHERE ID IN ('c', 'a', 'c');"
                                              : "SELECT ID, NAME FROM V1 WHERE ID IN ('a', 'c');");
    const std::size_t cy = out.find("c             Cy");
    const std::size_t ann = out.find("a             Ann");
    ASSERT_NE(cy, std::string::npos) << out;
    ASSERT_NE(ann, std::string::npos) << out;
    EXPECT_EQ(cy < ann, c_first) << out;
    EXPECT_EQ(out.find("Cy", cy + 16), std::string::npos) << "each id once: " << out;
  }
  EXPECT_EQ(run("SELECT ID FROM V1 WHERE ID = 'b';"), 0) << "b is no row of the view";
  EXPECT_EQ(run("SELECT ID FROM V1 WHERE ID = 'c' AND QTY > 9;"), 0) << "the selection still decides";
}

TEST_F(Views, AViewJoinsAndNestsInAnotherQuery) {
  make_h1("V1", keyed_view);
  const std::vector<TestColumn> colours = {{"K", 0}, {"COLOUR", 1}};
  make_table("COLOURS", area_of("COLOURS", me(), colours), colours,
             {{"a", voc({"red"})}, {"b", voc({"blue"})}, {"c", voc({"green"})}});
  // Each view row meets each row of the other table.
  EXPECT_EQ(run("SELECT ID FROM V1, COLOURS;"), 6);
  EXPECT_EQ(run("SELECT ID FROM COLOURS, V1;"), 6);
  EXPECT_EQ(run("SELECT ID FROM ITEMS WHERE ID IN (SELECT ID FROM V1);"), 2);
  // A view over the view reads the inner view's rows first.
  make_view("V2", area_of("V2", me(), view_columns), view_columns, keyed_view,
            "SELECT ID, NAME, QTY FROM V1 WHERE QTY > 5", "30001-1-30000 1-1-1 2-1-2");
  EXPECT_EQ(run("SELECT ID FROM V2;"), 1);
}

TEST_F(Views, ChangesReachTheBaseRowAndLeaveHiddenColumnsAlone) {
  make_h1("V1", keyed_view);
  EXPECT_EQ(run("UPDATE V1 SET QTY = 9 WHERE ID = 'a';"), 1);
  EXPECT_EQ(record("ITEMS", "a"), "Ann^9^1");
  // Row b lies outside the view: neither changed nor deleted through it.
  EXPECT_EQ(run("UPDATE V1 SET QTY = 9 WHERE ID = 'b';"), 0);
  EXPECT_EQ(run("DELETE FROM V1 WHERE ID = 'b';"), 0);
  EXPECT_EQ(record("ITEMS", "b"), "Bob^0^2");
  EXPECT_EQ(run("DELETE FROM V1 WHERE ID = 'c';"), 1);
  EXPECT_EQ(record("ITEMS", "c"), "-");
  // The hidden column takes the literal the view's condition fixes it to.
  EXPECT_EQ(run("INSERT INTO V1 (ID, NAME, QTY) VALUES ('z', 'Zed', 4);"), 1);
  EXPECT_EQ(record("ITEMS", "z"), "Zed^4^1");
}

TEST_F(Views, AConditionUnderOrFixesNoHiddenColumn) {
  make_h1("V1", keyed_view, "H = 1 OR H = 2");
  EXPECT_EQ(run("UPDATE V1 SET QTY = 5 WHERE ID = 'b';"), 1);
  EXPECT_EQ(record("ITEMS", "b"), "Bob^5^2");
  // The hidden column is left out, and so null.
  EXPECT_EQ(run("INSERT INTO V1 (ID, NAME, QTY) VALUES ('y', 'Yo', 1);"), 1);
  EXPECT_EQ(record("ITEMS", "y"), "Yo^1^\x80");
}

TEST_F(Views, TheCheckOptionRefusesRowsThatLeaveTheView) {
  make_view("VQ", area_of("VQ", me(), view_columns), view_columns, keyed_view | view_flag::check_option,
            "SELECT ID, NAME, QTY FROM ITEMS WHERE QTY > 0;", "30001-1-30000 1-1-1 2-1-2");
  EXPECT_EQ(run("UPDATE VQ SET QTY = 0 WHERE ID = 'a';"), -1);
  EXPECT_EQ(record("ITEMS", "a"), "Ann^3^1");
  EXPECT_EQ(run("INSERT INTO VQ (ID, NAME, QTY) VALUES ('n', 'No', 0);"), -1);
  EXPECT_EQ(record("ITEMS", "n"), "-");
  EXPECT_EQ(run("UPDATE VQ SET QTY = 2 WHERE ID = 'a';"), 1);
  EXPECT_EQ(record("ITEMS", "a"), "Ann^2^1");
  // Without the option the same change passes and the row leaves the view.
  make_view("VN", area_of("VN", me(), view_columns), view_columns, keyed_view,
            "SELECT ID, NAME, QTY FROM ITEMS WHERE QTY > 0;", "30001-1-30000 1-1-1 2-1-2");
  EXPECT_EQ(run("UPDATE VN SET QTY = 0 WHERE ID = 'a';"), 1);
  EXPECT_EQ(record("ITEMS", "a"), "Ann^0^1");
}

TEST_F(Views, AViewThatIsNotUpdatableTakesNoChanges) {
  make_h1("VR", view_flag::read_only);
  EXPECT_EQ(run("SELECT ID FROM VR;"), 2);
  EXPECT_EQ(run("UPDATE VR SET QTY = 1 WHERE ID = 'a';"), -1);
  EXPECT_EQ(last_message, msg::query_view_takes_no_change.number);
  EXPECT_EQ(record("ITEMS", "a"), "Ann^3^1");
}

// Rights: the test user is `me()`; other owners are user numbers no process runs as.
constexpr std::int32_t other = 4242, third = 4243;

class ViewRights : public testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    make_table("OUT", area_of("OUT", me(), view_columns), view_columns, {});
  }
  void base_owned_by(std::int32_t owner, std::uint32_t public_privileges) {
    SICA area = area_of("ITEMS", owner, item_columns);
    if (public_privileges) grant(area, -1, public_privileges);
    make_table("ITEMS", std::move(area), item_columns, {{"a", voc({"Ann", "3", "1"})}});
  }
  void view_owned_by(std::int32_t owner) {
    SICA area = area_of("V1", owner, view_columns);
    grant(area, -1, sica_privilege::select | sica_privilege::update);
    make_view("V1", std::move(area), view_columns, keyed_view, "SELECT ID, NAME, QTY FROM ITEMS;",
              "30001-1-30000 1-1-1 2-1-2");
  }
};

TEST_F(ViewRights, NoRightOnATableRefusesItDirectlyInASubqueryAndThroughAView) {
  base_owned_by(other, 0);
  view_owned_by(me());
  // The refusal (36010) is followed by the file's own message.
  EXPECT_EQ(run("SELECT ID FROM ITEMS;"), -1);
  EXPECT_EQ(last_message, msg::file_unreachable.number);
  EXPECT_EQ(run("SELECT ID FROM OUT WHERE ID IN (SELECT ID FROM ITEMS);"), -1);
  EXPECT_EQ(last_message, msg::file_unreachable.number);
  EXPECT_EQ(run("SELECT ID FROM V1;"), -1);
  EXPECT_EQ(last_message, msg::not_permitted.number);
}

TEST_F(ViewRights, SelectAloneReadsButChangesNothing) {
  base_owned_by(other, sica_privilege::select);
  view_owned_by(me());
  EXPECT_EQ(run("SELECT ID FROM ITEMS;"), 1);
  EXPECT_EQ(run("UPDATE ITEMS SET QTY = 1;"), -1);
  EXPECT_EQ(run("DELETE FROM ITEMS;"), -1);
  EXPECT_EQ(run("SELECT ID FROM V1;"), 1);
  EXPECT_EQ(run("UPDATE V1 SET QTY = 1;"), -1);
  EXPECT_EQ(last_message, msg::sql_no_update_right.number);
  EXPECT_EQ(record("ITEMS", "a"), "Ann^3^1");
}

TEST_F(ViewRights, AnotherOwnersViewNeedsTheGrantOption) {
  // The view's owner holds SELECT on the base table only through PUBLIC, without grant option.
  base_owned_by(third, sica_privilege::select);
  view_owned_by(other);
  EXPECT_EQ(run("SELECT ID FROM V1;"), -1);
  EXPECT_EQ(last_message, msg::not_permitted.number);
}

TEST_F(ViewRights, APublicGrantWithGrantOptionServesEveryViewOwner) {
  base_owned_by(third, sica_privilege::select | 0x40);
  view_owned_by(other);
  EXPECT_EQ(run("SELECT ID FROM V1;"), 1);
  EXPECT_EQ(run("UPDATE V1 SET QTY = 1;"), -1);
}

TEST_F(ViewRights, AViewOfTheTablesOwnerPassesTheOwnersRights) {
  // The user has no right on the base table, but the view's owner owns both.
  base_owned_by(other, 0);
  view_owned_by(other);
  EXPECT_EQ(run("SELECT ID FROM V1;"), 1);
  EXPECT_EQ(run("UPDATE V1 SET QTY = 8;"), 1);
  EXPECT_EQ(record("ITEMS", "a"), "Ann^8^1");
}

TEST_F(ViewRights, NoRightOnATableRefusesItToRetrievalSentencesAndToTheLanguage) {
  base_owned_by(other, 0);
  EXPECT_EQ(run("LIST ITEMS NAME"), -1);
  EXPECT_EQ(run("COUNT ITEMS"), -1);
  EXPECT_EQ(last_message, msg::not_permitted.number);
  int status = 0;
  EXPECT_EQ(open_file_by_name("", "ITEMS", false, status), nullptr);
}

TEST_F(ViewRights, SelectAloneReadsThroughTheLanguageButChangesNothing) {
  base_owned_by(other, sica_privilege::select);
  EXPECT_EQ(run("LIST ITEMS NAME"), 1);
  int status = 0;
  std::shared_ptr<FDESC> items = open_file_by_name("", "ITEMS", false, status);
  ASSERT_NE(items, nullptr);
  const RecordOutcome read = read_record(*items, "a", ReadLock::none, true);
  EXPECT_EQ(read.outcome, IoOutcome::then_clause);
  const RecordOutcome written = write_record(*items, "a", "Bob^9^9", false, true);
  EXPECT_EQ(written.outcome, IoOutcome::else_clause);
  EXPECT_EQ(written.status, msg::statement_no_write_right.number);
  const RecordOutcome deleted = delete_record(*items, "a", true);
  EXPECT_EQ(deleted.status, msg::statement_no_delete_right.number);
  EXPECT_EQ(record("ITEMS", "a"), "Ann^3^1");
}

}  // namespace
}  // namespace kestrune
