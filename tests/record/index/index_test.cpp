// Secondary indexes: the index map, the id lists of entries, their upkeep by writes and deletes,
// building and dropping, the listing and selection by index, and writers in four processes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "base/capture.h"
#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/values/at_variables.h"
#include "base/values/var.h"
#include "file/descriptor.h"
#include "file/open/create.h"
#include "file/open/index_map.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/btree/btree.h"
#include "fileorg/btree/node.h"
#include "fileorg/btree/scan.h"
#include "fileorg/plug/plug.h"
#include "host/files/index_sort.h"
#include "lock/lock_fixture.h"
#include "os/fault.h"
#include "record/files/clear.h"
#include "record/files/file_info.h"
#include "record/index/index_build.h"
#include "record/index/index_entry.h"
#include "record/index/index_info.h"
#include "record/index/index_update.h"
#include "record/select/select.h"
#include "support/file_checker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

constexpr char FM = '\xFE', VM = '\xFD';

std::string ids_of(SELLIST& list) {
  std::string out, id;
  while (readnext(list, id) == 0) out += (out.empty() ? "" : ",") + id;
  return out;
}

TEST(IndexMap, RoundTripsAndRefusesDamage) {
  std::vector<IndexMapRecord> records(2);
  records[0].file_name = "INDEX0";
  records[0].name = "COLOUR";
  records[0].definition = "3";
  records[1].file_name = "INDEX12";
  records[1].name = "SIZE";
  records[1].kinds[1] = 'M';
  records[1].definition = std::string("D") + FM + "4";
  const std::optional<std::string> bytes = index_map_bytes(records);
  ASSERT_TRUE(bytes);
  // 10-byte name, a count with its closing byte, five kinds, a 16-bit count, the definition.
  EXPECT_EQ(bytes->substr(0, 17), std::string("INDEX0\0\0\0\0\x07"
                                              "COLOUR\0",
                                              18)
                                      .substr(0, 17));
  const auto back = parse_index_map(*bytes);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[1].file_name, "INDEX12");
  EXPECT_EQ((*back)[1].name, "SIZE");
  EXPECT_EQ((*back)[1].kinds[1], 'M');
  EXPECT_EQ((*back)[1].definition, records[1].definition);
  // Cut inside a record is damage; fewer than ten bytes left ends the map.
  EXPECT_FALSE(parse_index_map(STR(*bytes).substr(0, bytes->size() - 3)));
  EXPECT_TRUE(parse_index_map(*bytes + "short"));
  records[0].file_name = "TENLETTERS";
  EXPECT_FALSE(index_map_bytes(records));
}

TEST(IdList, InsertsInOrderAndRemovesOneOccurrence) {
  const std::string l = std::string("10") + FM + "2" + FM + "2" + FM + "30";
  const struct {
    std::string list, id, with;
  } adds[] = {{"", "5", "5"},
              {l, "1", std::string("1") + FM + l},
              {l, "2", std::string("10") + FM + "2" + FM + l.substr(3)},
              {l, "25", l.substr(0, 7) + "25" + FM + "30"},
              {l, "4", l + FM + "4"}};
  for (const auto& c : adds) EXPECT_EQ(id_list_with(c.list, c.id), c.with) << c.id;
  EXPECT_EQ(id_list_without(l, "2"), std::string("10") + FM + "2" + FM + "30");
  EXPECT_EQ(id_list_without(l, "30"), std::string("10") + FM + "2" + FM + "2");
  EXPECT_EQ(id_list_without(l, "10"), std::string("2") + FM + "2" + FM + "30");
  EXPECT_EQ(id_list_without("7", "7"), "");
  EXPECT_FALSE(id_list_without(l, "3"));
  EXPECT_FALSE(id_list_without(l, "1"));
}

TEST(ValueHeap, PopsLargestFirstAndSplitsMultiValues) {
  std::vector<STR> heap;
  const std::string list = std::string("b") + VM + "d" + '\xFC' + "a" + VM + VM + "c";
  int n = ak_value_heap_build(heap, list, true);
  EXPECT_EQ(n, 5);
  std::string order;
  while (const auto v = ak_value_heap_pop(heap, n)) order += v->empty() ? "_" : std::string(*v);
  EXPECT_EQ(order, "dcba_");
  n = ak_value_heap_build(heap, list, false);
  EXPECT_EQ(n, 1);
  std::string many;
  for (int i = 0; i < 300; ++i) many += (i ? std::string(1, VM) : "") + std::to_string(i % 97);
  n = ak_value_heap_build(heap, many, true);
  STR last = "\xFF";
  for (int i = 0; i < 300; ++i) {
    const STR v = *ak_value_heap_pop(heap, n);
    EXPECT_LE(v, last);
    last = v;
  }
}

