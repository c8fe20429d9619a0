// Editing catalog areas: where entries go, what the counts and offsets become, and how the
// event and action word follows the triggers and referential actions.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "area_fixture.h"
#include "sqlcat/edit.h"
#include "sqlcat/lookup.h"
#include "sqlcat/state.h"
#include "support/temp_dir.h"

namespace kestrune::testing {
namespace {

SICA take(SicaEdit edit) {
  EXPECT_TRUE(edit.ok());
  return edit.area ? std::move(*edit.area) : SICA{};
}

TEST(SicaEdit, ColumnsAreNumberedAndLaterSectionsMove) {
  SICA area = DBcreate_sica(7, "S", "T");
  area = take(DBadd_sica_uniquec(area, nullptr, 9));
  const std::int32_t unique_at = area.section_offset(SicaSection::uniques);
  std::vector<sica_column> columns = {data_column("A", 0, 6), data_column("B", 0, 6), key_column("K", 0),
                                      data_column("C", 0, 0)};
  for (sica_column& c : columns) {
    const std::int32_t before = area.size();
    area = take(DBadd_sica_column(area, c));
    EXPECT_EQ(area.section_offset(SicaSection::columns), sica_word::header_size);
    EXPECT_EQ(area.section_offset(SicaSection::uniques) - unique_at, area.size() - 220 - 12) << c.name;
    EXPECT_GT(area.size(), before);
  }
  EXPECT_EQ(columns[0].column_number, 1);
  EXPECT_EQ(columns[1].column_number, 2);
  EXPECT_EQ(columns[2].key_position, 1);
  EXPECT_EQ(columns[2].column_number, 0);
  EXPECT_EQ(columns[3].column_number, 3);
  EXPECT_EQ(area.data_column_count(), 3);
  EXPECT_EQ(area.key_column_count(), 1);
  EXPECT_EQ(area.word(sica_word::last_column), 3);
  EXPECT_TRUE(area.valid_layout());
  EXPECT_EQ(DBget_sica_uniquec(area, std::nullopt, 1, std::nullopt)->columns, "9");

  sica_column renamed = columns[1];
  renamed.format = "40L";
  area = take(DBput_sica_column(area, renamed));
  EXPECT_EQ(DBget_sica_column(area, {.name = STR("B")})->format, "40L");
  sica_column wrong = columns[1];
  wrong.column_number = 5;
  wrong.key_position = 2;
  EXPECT_EQ(DBput_sica_column(area, wrong).status, SicaEditStatus::refused);
  sica_column unnamed;
  EXPECT_EQ(DBadd_sica_column(area, unnamed).status, SicaEditStatus::refused);
}

TEST(SicaEdit, ChecksAreRemovedByNameOrUnnamedOrdinal) {
  SICA area = DBcreate_sica(7, "S", "T");
  for (const char* name : {"", "POSITIVE", ""})
    area = take(DBadd_sica_constraint(area, {name, "1", "A > 0", "code"}));
  EXPECT_EQ(DBdelete_sica_constraint(area, "UNNAMED*2").status, SicaEditStatus::refused);
  SICA without_third = take(DBdelete_sica_constraint(area, "UNNAMED*3"));
  EXPECT_EQ(without_third.section_count(SicaSection::checks), 2);
  EXPECT_EQ(sica_decode_check(without_third.entries(SicaSection::checks)[1])->name, "POSITIVE");
  SICA without_named = take(DBdelete_sica_constraint(area, "POSITIVE"));
  EXPECT_EQ(without_named.section_count(SicaSection::checks), 2);
  EXPECT_TRUE(without_named.valid_layout());
  EXPECT_EQ(DBadd_sica_constraint(area, {"X", "", "", ""}).status, SicaEditStatus::refused);
}

TEST(SicaEdit, ActionBitsFollowTheReferencedByEntries) {
  SICA area = DBcreate_sica(7, "S", "P");
  const sica_refer cascade{"C1", "CHILD", "S", "1", "0 1", "", 1 | (3 << 3)};
  const sica_refer cascade_too{"C2", "OTHER", "S", "1", "0 1", "", 1 | (3 << 3) | (2 << 5)};
  const sica_refer references{"C3", "GRAND", "S", "0 1", "2", "", 3 << 3};
  area = take(DBadd_sica_refer(area, cascade));
  EXPECT_EQ(area.event_flags(), 0x20000u);
  area = take(DBadd_sica_refer(area, cascade_too));
  area = take(DBadd_sica_refer(area, references));
  EXPECT_EQ(area.event_flags(), 0x20000u | 0x2000u);
  area = take(DBdelete_sica_refer(area, "C2"));
  EXPECT_EQ(area.event_flags(), 0x20000u);
  area = take(DBdelete_sica_refer(area, "C1"));
  EXPECT_EQ(area.event_flags(), 0u);
  EXPECT_EQ(DBget_sica_refer(area, std::nullopt, 1)->name, "C3");
  EXPECT_FALSE(DBget_sica_refer(area, STR("C1"), 0));
}

TEST(SicaEdit, UniqueLookupByColumnToken) {
  SICA area = DBcreate_sica(7, "S", "T");
  const sica_uniquec first{"A", "1 3", ""}, second{"B", "4 12", "x"};
  area = take(DBadd_sica_uniquec(area, &first, 0));
  area = take(DBadd_sica_uniquec(area, &second, 0));
  EXPECT_EQ(DBget_sica_uniquec(area, std::nullopt, 0, STR("12"))->name, "B");
  EXPECT_FALSE(DBget_sica_uniquec(area, std::nullopt, 0, STR("2")));
  EXPECT_EQ(DBadd_sica_uniquec(area, nullptr, 0).status, SicaEditStatus::refused);
  area = take(DBdelete_sica_uniquec(area, "A"));
  EXPECT_EQ(DBget_sica_uniquec(area, std::nullopt, 1, std::nullopt)->name, "B");
}

TEST(SicaEdit, PrivilegesOfAGrantee) {
  SICA area = DBcreate_sica(7, "S", "T");
  EXPECT_EQ(DBput_sica_permission(area, {}, 3).status, SicaEditStatus::refused);
  sica_permission p;
  p.privileges = sica_privilege::select;
  area = take(DBadd_sica_permission(area, p, -1));
  EXPECT_EQ(DBput_sica_permission(area, p, 3).status, SicaEditStatus::failed);
  EXPECT_EQ(DBdelete_sica_permission(area, -2).status, SicaEditStatus::refused);
  p.privileges |= sica_privilege::update;
  p.update_columns = {1, 30001};
  area = take(DBput_sica_permission(area, p, -1));
  sica_permission read;
  ASSERT_EQ(DBget_sica_permission(area, -1, read), PermissionStatus::found);
  EXPECT_EQ(read.update_columns, (std::vector<std::int16_t>{1, 30001}));
  area = take(DBdelete_sica_permission(area, -1));
  EXPECT_EQ(area.section_count(SicaSection::privileges), 0);
}

// Two enabled triggers share an event: removing or disabling one leaves the event on.
TEST(SicaEdit, TriggerEventsAreThoseOfTheEnabledTriggers) {
  SICA area = DBcreate_sica(7, "S", "T");
  area = take(DBadd_sica_refer(area, {"R", "C", "S", "1", "0 1", "", 1 | (3 << 3)}));
  area = take(DBadd_sica_trigger(area, {"ONE", "u", "P1", 0, 0x1 | 0x8, 5}));
  area = take(DBadd_sica_trigger(area, {"TWO", "u", "P2", 0, 0x1, 6}));
  EXPECT_EQ(sica_decode_trigger(area.entries(SicaSection::triggers)[0])->name, "TWO");
  EXPECT_EQ(area.event_flags(), 0x20000u | 0x9u);
  const std::int32_t length = area.size(), checksum = area.word(sica_word::checksum);
  EXPECT_EQ(DBupdate_sica_trigger(area, STR("TWO"), true), SicaEditStatus::done);
  EXPECT_EQ(area.event_flags(), 0x20000u | 0x9u);
  EXPECT_EQ(DBupdate_sica_trigger(area, STR("ONE"), true), SicaEditStatus::done);
  EXPECT_EQ(area.event_flags(), 0x20000u);
  EXPECT_EQ(area.size(), length);
  EXPECT_EQ(area.word(sica_word::checksum), checksum);
  EXPECT_EQ(DBupdate_sica_trigger(area, std::nullopt, false), SicaEditStatus::done);
  EXPECT_EQ(area.event_flags(), 0x20000u | 0x9u);
  SICA one_left = take(DBdelete_sica_trigger(area, STR("ONE")));
  EXPECT_EQ(one_left.event_flags(), 0x20000u | 0x1u);
  EXPECT_EQ(DBdelete_sica_trigger(one_left, STR("NONE")).status, SicaEditStatus::refused);
  SICA none = take(DBdelete_sica_trigger(area, std::nullopt));
  EXPECT_EQ(none.event_flags(), 0x20000u);
  EXPECT_EQ(none.section_count(SicaSection::triggers), 0);
  EXPECT_TRUE(none.valid_layout());
}

}  // namespace
}  // namespace kestrune::testing

