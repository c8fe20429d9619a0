// Distributed files: part lists and part records as stored, the parts an open loads, and the
// routing of record ids to parts.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/values/at_variables.h"
#include "base/values/var.h"
#include "file/header.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "file/open_switches.h"
#include "fileorg/distributed/parts.h"
#include "fileorg/plug/plug.h"
#include "nls/session/session.h"
#include "os/fault.h"
#include "record/files/clear.h"
#include "support/file_checker.h"
#include "support/file_maker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FileShape;

// Stands in for the compiled algorithm: the part number is what follows the id's "-".
class AfterDash final : public PartAlgorithm {
 public:
  std::optional<std::string> evaluate(STR algorithm, STR id) override {
    const VAR& iotype = ATvar[static_cast<std::size_t>(*find_at_variable("@DF.IOTYPE"))];
    seen_iotype = iotype.is_string() ? std::string(iotype.string()) : std::to_string(iotype.integer());
    seen_algorithm = std::string(algorithm);
    const std::size_t dash = id.find('-');
    return dash == STR::npos ? std::string() : std::string(id.substr(dash + 1));
  }
  std::string seen_iotype, seen_algorithm;
};

/// Makes an empty distributed file: a short-layout header and, at the first group, the mark of
/// an empty part list (or nothing at all).
void make_distributed(const std::string& path, bool with_mark) {
  FileHeader header(HeaderLayout::short32);
  header.set(header_field::word0, word0_short32);
  header.set(header_field::modulus, 1);
  header.set(header_field::separation, 1);
  header.set(header_field::type, DBTYPE::DISTRIBUTED);
  const std::int64_t first = first_group_offset(revision_of(word0_short32), 1, 1);
  std::string bytes(static_cast<std::size_t>(first), '\0');
  std::memcpy(bytes.data(), header.bytes().data(), file_header_size);
  if (with_mark) {
    const std::uint32_t magic = part_magic;
    bytes.append(reinterpret_cast<const char*>(&magic), 4);
    bytes.append(12, '\0');
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Parts : public ::testing::Test {
 protected:
  void SetUp() override {
    plug_file_organisations();
    set_part_algorithm(&algorithm_);
  }
  void TearDown() override {
    set_part_algorithm(nullptr);
    unplug_file_organisations();
  }

  /// A dictionary holding @PART.ALGORITHM with `text` as field 2.
  void make_dictionary(const std::string& text) {
    ASSERT_TRUE(testing::make_file(dir_ / "D_DIST", FileShape{.type = 18}));
    FDESC dict;
    int status = 0;
    ASSERT_EQ(DBopen(dict, dir_ / "D_DIST", status, 0), 1);
    ASSERT_EQ(
        DBwrite(dict, "@PART.ALGORITHM", "I\xFE" + text + "\xFE\xFE\xFE" + std::string(40, 'c'), 0, status),
        WriteResult::written);
    DBclose(dict);
  }

  /// Part `number` at `name`, a hashed or dynamic file, made a part with DBadd_part.
  void make_part(const std::string& name, std::int32_t number, int type) {
    ASSERT_TRUE(testing::make_file(dir_ / name, FileShape{.type = type, .modulus = 2}));
    FDESC dict, part;
    int status = 0;
    ASSERT_EQ(DBopen(dict, dir_ / "D_DIST", status, 0), 1);
    ASSERT_EQ(DBopen(part, dir_ / name, status, 0), 1);
    EXPECT_EQ(DBadd_part(dict, part, number), PartChange::done);
    DBclose(part);
    DBclose(dict);
  }

  void list_parts(const std::vector<std::pair<std::int32_t, std::string>>& parts) {
    make_distributed(dir_ / "DIST", true);
    FDESC dist;
    int status = 0;
    set_part_loader_off();
    ASSERT_EQ(DBopen(dist, dir_ / "DIST", status, 0), 1);
    PartList list;
    for (const auto& [number, name] : parts) list.push_back({0, true, number, name, dir_ / name});
    ASSERT_EQ(DBput_part_list(dist, list), PartChange::done);
    DBclose(dist);
    plug_file_organisations();
  }

  static void set_part_loader_off() { set_part_loader(nullptr); }

  testing::TempDir dir_;
  AfterDash algorithm_;
};

TEST_F(Parts, PartListsReadBackAsWritten) {
  make_distributed(dir_ / "EMPTY", false);
  make_distributed(dir_ / "MARKED", true);
  set_part_loader_off();
  for (const char* name : {"EMPTY", "MARKED"}) {
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, dir_ / name, status, 0), 1);
    const std::optional<PartList> list = DBget_part_list(file);
    ASSERT_TRUE(list) << name;
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().count, 0);
    EXPECT_FALSE(list->front().in_use);
    DBclose(file);
  }

  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, dir_ / "MARKED", status, 0), 1);
  // A name of 5 bytes and a path of 10 make an entry text of 17 bytes, padded to 20.
  const PartList written{{0, true, 7, "PARTA", "/data/ab.c"},
                         {0, false, 9, "SKIPPED", "/x"},
                         {0, true, 12, "SECOND.PART", "../relative/path"}};
  ASSERT_EQ(DBput_part_list(file, written), PartChange::done);
  const std::optional<PartList> read = DBget_part_list(file);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ(read->front().count, 2);
  EXPECT_EQ((*read)[0].number, 7);
  EXPECT_EQ((*read)[0].name, "PARTA");
  EXPECT_EQ((*read)[0].path, "/data/ab.c");
  EXPECT_EQ((*read)[1].number, 12);
  EXPECT_EQ((*read)[1].name, "SECOND.PART");
  EXPECT_EQ((*read)[1].path, "../relative/path");
  DBclose(file);

  std::string bytes = slurp(dir_ / "MARKED");
  const std::size_t first = static_cast<std::size_t>(first_group_offset(revision_of(word0_short32), 1, 1));
  std::uint32_t next = 0;
  std::memcpy(&next, bytes.data() + first + 4, 4);
  EXPECT_EQ(next, first + 4 + 12 + 20);
  EXPECT_EQ(bytes.substr(first + 16, 20), std::string("PARTA\xFF/data/ab.c\xFF\xFF\xFF\xFF", 20));

  // A damaged list gives its message, saying what is wrong, and no list: a wrong mark, or a
  // link that leads back.
  struct Damage {
    std::size_t at;
    std::uint32_t value;
    const char* said;
  };
  for (const Damage& d : {Damage{first, 0x12345678, "does not begin with the part-list mark"},
                          Damage{first + 4, static_cast<std::uint32_t>(first), "link"}}) {
    std::string damaged = bytes;
    std::memcpy(damaged.data() + d.at, &d.value, 4);
    std::ofstream(dir_ / "DAMAGED", std::ios::binary) << damaged;
    ASSERT_EQ(DBopen(file, dir_ / "DAMAGED", status, 0), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(DBget_part_list(file)) << d.at;
    const std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find(d.said), std::string::npos) << message;
    if (std::string(d.said) == "link") {
      EXPECT_EQ(message.find("mark"), std::string::npos) << message;
    }
    DBclose(file);
  }
}