/// A data file with indexes, and a model of its records.
class Indexed : public ::testing::Test {
 protected:
  void SetUp() override {
    plug_file_organisations();
    register_btree_organisation();
    register_index_maintenance();
  }
  void TearDown() override {
    if (file.in_use) DBclose(file);
    unplug_file_organisations();
  }
  void make(int type, int layout = 3) {
    path = dir / ("F" + std::to_string(type) + "_" + std::to_string(layout));
    NewFile shape;
    shape.type = type;
    shape.modulus = 3;
    shape.separation = type == 25 ? 16 : 2;
    shape.layout = layout;
    ASSERT_EQ(do_mkdb(path, shape), 0);
    reopen();
  }
  void reopen() {
    if (file.in_use) DBclose(file);
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1) << status;
  }
  void put(const std::string& id, const std::string& record) {
    int status = 0;
    ASSERT_EQ(DBwrite(file, id, record, 0, status), WriteResult::written) << id;
    model[id] = record;
  }
  void remove(const std::string& id) {
    ASSERT_EQ(DBdelete(file, id, 0), WriteResult::written) << id;
    model.erase(id);
  }
  void index(const std::string& name, const std::string& field, bool multi = false,
             const std::function<void(IndexDefinition&)>& more = {}) {
    IndexDefinition d;
    d.name = name;
    d.definition = field;
    d.multi = multi;
    if (more) more(d);
    ASSERT_EQ(create_index(file, d), index_result::done) << name;
  }
  std::string select(const std::string& name, const std::string& value, int request = index_request::ids) {
    SELLIST list;
    std::string ignored;
    EXPECT_EQ(index_info_select(file, ignored, value, name, &list, request), 1);
    return ids_of(list);
  }
  /// The checker reads the file as stored, so the file is closed meanwhile. It is opened again
  /// as a first time, not through the mapping it had, so that every change makes its reads as
  /// file calls, which the fault tests make fail.
  void check() {
    DBclose(file);
    const testing::FileCheck c = testing::check_file(path);
    EXPECT_TRUE(c.ok()) << c.report();
    EXPECT_EQ(c.records.size(), model.size());
    forget_closed_handles();
    reopen();
  }

  testing::TempDir dir;
  std::string path;
  FDESC file;
  std::map<std::string, std::string> model;
};

TEST_F(Indexed, RandomChangesKeepIndexesEqualToTheDataForEveryFileType) {
  for (const int type : {18, 30, 25}) {
    for (const int layout : {1, 5}) {
      model.clear();
      ASSERT_NO_FATAL_FAILURE(make(type, layout));
      std::mt19937 random(type * 10 + layout);
      const auto record = [&](int colour, int a, int b) {
        return "name" + std::string(1, FM) + "c" + std::to_string(colour) + FM + std::to_string(a) + VM +
               std::to_string(b) + VM + std::to_string(a);
      };
      for (int i = 0; i < 150; ++i)
        ASSERT_NO_FATAL_FAILURE(put("k" + std::to_string(i), record(i % 5, i % 11, i % 3)));
      // Built from what is there, then kept by every later change.
      index("COLOUR", "2");
      index("SIZES", "3", true);
      index("ID", "0");
      for (int step = 0; step < 900; ++step) {
        const std::string id = "k" + std::to_string(random() % 220);
        if (random() % 4 == 0) {
          if (model.count(id)) {
            ASSERT_NO_FATAL_FAILURE(remove(id));
          }
        } else {
          ASSERT_NO_FATAL_FAILURE(
              put(id, record(static_cast<int>(random() % 7), static_cast<int>(random() % 13),
                             static_cast<int>(random() % 4))));
        }
      }
      check();
      ASSERT_NO_FATAL_FAILURE(reopen());
      ASSERT_NO_FATAL_FAILURE(put("k0", record(99, 1, 1)));
      check();
      std::string expected;
      for (const auto& [id, r] : model)
        if (r.find(std::string(1, FM) + "c3" + FM) != std::string::npos)
          expected += (expected.empty() ? "" : ",") + id;
      EXPECT_EQ(select("COLOUR", "c3"), expected) << type << " " << layout;
      DBclose(file);
    }
  }
}

