#include "base/records/dynamic_array.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/process/settings.h"

namespace kestrune {
namespace {

// Marks written readably: ^ field, ] value, \ subvalue, ~ the null byte, | segment mark.
std::string t(std::string_view readable) {
  std::string out;
  for (const char c : readable) {
    switch (c) {
      case '^': out += '\xFE'; break;
      case ']': out += '\xFD'; break;
      case '\\': out += '\xFC'; break;
      case '~': out += '\x80'; break;
      case '|': out += '\xFF'; break;
      default: out += c;
    }
  }
  return out;
}

TEST(DynamicArray, ExtractFollowsTheZeroRules) {
  EXPECT_FALSE(dyn_xtract(t("a^b"), 0, 0, 0));
  EXPECT_EQ(dyn_extract(t("a]x^b"), 0, 2, 0), dyn_extract(t("a]x^b"), 1, 2, 0));
  EXPECT_EQ(dyn_extract(t("a]x\\y^b"), 1, 0, 2), "");  // v = 0 with s > 0 is value 1, which has no subvalue 2
  EXPECT_EQ(dyn_extract(t("a\\q]x^b"), 1, 0, 2), "q");
  EXPECT_FALSE(dyn_xtract(t("a^b"), -1, 0, 0));
  EXPECT_FALSE(dyn_xtract(t("a^b"), 3, 0, 0));
  // Found but empty is not the same as absent.
  ASSERT_TRUE(dyn_xtract(t("a^^b"), 2, 0, 0));
  EXPECT_TRUE(dyn_xtract(t("a^^b"), 2, 0, 0)->empty());
  EXPECT_TRUE(dyn_xtract("", 1, 0, 0));
}

TEST(DynamicArray, TheNullValueIsFlagged) {
  EXPECT_TRUE(dyn_null_result(*dyn_xtract(t("a^~"), 2, 0, 0)));
  EXPECT_FALSE(dyn_null_result(*dyn_xtract(t("a^~~"), 2, 0, 0)));
}

TEST(DynamicArray, ReplaceAndInsertCases) {
  enum Engine { replace1, replace2, replace3, insert1, insert2, insert3 };
  const struct {
    Engine engine;
    std::string_view array;
    int f, v, s;
    std::string_view expected;
  } cases[] = {
      {replace1, "a", 4, 0, 0, "a^^^N"},
      {replace1, "a", 2, 3, 2, "a^]]\\N"},
      {replace1, "a^b", -1, 0, 0, "a^b^N"},
      {replace1, "a^", -1, 0, 0, "a^N"},
      {replace2, "a^", -1, 0, 0, "a^^N"},
      {replace1, "a^b", 0, 0, 0, "N^a^b"},  // a new field 1
      {replace1, "", 0, 0, 0, "N"},
      {replace1, "a^~", 2, 1, 0, "a^~"},  // the null rule
      {replace2, "a^~", 2, 1, 0, "a^~"},
      {replace3, "a^~", 2, 1, 0, "a^N"},
      {replace1, "a^~", 2, 2, 0, "a^~"},  // padding inside a null field leaves it too
      {replace3, "a^~", 2, 2, 0, "a^~]N"},
      {replace1, "a]~", 1, 2, 1, "a]~"},
      {replace1, "a]x", 1, -1, 0, "a]x]N"},
      {replace1, "a]", 1, -1, 0, "a]N"},
      {replace2, "a]", 1, -1, 0, "a]]N"},
      {replace2, "a^", 2, -1, 0, "a^N"},  // an empty field has room for its first value
      {replace1, "", -1, 0, 0, "N"},
      {replace2, "", -1, 0, 0, "N"},
      {insert1, "a^b", 2, 0, 0, "a^N^b"},
      {insert1, "a^", 2, 0, 0, "a^N"},
      {insert1, "", 1, 0, 0, "N"},
      {insert1, "a^b", 0, 0, 0, "N^a^b"},
      {insert1, "a]^b", 1, 2, 0, "a]N^b"},  // an empty last value is filled
      {insert1, "a]]^b", 1, 2, 0, "a]N]]^b"},
      {insert1, "a^b", 4, 0, 0, "a^b^^N"},
      {insert1, "a^~", 2, 1, 0, "a^~"},
      {insert3, "a^~", 2, 1, 0, "a^N]~"},
      {insert2, "a^", -1, 0, 0, "a^^N"},
  };
  for (const auto& c : cases) {
    const std::string array = t(c.array);
    std::string got;
    switch (c.engine) {
      case replace1: got = dyn_replace_engine(array, c.f, c.v, c.s, "N"); break;
      case replace2: got = dyn_replace_engine2(array, c.f, c.v, c.s, "N"); break;
      case replace3: got = array, dyn_replace_engine3(got, c.f, c.v, c.s, "N"); break;
      case insert1: got = dyn_insert_engine(array, c.f, c.v, c.s, "N"); break;
      case insert2: got = dyn_insert_engine2(array, c.f, c.v, c.s, "N"); break;
      case insert3: got = array, dyn_insert_engine3(got, c.f, c.v, c.s, "N"); break;
    }
    EXPECT_EQ(got, t(c.expected)) << "engine " << c.engine << " on " << c.array << " at " << c.f << "," << c.v
                                  << "," << c.s;
  }
}

TEST(DynamicArray, DeleteCases) {
  const struct {
    bool null_rule;
    std::string_view array;
    int f, v, s;
    std::string_view expected;
  } cases[] = {
      {true, "a^b", 1, 0, 0, "b"},      {true, "a^b", 2, 0, 0, "a"},     {true, "abc", 1, 0, 0, ""},
      {true, "a^b", 3, 0, 0, "a^b"},    {true, "a^b", 0, 0, 0, "a^b"},   {true, "a]b]c^d", 1, 2, 0, "a]c^d"},
      {true, "a^b\\c", 2, 1, 1, "a^c"}, {true, "a^~", 2, 1, 0, "a^~"},  // a lone null value stays
      {false, "a^~", 2, 1, 0, "a^"},    {true, "a^~]b", 2, 1, 0, "a^b"},
  };
  for (const auto& c : cases) {
    std::string array = t(c.array);
    if (c.null_rule)
      dyn_delete(array, c.f, c.v, c.s);
    else
      dyn_delete_b(array, c.f, c.v, c.s);
    EXPECT_EQ(array, t(c.expected)) << c.array << " at " << c.f << "," << c.v << "," << c.s;
  }
}

TEST(DynamicArray, TheSegmentMarkEndsElementsUnlessItIsData) {
  const std::string array = t("a|b^c");
  EXPECT_EQ(dyn_extract(array, 1, 1, 0), "a");
  EXPECT_EQ(dyn_extract(array, 1, 0, 0), "a");
  EXPECT_EQ(dyn_extract(array, 2, 0, 0), "c");  // the segment mark never separates fields
  settings().segment_mark_is_data = true;
  EXPECT_EQ(dyn_extract(array, 1, 1, 0), t("a|b"));
  EXPECT_EQ(dyn_extract(array, 1, 0, 0), t("a|b"));
  settings().segment_mark_is_data = false;
}

// A segment mark never separates fields, and separates nothing once it is data: an append after
// one must add the mark of its level, or the new element would run on inside the last one.
TEST(DynamicArray, AnAppendAfterASegmentMarkAddsItsOwnMark) {
  const struct {
    bool segment_mark_is_data;
    std::string_view array;
    int f, v, s;
    std::string_view expected;
  } cases[] = {
      {false, "a|", -1, 0, 0, "a|^N"},  {false, "a^b|", -1, 0, 0, "a^b|^N"}, {false, "a|", 1, -1, 0, "a]N|"},
      {true, "a|", -1, 0, 0, "a|^N"},   {true, "a|", 1, -1, 0, "a|]N"},      {true, "a|", 1, 1, -1, "a|\\N"},
      {true, "a]|", 1, -1, 0, "a]|]N"},
  };
  for (const auto& c : cases) {
    settings().segment_mark_is_data = c.segment_mark_is_data;
    const std::string array = t(c.array), where = std::string(c.array) + " at " + std::to_string(c.f) + "," +
                                                  std::to_string(c.v) + "," + std::to_string(c.s);
    EXPECT_EQ(dyn_replace_engine(array, c.f, c.v, c.s, "N"), t(c.expected)) << where;
    EXPECT_EQ(dyn_replace_engine2(array, c.f, c.v, c.s, "N"), t(c.expected)) << where;
    EXPECT_EQ(dyn_insert_engine(array, c.f, c.v, c.s, "N"), t(c.expected)) << where;
    std::string in_place = array;
    dyn_replace(in_place, c.f, c.v, c.s, "N");
    EXPECT_EQ(in_place, t(c.expected)) << where;
  }
  settings().segment_mark_is_data = false;
}

TEST(DynamicArray, TheCacheIsUsedAndCorrectedByEdits) {
  std::string array = t("f1^f2^f3^f4^f5");
  FieldCache cache;
  EXPECT_EQ(*dyn_xtract(array, 4, 0, 0, &cache), "f4");
  EXPECT_EQ(cache.field, 4);
  EXPECT_EQ(cache.start, 9u);
  EXPECT_EQ(*dyn_xtract(array, 3, 0, 0, &cache), "f3");  // back from the cache
  EXPECT_EQ(*dyn_xtract(array, 5, 0, 0, &cache), "f5");
  dyn_replace(array, 5, 0, 0, "X", &cache);  // an edit at the cached field keeps it
  EXPECT_EQ(cache.field, 5);
  dyn_replace(array, 1, 0, 0, "longer", &cache);  // an edit before it drops it
  EXPECT_EQ(cache.field, 1);
  dyn_insert(array, 1, 0, 0, "new", &cache);
  EXPECT_EQ(*dyn_xtract(array, 6, 0, 0, &cache), "X");
  // A cache that does not sit on a field start belongs to another text and is not trusted.
  FieldCache stale{3, 5};
  EXPECT_EQ(*dyn_xtract(array, 4, 0, 0, &stale), "f3");
  FieldCache beyond{2, 1000};
  EXPECT_EQ(*dyn_xtract(array, 2, 0, 0, &beyond), "longer");
}

TEST(DynamicArray, AValueThatViewsTheArrayIsCopiedFirst) {
  std::string array = t("abc^def");
  const STR own_field = STR(array).substr(4, 3);
  dyn_replace(array, 1, 0, 0, own_field);
  EXPECT_EQ(array, t("def^def"));
  array.reserve(100);
  dyn_insert(array, -1, 0, 0, STR(array).substr(0, 3));
  EXPECT_EQ(array, t("def^def^def"));
}

TEST(DynamicArray, RemoveWalksElementsWithTheirDelimiters) {
  const std::string array = t("a]b");
  std::size_t position = 0;
  int delimiter = -1;
  EXPECT_EQ(dyn_xremove(array, position, delimiter, '\xF8'), "a");
  EXPECT_EQ(delimiter, 3);
  EXPECT_EQ(dyn_remove(array, position, delimiter, '\xF8'), "b");
  EXPECT_EQ(delimiter, 0);
  EXPECT_EQ(position, 4u);
  EXPECT_EQ(dyn_xremove(array, position, delimiter, '\xF8'), "");
  EXPECT_EQ(delimiter, 0);
  position = 0;
  EXPECT_EQ(dyn_xremove(t("x|y"), position, delimiter, '\xFE'), "x");
  EXPECT_EQ(delimiter, 1);
}

TEST(DynamicArray, TheIteratorNumbersEveryElementOfItsLevel) {
  const std::string array = t("a]b\\c^^d|junk^e");
  std::string seen;
  DynIterator values(array, mark::value);
  while (const auto e = values.next())
    seen += std::to_string(e->f) + "." + std::to_string(e->v) + "=" + std::string(e->text) + " ";
  EXPECT_EQ(seen, t("1.1=a 1.2=b\\c 2.1= 3.1=d 4.1=e "));
  seen.clear();
  DynIterator subvalues(array, mark::subvalue);
  while (const auto e = subvalues.next()) seen += std::to_string(e->v) + std::to_string(e->s) + " ";
  EXPECT_EQ(seen, "11 21 22 11 11 11 ");
  DynIterator empty("", mark::field);
  EXPECT_TRUE(empty.next());
  EXPECT_FALSE(empty.next());
}

TEST(DelimitedText, LocateExtractAndReplace) {
  EXPECT_EQ(*delim_extract("a,b,c", ',', 2), "b");
  EXPECT_FALSE(delim_extract("a,b", ',', 3));
  std::string text = "a,b,c";
  delim_replace(text, "X", ',', 2);
  EXPECT_EQ(text, "a,X,c");
  text = "a,b,";
  delim_replace(text, "X", ',', 2);
  EXPECT_EQ(text, "a,X");  // a final delimiter after the field goes with it
  text = "a";
  delim_replace(text, "X", ',', 4);
  EXPECT_EQ(text, "a,,,X");
  std::size_t start = 0, end = 0;
  int count = 0;
  EXPECT_TRUE(delim_locate("a,b", ',', 0, start, end, count));
  EXPECT_EQ(start, 3u);
  EXPECT_EQ(count, 1);
}

TEST(Counting, CountAndDcount) {
  EXPECT_EQ(count("aaa", "aa"), 1);
  EXPECT_EQ(STRcount_sub("aaa", "aa"), 2);
  EXPECT_EQ(count("abc", ""), 3);
  EXPECT_EQ(dcount("", ","), 0);
  EXPECT_EQ(dcount("abc", ","), 1);
  EXPECT_EQ(dcount("a,b,", ","), 3);
  EXPECT_EQ(dcount("abc", ""), 4);
  EXPECT_EQ(dcount("a--b--c", "--"), 3);
  EXPECT_EQ(dcount_sqlnull(""), 1);
  EXPECT_EQ(dcount_sqlnull(t("a]~^b^")), 3);
}

TEST(Find, ElementsAndEmptyPlaces) {
  const auto place = [](std::optional<DynPlace> p) {
    return p ? std::to_string(p->f) + "," + std::to_string(p->v) + "," + std::to_string(p->s)
             : std::string("none");
  };
  EXPECT_EQ(place(find("x", t("a]x"), 0, false)), "1,2,1");
  EXPECT_EQ(place(find("x", t("x^a]x"), 2, false)), "2,2,1");
  EXPECT_EQ(place(find("x", t("ax^b"), 1, false)), "none");
  EXPECT_EQ(place(find("x", t("b^ax"), 1, true)), "2,1,1");
  EXPECT_EQ(place(find("", t("a"), 1, false)), "none");
  EXPECT_EQ(place(find("abc", t("ab"), 1, false)), "none");
  EXPECT_EQ(place(find_positions(t("a]]b^"), 1)), "1,2,1");
  EXPECT_EQ(place(find_positions(t("a]]b^"), 2)), "2,1,1");
  EXPECT_EQ(place(find_positions(t("a"), 1)), "none");
  EXPECT_EQ(place(find_positions("", 1)), "none");
}

TEST(Field, FieldsAndTheirPositions) {
  const struct {
    std::string_view text, delimiter;
    int n, count;
    std::optional<std::string_view> result;
    long start, end;
  } cases[] = {
      {"a.b.c", ".", 2, 2, "b.c", 2, 6}, {"a.b.c", ".", 1, 1, "a", 0, 2},    {"a.b.c", ".", 0, 0, "a", 0, 2},
      {"a.b.c", ".", 4, 1, {}, 0, 0},    {"a.b.c", "", 2, 1, "a.b.c", 0, 6}, {"", ".", 1, 1, "", 0, 1},
      {"", ".", 2, 1, {}, 0, 0},         {"a.b", ".-", 2, 1, "b", 2, 4},
  };
  for (const auto& c : cases) {
    const FieldResult r = xfield(c.text, c.delimiter, c.n, c.count);
    EXPECT_EQ(r.text.has_value(), c.result.has_value()) << c.text << " " << c.n;
    if (r.text && c.result) {
      EXPECT_EQ(*r.text, *c.result) << c.text << " " << c.n;
    }
    EXPECT_EQ(r.start, c.start) << c.text << " " << c.n;
    EXPECT_EQ(r.end, c.end) << c.text << " " << c.n;
  }
  // With national language support the delimiter is a character and positions count characters.
  settings().nls_on = true;
  const FieldResult r = xfield("\xC3\xA9\xE2\x82\xACx\xE2\x82\xACy", "\xE2\x82\xAC", 2, 1);
  settings().nls_on = false;
  EXPECT_EQ(*r.text, "x");
  EXPECT_EQ(r.start, 2);
  EXPECT_EQ(r.end, 4);
}

TEST(MarkList, ParsesNumbersIntoBits) {
  std::array<std::uint8_t, 16> set{};
  ASSERT_TRUE(parse_mark_list_bitset(t("1^9^128"), set));
  EXPECT_EQ(set[0], 1);
  EXPECT_EQ(set[1], 1);
  EXPECT_EQ(set[15], 0x80);
  EXPECT_TRUE(parse_mark_list_bitset("", set));
  for (const std::string_view bad : {"0", "129", "1^", "^1", "1a", "0001"})
    EXPECT_FALSE(parse_mark_list_bitset(t(bad), set)) << bad;
}

TEST(DynamicArray, AnyBytesAtAnyPositionAreSafe) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> byte(0, 255), number(-3, 9), length(0, 40);
  for (int round = 0; round < 20000; ++round) {
    std::string array(static_cast<std::size_t>(length(rng)), '\0');
    for (char& c : array) c = static_cast<char>(byte(rng) >= 128 ? 0xF8 + byte(rng) % 8 : byte(rng));
    const int f = number(rng), v = number(rng), s = number(rng);
    FieldCache cache{number(rng), static_cast<std::size_t>(length(rng))};
    (void)dyn_xtract(array, f, v, s, &cache);
    std::string copy = array;
    dyn_replace(copy, f, v, s, "x", &cache);
    dyn_insert(copy, f, v, s, STR(copy).substr(0, copy.size() / 2), &cache);
    dyn_delete(copy, f, v, s, &cache);
    std::size_t position = static_cast<std::size_t>(length(rng));
    int delimiter = 0;
    (void)dyn_xremove(array, position, delimiter, static_cast<char>(0xF8 + byte(rng) % 8));
    (void)find("a", array, number(rng), true);
    (void)find_positions(array, number(rng));
    (void)xfield(array, STR(array).substr(0, 1), number(rng), number(rng));
    (void)dcount_sqlnull(array);
    DynIterator walk(array, mark::subvalue);
    while (walk.next()) {
    }
  }
}

}  // namespace
}  // namespace kestrune