TEST_F(Parts, PartRecordsHoldTheAlgorithmAndTheNumber) {
  for (const std::string& text : {std::string("1234567"), std::string("12345"), std::string(1500, 'L')}) {
    for (const int type : {18, 30}) {
      SCOPED_TRACE(std::to_string(text.size()) + " bytes, type " + std::to_string(type));
      ASSERT_NO_FATAL_FAILURE(make_dictionary(text));
      ASSERT_NO_FATAL_FAILURE(make_part("P" + std::to_string(type), 3, type));
      FDESC part;
      int status = 0;
      ASSERT_EQ(DBopen(part, dir_ / ("P" + std::to_string(type)), status, 0), 1);
      EXPECT_EQ(part.part_no, 3);
      EXPECT_EQ(part.part_alg_text, text);
      const std::optional<std::string> record = DBread_part(part);
      ASSERT_TRUE(record);
      const std::size_t length = (text.size() + 4) / 4 * 4;
      std::uint32_t stored_length = 0;
      std::memcpy(&stored_length, record->data() + 4, 4);
      EXPECT_EQ(stored_length, length);
      EXPECT_EQ(record->substr(8, length), text + '\0' + std::string(length - text.size() - 1, '\xFF'));
      EXPECT_EQ(part.part_alg.substr(0, 2), "I\xFE");
      EXPECT_EQ(part.part_alg, record->substr(12 + length));
      DBclose(part);
      // The part blocks are the part record's and nobody else's.
      testing::FileCheck check = testing::check_file(dir_ / ("P" + std::to_string(type)));
      EXPECT_TRUE(check.ok()) << check.report();
      EXPECT_EQ(check.unreachable, 0);

      ASSERT_EQ(DBopen(part, dir_ / ("P" + std::to_string(type)), status, 0), 1);
      EXPECT_EQ(DBdel_part(part), PartChange::done);
      EXPECT_EQ(DBdel_part(part), PartChange::unusable);
      DBclose(part);
      ASSERT_EQ(DBopen(part, dir_ / ("P" + std::to_string(type)), status, 0), 1);
      EXPECT_EQ(part.part_no, 0);
      std::string algorithm = "left over";
      EXPECT_EQ(DBget_part_info(part, algorithm), -1);
      EXPECT_TRUE(algorithm.empty());
      DBclose(part);
      check = testing::check_file(dir_ / ("P" + std::to_string(type)));
      EXPECT_TRUE(check.ok()) << check.report();
      EXPECT_GT(check.free_buffers, 0);
    }
  }
  // Without the algorithm record no part can be made.
  ASSERT_TRUE(testing::make_file(dir_ / "D_NONE", FileShape{.type = 18}));
  ASSERT_TRUE(testing::make_file(dir_ / "LONELY", FileShape{.type = 18}));
  FDESC dict, part;
  int status = 0;
  ASSERT_EQ(DBopen(dict, dir_ / "D_NONE", status, 0), 1);
  ASSERT_EQ(DBopen(part, dir_ / "LONELY", status, 0), 1);
  EXPECT_EQ(DBadd_part(dict, part, 1), PartChange::failed);
  // A part record whose algorithm text would run past its end is damaged, and says so.
  std::string record(16, '\0');
  const std::uint32_t words[] = {part_magic, 4000, 1, 0};
  std::memcpy(record.data(), words, sizeof words);
  ASSERT_EQ(DBwrite_part(part, record), PartChange::done);
  DBclose(part);
  DBclose(dict);
  ::testing::internal::CaptureStderr();
  (void)DBopen(part, dir_ / "LONELY", status, 0);
  const std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("The part record of"), std::string::npos) << message;
  EXPECT_EQ(message.find("mark"), std::string::npos) << message;
  if (part.in_use) DBclose(part);
}