TEST_F(Indexed, LongIdListsGoToPagesAndComeBack) {
  for (const int layout : {3, 5}) {
    model.clear();
    ASSERT_NO_FATAL_FAILURE(make(18, layout));
    index("V", "1");
    std::vector<int> order(3000);
    for (int i = 0; i < 3000; ++i) order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(layout));
    for (const int i : order) ASSERT_NO_FATAL_FAILURE(put(std::to_string(i), "same"));
    check();
    std::vector<std::string> ids;
    for (int i = 0; i < 3000; ++i) ids.push_back(std::to_string(i));
    std::sort(ids.begin(), ids.end());
    std::string expected;
    for (const std::string& id : ids) expected += (expected.empty() ? "" : ",") + id;
    EXPECT_EQ(select("V", "same"), expected);
    // Removing ids in another order shrinks the chain back into the leaf and then away.
    std::shuffle(order.begin(), order.end(), std::mt19937(layout + 1));
    for (std::size_t n = 0; n < order.size(); ++n) {
      ASSERT_NO_FATAL_FAILURE(remove(std::to_string(order[n])));
      if (n % 500 == 0 || n > 2990) check();
    }
    EXPECT_EQ(select("V", "same"), "");
    const testing::FileCheck tree = testing::check_file(file.indexes.front()->file->path());
    EXPECT_TRUE(tree.records.empty());
    DBclose(file);
  }
}

TEST_F(Indexed, KeepsOccurrencesEmptyValuesNumbersAndUnmaintainedIndexes) {
  make(18);
  put("a", std::string("x") + VM + "x" + VM + "y");
  put("b", std::string("01") + FM + "1.0");
  index("M", "1", true);
  index("N", "1", false, [](IndexDefinition& d) { d.numeric = true; });
  index("E", "2", false, [](IndexDefinition& d) { d.no_empty = true; });
  index("F", "2", false, [](IndexDefinition& d) { d.maintained = false; });
  EXPECT_EQ(select("M", "x"), "a,a");
  EXPECT_EQ(select("M", "x", index_request::distinct_ids), "a");
  put("a", std::string("x") + VM + "y");
  EXPECT_EQ(select("M", "x"), "a");
  put("c", "1");
  EXPECT_EQ(select("N", "1.000"), "b,c");
  EXPECT_EQ(select("E", ""), "");
  put("d", std::string("q") + FM + "new");
  EXPECT_EQ(select("F", "new"), "");
  EXPECT_EQ(select("F", "1.0"), "b");
}