namespace kestrune::testing {
namespace {

// The compiler of CHECK conditions is a child program: here a stand-in "./cdict" in the current
// directory, which writes what it was given into the output file named by its fourth argument.
class CheckCompiler : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = std::filesystem::current_path(); }
  void TearDown() override { std::filesystem::current_path(previous_); }
  void compiler(const std::string& body) {
    std::filesystem::current_path(dir_.path());
    const std::string path = dir_ / "cdict";
    // The stand-in notes each output path it is given, so that the test can look for those
    // files alone: other tests make files of the same pattern in /tmp at the same time.
    std::ofstream(path) << "#!/bin/sh\necho \"$3\" >> given\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  // The output files the compiler was given that still exist.
  std::vector<std::string> outputs_left() const {
    std::vector<std::string> left;
    std::ifstream given(dir_ / "given");
    for (std::string line; std::getline(given, line);)
      if (std::filesystem::exists(line)) left.push_back(line);
    return left;
  }

  TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(CheckCompiler, TheCodeIsWhatTheCompilerLeftAndItsFileIsRemoved) {
  compiler(R"(test "$1" = -I && test "$2" = T && printf 'code:%s' "$4" > "$3")");
  sica_constraint check{"", "1", "A > 0", ""};
  ASSERT_EQ(DBcompile_sica_constraint("T", check, false), SicaEditStatus::done);
  EXPECT_EQ(check.compiled, "code:A > 0");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "given")) << "the compiler ran";
  EXPECT_EQ(outputs_left(), std::vector<std::string>{}) << "the compiler's output file is removed";
}

TEST_F(CheckCompiler, ACompilerThatFailsOrLeavesNothingGivesNoCode) {
  for (const char* body : {"exit 1", "exit 0", "rm -f \"$3\"", ": > \"$3\""}) {
    compiler(body);
    sica_constraint check{"", "1", "A > 0", ""};
    EXPECT_EQ(DBcompile_sica_constraint("T", check, false), SicaEditStatus::failed) << body;
    EXPECT_TRUE(check.compiled.empty()) << body;
  }
  sica_constraint empty{"", "1", "", ""};
  EXPECT_EQ(DBcompile_sica_constraint("T", empty, false), SicaEditStatus::refused);
  EXPECT_EQ(outputs_left(), std::vector<std::string>{}) << "no output file is left behind";
}

}  // namespace
}  // namespace kestrune::testing