TEST_F(Parts, AnOpenLoadsThePartsAndRecordIdsFindTheirPart) {
  make_dictionary("AFTER.DASH");
  make_part("P1", 1, 18);
  make_part("P2", 2, 30);
  make_part("P3", 3, 18);
  list_parts({{1, "P1"}, {2, "P2"}, {3, "P3"}});
  FDESC dist;
  int status = 0;
  ASSERT_EQ(DBopen(dist, dir_ / "DIST", status, 0), 1) << status;
  ASSERT_EQ(dist.parts.size(), 3u);
  EXPECT_TRUE(dist.parts_loaded);
  EXPECT_EQ(dist.parts[1].file->part_name, "P2");

  ATvar[static_cast<std::size_t>(*find_at_variable("@DF.IOTYPE"))].store_integer(5);
  PartRoute route = DBpart_for_key(dist, "ID-2");
  EXPECT_EQ(route.status, PartRoute::found);
  EXPECT_EQ(route.part, dist.parts[1].file.get());
  EXPECT_EQ(algorithm_.seen_iotype, "0");
  EXPECT_EQ(algorithm_.seen_algorithm.substr(0, 2), "I\xFE");
  EXPECT_EQ(DBpart_for_key(dist, "ID-4").status, PartRoute::no_part);
  EXPECT_EQ(DBpart_for_key(dist, "ID-2.5").status, PartRoute::not_integer);
  EXPECT_EQ(DBpart_for_key(dist, "ID-").status, PartRoute::not_integer);
  // A file that is not distributed is its own part, whatever the id.
  FDESC& third = *dist.parts[2].file;
  EXPECT_EQ(DBpart_for_key(third, "ID-1").part, &third);
  EXPECT_EQ(DBpart_check_key(third, "ID-3"), 0);
  EXPECT_EQ(DBpart_check_key(third, "ID-1"), 37);
  EXPECT_EQ(DBpart_check_key(third, "ID-x"), 21);

  // Records go to the part their id names, and are found there again.
  for (const char* id : {"A-1", "B-2", "C-3", "D-2"})
    ASSERT_EQ(DBwrite(dist, id, std::string("rec ") + id, 0, status), WriteResult::written);
  EXPECT_EQ(DBread(dist, "D-2", status), "rec D-2");
  EXPECT_EQ(status, read_status::found);
  EXPECT_EQ(algorithm_.seen_iotype, "0");
  EXPECT_EQ(DBread(*dist.parts[1].file, "B-2", status), "rec B-2");
  DBread(*dist.parts[0].file, "B-2", status);
  EXPECT_EQ(status, read_status::not_found);
  EXPECT_EQ(DBwrite(dist, "E-9", "x", 0, status), WriteResult::not_this_part);
  EXPECT_EQ(algorithm_.seen_iotype, "1");
  EXPECT_EQ(DBwrite(dist, "E-x", "x", 0, status), WriteResult::no_part_number);
  DBread(dist, "E-9", status);
  EXPECT_EQ(status, 37);
  DBread(dist, "E-x", status);
  EXPECT_EQ(status, 21);
  EXPECT_EQ(DBdelete(dist, "B-2", 0), WriteResult::written);
  EXPECT_EQ(algorithm_.seen_iotype, "2");
  DBread(dist, "B-2", status);
  EXPECT_EQ(status, read_status::not_found);
  EXPECT_EQ(DBdelete(dist, "B-7", 0), WriteResult::not_this_part);
  DBclose(dist);
  EXPECT_TRUE(dist.parts.empty());

  // Without an evaluator no id has a part.
  set_part_algorithm(nullptr);
  ASSERT_EQ(DBopen(dist, dir_ / "DIST", status, 0), 1);
  EXPECT_EQ(DBpart_for_key(dist, "ID-2").status, PartRoute::not_integer);
  DBclose(dist);
}