// The ids of one value read without a select list are those its select gives, an id that the
// entry holds twice in a row once, and set @SELECTED as the select does.
TEST_F(Indexed, AValuesIdsWithoutAListAreThoseOfItsSelect) {
  make(18);
  put("b", std::string("x") + VM + "x" + VM + "y");
  put("a", "x");
  put("c", "y");
  index("M", "1", true);
  const struct { std::string value, ids; } cases[] = {{"x", "a,b"}, {"y", "b,c"}, {"z", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(select("M", c.value, index_request::distinct_ids), c.ids) << c.value;
    str_store(STR("?"), ATvar[at::selected]);
    const std::vector<std::string> ids = index_key_ids(file, "M", c.value);
    std::string joined;
    for (const std::string& id : ids) joined += (joined.empty() ? "" : ",") + id;
    EXPECT_EQ(joined, c.ids) << c.value;
    EXPECT_EQ(str_load(ATvar[at::selected]).take(), std::to_string(ids.size())) << c.value;
  }
  str_store(STR("?"), ATvar[at::selected]);
  EXPECT_TRUE(index_key_ids(file, "NONE", "x").empty());
  EXPECT_EQ(str_load(ATvar[at::selected]).take(), "?") << "no index, no select";
}

TEST_F(Indexed, TheIndexTraceShowsLeafSplitsOfTheIndexesItSelects) {
  // Index S keys short values, so its leaf runs out of slots; index L keys long ones, so its
  // leaf runs out of room first.
  const auto run = [&](int selector_of_l, int type) {
    model.clear();
    make(type);
    index("S", "1");
    index("L", "2");
    const std::string long_path = file.indexes[1]->file->path();
    EXPECT_NE(file.indexes[0]->file->path().back(), long_path.back());
    ak_trace_select = selector_of_l == 1 ? static_cast<unsigned char>(long_path.back()) : selector_of_l;
    testing::CapturedOutput captured;
    for (int i = 0; i < 140 && !HasFatalFailure(); ++i)
      put("r" + std::to_string(i), "s" + std::to_string(i) + FM + std::string(200, 'v') + std::to_string(i));
    const int left = ak_trace_select;
    ak_trace_select = 0;
    EXPECT_EQ(left, selector_of_l == 1 ? static_cast<unsigned char>(long_path.back()) : selector_of_l);
    DBclose(file);
    return captured.take();
  };
  const std::string every = run(-1, 18);
  EXPECT_NE(every.find("\n===idxadd split(Mp): No space for key data, creating new slot.\nTime: "),
            std::string::npos);
  EXPECT_NE(every.find("\n===Before idxadd split(Q): Item exists but not enough data space.\nTime: "),
            std::string::npos);
  EXPECT_NE(every.find(", Idxkey: s"), std::string::npos);
  const std::string one = run(1, 17);
  EXPECT_EQ(one.find("split(Mp)"), std::string::npos);
  EXPECT_NE(one.find("split(Q)"), std::string::npos);
  EXPECT_EQ(run(0, 16), "");
}

/// The header word of the leaf entry of `key` in the B-tree file at `path`, with its last byte.
std::optional<std::pair<std::uint16_t, unsigned char>> stored_entry(const std::string& path, bool wide,
                                                                    STR key) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::byte> page(t25_page_size);
  for (std::int64_t at = t25_page_size;; at += t25_page_size) {
    in.seekg(at);
    if (!in.read(reinterpret_cast<char*>(page.data()), t25_page_size)) return std::nullopt;
    Node node(page, wide);
    if (!node.is_leaf()) continue;
    for (int slot = 0; slot < node.count(); ++slot) {
      const std::span<const std::byte> e = node.entry(slot);
      if (leaf_entry_key(e, wide) == key)
        return std::make_pair(leaf_entry_word(e), static_cast<unsigned char>(e.back()));
    }
  }
}

TEST_F(Indexed, OlderIndexFilesCarryNoPadCountAndNoPadFlag) {
  for (const int layout : {3, 5}) {
    model.clear();
    ASSERT_NO_FATAL_FAILURE(make(18, layout));
    index("V", "1");
    FDESC& index_file = *file.indexes.front()->file;
    const bool wide = index_file.wide();
    // Each value's entry is padded: 2 + 2 + 1 + 1 bytes in 8.
    const struct {
      int revision;
      const char* id;
      const char* value;
      std::uint16_t flags;  // of 0x1000 and 0x2000
      bool counted;
    } cases[] = {{262, "p", "ab", 0, false}, {263, "q", "cd", 0x3000, true}};
    for (const auto& c : cases) {
      index_file.revision = c.revision;
      ASSERT_NO_FATAL_FAILURE(put(c.id, c.value));
    }
    const std::string index_path = index_file.path();
    DBclose(file);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.value);
      const auto stored = stored_entry(index_path, wide, c.value);
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->first & 0x3000, c.flags);
      EXPECT_EQ(stored->second, c.counted ? 2 : 0xFF) << "six bytes padded to eight";
    }
    ASSERT_NO_FATAL_FAILURE(reopen());
    for (const auto& c : cases) EXPECT_EQ(select("V", c.value), c.id);
    DBclose(file);
  }
}

TEST_F(Indexed, FileinfoSaysWhetherTheFileHasIndexes) {
  make(30);
  EXPECT_EQ(DBfinfo(file, 13), "0");
  index("NAME", "1");
  EXPECT_EQ(DBfinfo(file, 13), "1");
}