TEST_F(Parts, AnOpenRefusesPartsThatDisagreeWithTheList) {
  make_dictionary("AFTER.DASH");
  make_part("P1", 1, 18);
  make_part("P2", 2, 18);
  make_dictionary("ANOTHER");
  make_part("P3", 3, 18);
  ASSERT_TRUE(testing::make_file(dir_ / "PLAIN", FileShape{.type = 18}));
  FDESC dist;
  int status = 0;
  list_parts({{1, "P1"}, {3, "P2"}});  // P2 says it is part 2
  EXPECT_EQ(DBopen(dist, dir_ / "DIST", status, 0), 0);
  EXPECT_EQ(status, open_status::parts_unusable);
  list_parts({{1, "P1"}, {3, "P3"}});  // P3 routes by another algorithm
  EXPECT_EQ(DBopen(dist, dir_ / "DIST", status, 0), 0);
  EXPECT_EQ(status, open_status::parts_unusable);
  list_parts({{1, "P1"}, {2, "PLAIN"}});  // no part record
  EXPECT_EQ(DBopen(dist, dir_ / "DIST", status, 0), 0);
  EXPECT_EQ(status, open_status::parts_unusable);
  list_parts({{1, "P1"}, {2, "MISSING"}});
  EXPECT_EQ(DBopen(dist, dir_ / "DIST", status, 0), 0);
  EXPECT_EQ(status, open_status::parts_unusable);
  list_parts({});
  status = 1234;
  EXPECT_EQ(DBopen(dist, dir_ / "DIST", status, 0), 0);
  EXPECT_EQ(open_descriptors().size(), 0u);
}