TEST_F(Indexed, BscanWalksTheIndexThatItNames) {
  make(18);
  put("a", "red");
  put("b", "blue");
  put("c", "red");
  std::string key, record;
  EXPECT_EQ(bscan(file, "COLOUR", "", key, record, "", 4), 3) << "no indexes yet";
  index("COLOUR", "1");
  index("OLD", "1", false, [](IndexDefinition& d) { d.maintained = false; });
  EXPECT_EQ(bscan(file, "", "", key, record, "", 0), 3) << "the data file is not a B-tree file";
  EXPECT_EQ(bscan(file, "colour", "", key, record, "", 4), 4) << "names compare byte for byte";
  EXPECT_EQ(bscan(file, "OLD", "", key, record, "", 4), 6);
  ASSERT_EQ(bscan(file, "COLOUR", "", key, record, "A", 5), 0);
  EXPECT_EQ(key, "blue");
  EXPECT_EQ(record, "b");
  ASSERT_EQ(bscan(file, "COLOUR", "", key, record, "A", 5), 0);
  EXPECT_EQ(key, "red");
  EXPECT_EQ(record, std::string("a") + FM + "c");
  EXPECT_EQ(bscan(file, "COLOUR", "", key, record, "A", 4), 10) << "the end";
  // Starting again from a key, descending.
  ASSERT_EQ(bscan(file, "COLOUR", "red", key, record, "D", 4), 0);
  EXPECT_EQ(key, "red");
  ASSERT_EQ(bscan(file, "COLOUR", "", key, record, "D", 4), 0);
  EXPECT_EQ(key, "blue");
}

// A build sorts its pairs in memory while they fit its budget, else through the sort engine,
// which spills to run files; both must give each value all its ids, in order.
TEST_F(Indexed, ABuildGivesTheSameIndexInMemoryAndThroughTheSortEngine) {
  make(30);
  // Values that tie on their first eight bytes, shorter and longer ones, a value held twice by
  // one record, ids that sort differently as text and as numbers.
  const std::vector<std::string> values = {"a",          "ab",        "abcdefgh", "abcdefghi",
                                           "abcdefghij", "abcdefgh0", "b"};
  std::map<std::string, std::vector<std::string>> expected;
  std::mt19937 random(7);
  for (int i = 0; i < 120; ++i) {
    const std::string id = std::to_string(random() % 1000) + "x" + std::to_string(i);
    const std::string& v = values[random() % values.size()];
    const std::string& w = values[random() % values.size()];
    ASSERT_NO_FATAL_FAILURE(put(id, v + VM + w));
    expected[v].push_back(id);
    expected[w].push_back(id);
  }
  for (auto& [value, ids] : expected) std::sort(ids.begin(), ids.end());
  const auto selected = [&](const std::string& name) {
    std::map<std::string, std::string> found;
    for (const std::string& v : values) found[v] = select(name, v);
    return found;
  };
  std::map<std::string, std::string> wanted;
  for (const std::string& v : values) {
    std::string list;
    for (const std::string& id : expected[v]) list += (list.empty() ? "" : ",") + id;
    wanted[v] = list;
  }
  index("IN_MEMORY", "1", true);
  set_index_sort_budget(256);
  index("SPILLED", "1", true);
  set_index_sort_budget(std::size_t{64} << 20);
  EXPECT_EQ(selected("IN_MEMORY"), wanted);
  EXPECT_EQ(selected("SPILLED"), wanted);
  check();
}

TEST_F(Indexed, ListsDescribesAndSelectsValues) {
  make(30);
  std::string result;
  EXPECT_EQ(index_info_select(file, result, {}, {}, nullptr, index_request::names), 0);
  EXPECT_EQ(result, "");
  put("1", std::string("a") + FM + "b" + FM + "c" + FM + "red" + VM + "blue");
  put("2", std::string("a") + FM + "b" + FM + "c" + FM + "green");
  index("COLOURS", "4", true);
  index("FIRST", "1");
  EXPECT_EQ(index_info_select(file, result, {}, {}, nullptr, index_request::names), 2);
  EXPECT_EQ(result, std::string("COLOURS") + FM + "FIRST");
  EXPECT_EQ(index_info_select(file, result, {}, "COLOURS", nullptr, index_request::exists), 1);
  EXPECT_EQ(index_info_select(file, result, {}, "NONE", nullptr, index_request::exists), 0);
  EXPECT_EQ(index_info_select(file, result, {}, "COLOURS", nullptr, index_request::describe), 1);
  const std::vector<std::string> fields = [&] {
    std::vector<std::string> f(1);
    for (const char c : result) {
      if (c == FM) {
        f.emplace_back();
      } else {
        f.back().push_back(c);
      }
    }
    return f;
  }();
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[0].substr(0, 5), std::string("D") + VM + VM + VM + "1");
  EXPECT_NE(fields[0].find(std::string(1, VM) + "L" + VM + "N" + VM), std::string::npos);
  EXPECT_NE(fields[0].find("No Locale"), std::string::npos);
  EXPECT_EQ(std::vector<std::string>(fields.begin() + 1, fields.end()),
            (std::vector<std::string>{"4", "", "", "", "M"}));
  SELLIST list;
  EXPECT_EQ(index_info_select(file, result, {}, "COLOURS", &list, index_request::values), 1);
  EXPECT_EQ(ids_of(list), "blue,green,red");

  // An index file that cannot be opened again answers no ids, after its warning.
  FDESC& colours = *file.indexes.front()->file;
  const std::string index_path = colours.path();
  colours.handle.close();
  std::filesystem::rename(index_path, index_path + ".away");
  testing::CapturedOutput heard;
  EXPECT_EQ(index_info_select(file, result, "red", "COLOURS", &list, index_request::ids), 0);
  EXPECT_NE(heard.take().find("cannot be opened again"), std::string::npos);
  std::filesystem::rename(index_path + ".away", index_path);
}

TEST_F(Indexed, RefusesComputedIndexesAndDropsIndexes) {
  make(18);
  put("1", "v");
  IndexDefinition d;
  d.name = "CALC";
  d.type = 'I';
  EXPECT_EQ(create_index(file, d), index_result::failed);
  EXPECT_TRUE(file.indexes.empty());
  index("V", "1");
  index("W", "1");
  ASSERT_EQ(drop_index(file, "V"), index_result::done);
  EXPECT_EQ(file.indexes.size(), 1u);
  put("2", "v");
  EXPECT_EQ(select("W", "v"), "1,2");
  reopen();
  ASSERT_EQ(file.indexes.size(), 1u);
  EXPECT_EQ(file.indexes.front()->name, "W");
  EXPECT_EQ(drop_index(file, "V"), index_result::failed);
  check();
}