// A part opened alone takes only the ids that its algorithm gives to it: another part's id, or
// one that gives no part number, would be stored where the distributed file never looks.
TEST_F(Parts, APartFileWrittenAloneRefusesTheIdsOfOtherParts) {
  make_dictionary("AFTER.DASH");
  make_part("P1", 1, 18);
  make_part("P2", 2, 30);
  for (const char* name : {"P1", "P2"}) {
    FDESC part;
    int status = 0;
    ASSERT_EQ(DBopen(part, dir_ / name, status, 0), 1);
    const std::string own = std::string("A-") + name[1];
    EXPECT_EQ(DBwrite(part, own, "mine", 0, status), WriteResult::written) << name;
    EXPECT_EQ(algorithm_.seen_iotype, "1") << name;
    EXPECT_EQ(DBwrite(part, name[1] == '1' ? "B-2" : "B-1", "theirs", 0, status), WriteResult::not_this_part)
        << name;
    EXPECT_EQ(DBwrite(part, "C-x", "none", 0, status), WriteResult::no_part_number) << name;
    DBclose(part);
  }
  const testing::FileCheck check = testing::check_file(dir_ / "P1");
  ASSERT_TRUE(check.ok()) << check.report();
  EXPECT_EQ(check.records.size(), 1u);
  EXPECT_EQ(check.records.count("A-1"), 1u);
}

// A B-tree part keeps its part record in pages of its own tree: taken from the tree's free list
// or its end, and given back to that list as free pages that the tree then uses again.
TEST_F(Parts, ABTreePartTakesAndGivesBackPagesOfItsTree) {
  make_dictionary(std::string(9000, 'L'));  // a part record of two pages
  NewFile tree;
  tree.type = DBTYPE::BTREE;
  ASSERT_EQ(do_mkdb(dir_ / "P25", tree), 0);
  FDESC dict, part;
  int status = 0;
  const auto check = [&](const char* when) {
    const testing::FileCheck checked = testing::check_file(dir_ / "P25");
    EXPECT_TRUE(checked.ok()) << when << ": " << checked.report();
  };
  ASSERT_EQ(DBopen(dict, dir_ / "D_DIST", status, 0), 1);
  ASSERT_EQ(DBopen(part, dir_ / "P25", status, 0), 1);
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(DBwrite(part, "K" + std::to_string(i), std::string(400, 'x'), 0, status), WriteResult::written);
  for (int i = 0; i < 300; i += 2)
    ASSERT_EQ(DBdelete(part, "K" + std::to_string(i), 0), WriteResult::written);
  ASSERT_EQ(DBadd_part(dict, part, 4), PartChange::done);
  DBclose(part);
  check("with the part record");
  ASSERT_EQ(DBopen(part, dir_ / "P25", status, 0), 1);
  EXPECT_EQ(part.part_no, 4);
  EXPECT_EQ(part.part_alg_text, std::string(9000, 'L'));
  EXPECT_EQ(DBdel_part(part), PartChange::done);
  DBclose(part);
  check("after the part record was removed");
  // The freed pages serve the tree again.
  ASSERT_EQ(DBopen(part, dir_ / "P25", status, 0), 1);
  EXPECT_EQ(part.part_no, 0);
  for (int i = 300; i < 600; ++i)
    ASSERT_EQ(DBwrite(part, "K" + std::to_string(i), std::string(400, 'y'), 0, status), WriteResult::written);
  EXPECT_EQ(DBread(part, "K599", status), std::string(400, 'y'));
  DBclose(part);
  DBclose(dict);
  check("after the tree grew again");
}