TEST_F(Indexed, AFileOpenedByARelativePathHasItsIndexes) {
  // Whichever way the file is named when the index is made and when it is opened again, the
  // indexes are found beside it and writes through either name keep them in step.
  for (const bool made_relative : {false, true}) {
    SCOPED_TRACE(made_relative ? "made through a relative path" : "made through an absolute path");
    ASSERT_NO_FATAL_FAILURE(make(made_relative ? 18 : 30));
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const std::string absolute = path;
    const std::string relative = std::filesystem::path(path).filename().string();
    if (made_relative) {
      path = relative;
      ASSERT_NO_FATAL_FAILURE(reopen());
    }
    ASSERT_NO_FATAL_FAILURE(put("1", "v"));
    index("V", "1");
    path = made_relative ? absolute : relative;
    ASSERT_NO_FATAL_FAILURE(reopen());
    ASSERT_EQ(file.indexes.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(put("2", "v"));
    EXPECT_EQ(select("V", "v"), "1,2");
    DBclose(file);
    std::filesystem::current_path(before);
    path = absolute;
    ASSERT_NO_FATAL_FAILURE(reopen());
    EXPECT_EQ(select("V", "v"), "1,2");
    check();
    DBclose(file);
    model.clear();
  }
}

TEST_F(Indexed, ClearingTheFileEmptiesItsIndexes) {
  make(30);
  for (int i = 0; i < 40; ++i) ASSERT_NO_FATAL_FAILURE(put(std::to_string(i), "v" + std::to_string(i % 4)));
  index("V", "1");
  ASSERT_EQ(DBclrfl(file, false), clear_result::cleared);
  model.clear();
  EXPECT_EQ(select("V", "v1"), "");
  put("x", "v1");
  EXPECT_EQ(select("V", "v1"), "x");
  check();
}

TEST_F(Indexed, DisabledIndexesAreMarkedOutOfStep) {
  make(18);
  index("V", "1");
  file.hdr_flags |= index_flag::disabled;
  put("1", "v");
  EXPECT_TRUE(file.hdr_flags & index_flag::out_of_step);
  EXPECT_EQ(select("V", "v"), "");
  reopen();
  EXPECT_TRUE(file.hdr_flags & index_flag::out_of_step);
}

// A write or delete that fails at any file call leaves the indexes equal to the data, or marks
// them out of step; a rebuild then brings them back.
TEST_F(Indexed, FailedChangesAreIndexedOnlyWhenStored) {
  for (const int type : {18, 25}) {
    model.clear();
    ASSERT_NO_FATAL_FAILURE(make(type));
    for (int i = 0; i < 60; ++i)
      ASSERT_NO_FATAL_FAILURE(put("r" + std::to_string(i), "v" + std::to_string(i % 3)));
    index("V", "1");
    int failures = 0;
    for (int n = 1; n <= 60; ++n) {
      const std::string id = "r" + std::to_string(n % 60);
      const std::string record = "w" + std::to_string(n) + FM + std::string(n % 2 ? 3000 : 10, 'x');
      int status = 0;
      os::arm_fault(n, os::FaultAction::fail, ENOSPC);
      const WriteResult rc = n % 5 == 0 ? DBdelete(file, id, 0) : DBwrite(file, id, record, 0, status);
      os::disarm_fault();
      if (rc == WriteResult::written && n % 5 == 0) model.erase(id);
      if (rc == WriteResult::written && n % 5 != 0) model[id] = record;
      if (rc != WriteResult::written) {
        ++failures;
        // What a failure left: the record as the file now holds it.
        const std::string now = DBread(file, id, status);
        if (status == read_status::found) model[id] = now;
        if (status == read_status::not_found) model.erase(id);
      }
      if (file.hdr_flags & index_flag::out_of_step) {
        ASSERT_EQ(build_index(file, "V"), index_result::done) << n;
      }
      EXPECT_FALSE(file.hdr_flags & index_flag::out_of_step) << n;
      check();
    }
    EXPECT_GE(failures, 8) << type;
    DBclose(file);
  }
}

class IndexedProcesses : public testing::LockTest {
 protected:
  // The file organisations it plugs in are not left to the tests that follow.
  void TearDown() override {
    unplug_file_organisations();
    LockTest::TearDown();
  }
};

TEST_F(IndexedProcesses, FourWritersKeepTheIndexesEqualToTheData) {
  start();
  plug_file_organisations();
  register_btree_organisation();
  register_index_maintenance();
  for (const int type : {30, 25}) {
    const std::string path = dir_ / ("P" + std::to_string(type));
    NewFile shape;
    shape.type = type;
    shape.modulus = 2;
    shape.separation = type == 25 ? 16 : 2;
    ASSERT_EQ(do_mkdb(path, shape), 0);
    {
      FDESC file;
      int status = 0;
      ASSERT_EQ(DBopen(file, path, status, 0), 1);
      IndexDefinition d;
      d.name = "V";
      d.definition = "1";
      d.multi = true;
      ASSERT_EQ(create_index(file, d), index_result::done);
      DBclose(file);
    }
    std::vector<pid_t> children;
    for (int w = 0; w < 4; ++w) {
      children.push_back(child([&path, w] {
        plug_file_organisations();
        register_btree_organisation();
        register_index_maintenance();
        FDESC file;
        int status = 0;
        if (DBopen(file, path, status, 0) != 1 || file.indexes.size() != 1) return 10;
        std::mt19937 random(w);
        for (int i = 0; i < 300; ++i) {
          // Shared keys and a few shared values, so that writers meet on records and entries.
          const std::string id = std::to_string(random() % 120);
          if (random() % 5 == 0) {
            if (DBdelete(file, id, 0) != WriteResult::written) return 11;
          } else {
            const std::string record = "v" + std::to_string(random() % 6) + VM + "w" + std::to_string(w);
            if (DBwrite(file, id, record, 0, status) != WriteResult::written) return 12;
          }
        }
        DBclose(file);
        return 0;
      }));
    }
    for (const pid_t pid : children) EXPECT_EQ(testing::wait_child(pid), 0);
    const testing::FileCheck check = testing::check_file(path);
    EXPECT_TRUE(check.ok()) << type << "\n" << check.report();
    EXPECT_FALSE(check.records.empty());
  }
  unplug_file_organisations();
}

}  // namespace
}  // namespace kestrune