// CLEAR.FILE of a distributed file empties every part and leaves its part list; a part cleared
// alone keeps its part record, so that the distributed file still opens with it.
TEST_F(Parts, ClearingEmptiesThePartsAndKeepsTheirPartRecords) {
  make_dictionary("AFTER.DASH");
  make_part("P1", 1, 18);
  make_part("P2", 2, 30);
  list_parts({{1, "P1"}, {2, "P2"}});
  const auto write_all = [&](FDESC& dist) {
    int status = 0;
    for (const char* id : {"A-1", "B-2", "C-2"})
      ASSERT_EQ(DBwrite(dist, id, "rec", 0, status), WriteResult::written) << id;
  };
  const auto found = [](FDESC& file, const char* id) {
    int status = 0;
    DBread(file, id, status);
    return status == read_status::found;
  };
  FDESC dist;
  int status = 0;
  ASSERT_EQ(DBopen(dist, dir_ / "DIST", status, 0), 1) << status;
  ASSERT_NO_FATAL_FAILURE(write_all(dist));
  EXPECT_EQ(DBclrfl(dist, false), clear_result::cleared);
  for (const char* id : {"A-1", "B-2", "C-2"}) EXPECT_FALSE(found(dist, id)) << id;
  // The cleared parts still take their own ids.
  ASSERT_NO_FATAL_FAILURE(write_all(dist));
  EXPECT_TRUE(found(dist, "B-2"));
  DBclose(dist);
  ASSERT_EQ(DBopen(dist, dir_ / "DIST", status, 0), 1) << status;
  ASSERT_EQ(dist.parts.size(), 2u);
  EXPECT_EQ(dist.parts[1].file->part_no, 2);
  EXPECT_TRUE(found(dist, "C-2"));
  DBclose(dist);

  // A part cleared alone, failing at each file call in turn: a clearing that reports success has
  // emptied the part and kept its part record.
  for (int nth = 1;; ++nth) {
    ASSERT_LT(nth, 400) << "the clearing never got through";
    for (const char* name : {"P1", "P2", "DIST"}) std::filesystem::remove_all(dir_ / name);
    ASSERT_NO_FATAL_FAILURE(make_part("P1", 1, 18));
    ASSERT_NO_FATAL_FAILURE(make_part("P2", 2, 30));
    ASSERT_NO_FATAL_FAILURE(list_parts({{1, "P1"}, {2, "P2"}}));
    ASSERT_EQ(DBopen(dist, dir_ / "DIST", status, 0), 1) << "before file call " << nth;
    ASSERT_NO_FATAL_FAILURE(write_all(dist));
    DBclose(dist);
    FDESC part;
    ASSERT_EQ(DBopen(part, dir_ / "P2", status, 0), 1);
    os::reset_file_calls();
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const int result = DBclrfl(part, false);
    const bool fired = os::file_calls() >= nth;
    os::disarm_fault();
    if (result == clear_result::cleared) {
      EXPECT_FALSE(found(part, "B-2")) << nth;
      std::string algorithm;
      EXPECT_EQ(DBget_part_info(part, algorithm), 0) << "the open descriptor's part record, call " << nth;
      EXPECT_EQ(part.part_no, 2) << nth;
    }
    DBclose(part);
    if (result == clear_result::cleared) {
      ASSERT_EQ(DBopen(dist, dir_ / "DIST", status, 0), 1) << "after a clearing failing at call " << nth;
      EXPECT_EQ(dist.parts.size(), 2u) << nth;
      EXPECT_FALSE(found(dist, "C-2")) << nth;
      EXPECT_TRUE(found(dist, "A-1")) << nth;
      DBclose(dist);
      const testing::FileCheck check = testing::check_file(dir_ / "P2");
      EXPECT_TRUE(check.ok()) << nth << ": " << check.report();
    }
    if (!fired) {
      EXPECT_EQ(result, clear_result::cleared);
      break;
    }
  }
}

// Set by a program for administrative work: the next open of a distributed file loads no parts,
// and the next open of any file does not make a part file of it. Each open takes its switch back.
TEST_F(Parts, TheOpenSwitchesOpenADistributedFileBareAndAPartAsAPlainFile) {
  make_dictionary("AFTER.DASH");
  make_part("P1", 1, 18);
  make_part("P2", 2, 18);
  list_parts({{1, "P1"}, {2, "P2"}});
  FDESC file;
  int status = 0;
  DFswitch = 1;
  ASSERT_EQ(DBopen(file, dir_ / "DIST", status, 0), 1);
  EXPECT_EQ(DFswitch, 0);
  EXPECT_TRUE(file.parts.empty());
  EXPECT_FALSE(file.parts_loaded);
  DBclose(file);
  // Another open does not clear it; nor does it reach the parts of the next distributed file.
  DFswitch = 1;
  ASSERT_EQ(DBopen(file, dir_ / "P1", status, 0), 1);
  EXPECT_EQ(DFswitch, 1);
  DBclose(file);
  DFswitch = 0;
  PFswitch = 1;
  ASSERT_EQ(DBopen(file, dir_ / "DIST", status, 0), 1);
  EXPECT_EQ(PFswitch, 0);
  ASSERT_EQ(file.parts.size(), 2u);
  EXPECT_FALSE(file.parts[0].file->part_alg.empty());
  DBclose(file);

  PFswitch = 1;
  ASSERT_EQ(DBopen(file, dir_ / "P1", status, 0), 1);
  EXPECT_EQ(PFswitch, 0);
  EXPECT_TRUE(file.part_alg.empty());
  EXPECT_EQ(DBwrite(file, "B-2", "any id", 0, status), WriteResult::written);
  DBclose(file);
  ASSERT_EQ(DBopen(file, dir_ / "P1", status, 0), 1);
  EXPECT_EQ(DBwrite(file, "C-2", "theirs", 0, status), WriteResult::not_this_part);
  DBclose(file);
}

// The distributed file routes the id as the caller gave it; the part alone puts id and record
// into its character set, once.
TEST_F(Parts, IdsAndRecordsOfADistributedFileAreMappedOnceInThePart) {
  make_dictionary("AFTER.DASH");
  make_part("P1", 1, 18);
  make_part("P2", 2, 18);
  list_parts({{1, "P1"}, {2, "P2"}});
  for (const char* name : {"DIST", "P1", "P2"})
    std::fstream(dir_ / name, std::ios::in | std::ios::out | std::ios::binary).seekp(304).write("UNICODE", 8);
  const int nls_was = NLSon;
  NLSon = 1;
  FDESC dist;
  int status = 0;
  ASSERT_EQ(DBopen(dist, dir_ / "DIST", status, 0), 1) << status;
  const std::string id = "caf\xC3\xA9-2";
  EXPECT_EQ(DBwrite(dist, id, "cr\xC3\xA8me", 0, status), WriteResult::written);
  EXPECT_EQ(DBread(dist, id, status), "cr\xC3\xA8me");
  EXPECT_EQ(status, read_status::found);
  EXPECT_EQ(DBread(*dist.parts[1].file, id, status), "cr\xC3\xA8me");
  EXPECT_EQ(DBdelete(dist, id, 0), WriteResult::written);
  DBread(*dist.parts[1].file, id, status);
  EXPECT_EQ(status, read_status::not_found);
  EXPECT_EQ(DBwrite(dist, id, "again", 0, status), WriteResult::written);
  DBclose(dist);
  NLSon = nls_was;
  // In the part the id is in two bytes a character, as the map keeps it.
  const testing::FileCheck check = testing::check_file(dir_ / "P2");
  ASSERT_TRUE(check.ok()) << check.report();
  ASSERT_EQ(check.records.size(), 1u);
  EXPECT_EQ(check.records.begin()->first.size(), 2 * std::string("cafe-2").size());
}

}  // namespace
}  // namespace kestrune
