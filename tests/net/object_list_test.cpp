#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "base/trace/protocol_log.h"
#include "net/object_list.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

std::vector<int> elements(const ObjectList<int>* list) {
  std::vector<int> out;
  list->for_each([&out](const int* object) { out.push_back(object ? *object : -999); });
  return out;
}

TEST(ObjectList, ANewListIsEmpty) {
  ListRef<int> list = newList<int>();
  EXPECT_EQ(countObjects(list.get()), 0);
  EXPECT_EQ(popFirstObject(list.get()), nullptr);
  EXPECT_EQ(popLastObject(list.get()), nullptr);
  EXPECT_EQ(lastObject(list.get()), nullptr);
  EXPECT_EQ(getObject(list.get(), 0), nullptr);
  EXPECT_EQ(takeObject(list.get(), 0), nullptr);
}

TEST(ObjectList, AddGoesToTheFrontAppendToTheEnd) {
  int a = 1, b = 2, c = 3;
  ListRef<int> front = newList<int>();
  for (int* o : {&a, &b, &c}) EXPECT_EQ(addObject(front.get(), o), 1);
  EXPECT_EQ(elements(front.get()), (std::vector<int>{3, 2, 1}));
  ListRef<int> back = newList<int>();
  for (int* o : {&a, &b, &c}) EXPECT_EQ(appendObject(back.get(), o), 1);
  EXPECT_EQ(elements(back.get()), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(lastObject(back.get()), &c);
  EXPECT_EQ(getObject(back.get(), 1), &b);
  EXPECT_EQ(getObject(back.get(), 3), nullptr);
  EXPECT_EQ(getObject(back.get(), -1), nullptr);
  EXPECT_EQ(objectIndex(back.get(), &c), 2);
  EXPECT_EQ(objectIndex(back.get(), static_cast<int*>(nullptr)), -1);
  EXPECT_EQ(takeObject(back.get(), 1), &b);
  EXPECT_EQ(popLastObject(back.get()), &c);
  EXPECT_EQ(popFirstObject(back.get()), &a);
  EXPECT_EQ(countObjects(back.get()), 0);
}

TEST(ObjectList, RemoveTakesTheFirstRemoveAllTakesEvery) {
  int a = 1, b = 2, x = 9;
  ListRef<int> list = newList<int>();
  for (int* o : {&a, &b, &a}) appendObject(list.get(), o);
  EXPECT_EQ(removeObject(list.get(), &a), 1);
  EXPECT_EQ(elements(list.get()), (std::vector<int>{2, 1}));
  appendObject(list.get(), &a);
  EXPECT_EQ(removeAllObjects(list.get(), &a), 1);
  EXPECT_EQ(elements(list.get()), (std::vector<int>{2}));
  EXPECT_EQ(removeAllObjects(list.get(), &a), 0);
  EXPECT_EQ(removeObject(list.get(), &x), 0);
  EXPECT_EQ(replaceObject(list.get(), &b, &x), 1);
  EXPECT_EQ(elements(list.get()), (std::vector<int>{9}));
  EXPECT_EQ(replaceObject(list.get(), &b, &x), 0);
}

TEST(ObjectList, NodesAndTheirPositions) {
  int a = 1, b = 2, c = 3;
  ListRef<int> list = newList<int>();
  appendObject(list.get(), &a);
  appendObject(list.get(), static_cast<int*>(nullptr));
  appendObject(list.get(), &b);
  EXPECT_EQ(nodeIndex(list.get(), &list->header), -1);
  EXPECT_EQ(nodeIndex(list.get(), list->header.next.get()), 0);
  OBJNODE<int> stranger;
  EXPECT_EQ(nodeIndex(list.get(), &stranger), -2);
  EXPECT_EQ(nodeIndex(static_cast<ObjectList<int>*>(nullptr), &stranger), -2);

  OBJNODE<int>* prev = nullptr;
  OBJNODE<int>* found = findNode(list.get(), &a, &prev);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(prev, &list->header);
  // b lies behind a node whose object is null: the walk stops there.
  EXPECT_EQ(findNode(list.get(), &b, &prev), nullptr);
  EXPECT_EQ(prev, list->header.next.get());
  EXPECT_EQ(findNode(list.get(), &c, static_cast<OBJNODE<int>**>(nullptr)), nullptr);
  ListRef<int> empty = newList<int>();
  EXPECT_EQ(findNode(empty.get(), &a, &prev), nullptr);
  EXPECT_EQ(prev, &empty->header);
  EXPECT_EQ(findNode(static_cast<ObjectList<int>*>(nullptr), &a, &prev), nullptr);
  EXPECT_EQ(prev, nullptr);

  found = findNode(list.get(), &a, &prev);
  EXPECT_EQ(unlinkNode(found, prev), 1);
  EXPECT_EQ(countObjects(list.get()), 2);
  EXPECT_EQ(unlinkNode<int>(nullptr, prev), 0);
}

TEST(ObjectList, FindObjectUsesTheCallersMatch) {
  int a = 1, b = 2, c = 2;
  ListRef<int> list = newList<int>();
  for (int* o : {&a, &b, &c}) appendObject(list.get(), o);
  const auto equal = [](const int* object, int key) { return *object == key ? 0 : 1; };
  EXPECT_EQ(findObject(list.get(), equal, 2), &b);
  EXPECT_EQ(findObject(list.get(), equal, 7), nullptr);
}

TEST(ObjectList, SortIsDescendingAndReversesEqualElements) {
  const auto difference = [](const int* x, const int* y) { return *x - *y; };
  const struct {
    std::vector<int> in, out;
  } cases[] = {
      {{3, 1, 2}, {3, 2, 1}}, {{1, 2, 3, 4}, {4, 3, 2, 1}}, {{5}, {5}}, {{2, 9, 2, 7}, {9, 7, 2, 2}}};
  for (const auto& c : cases) {
    std::vector<int> values = c.in;
    ListRef<int> list = newList<int>();
    for (int& v : values) appendObject(list.get(), &v);
    EXPECT_EQ(sortList<int>(list.get(), difference), 1);
    EXPECT_EQ(elements(list.get()), c.out);
  }
  // Equal keys: the later one comes first afterwards.
  int first = 1, second = 1;
  ListRef<int> list = newList<int>();
  appendObject(list.get(), &first);
  appendObject(list.get(), &second);
  sortList<int>(list.get(), difference);
  EXPECT_EQ(getObject(list.get(), 0), &second);
  ListRef<int> empty = newList<int>();
  EXPECT_EQ(sortList<int>(empty.get(), difference), 0);
  EXPECT_EQ(sortList<int>(list.get(), nullptr), 0);
}

TEST(ObjectList, FreeListReleasesTheHeaderFirst) {
  int a = 1, b = 2;
  ListRef<int> list = newList<int>();
  appendObject(list.get(), &a);
  appendObject(list.get(), &b);
  std::vector<const int*> released;
  EXPECT_EQ(freeList<int>(list, [&released](int* o) { released.push_back(o); }), 1);
  ASSERT_EQ(released.size(), 3u);
  EXPECT_EQ(released[0], nullptr);
  EXPECT_EQ(released[1], &a);
  EXPECT_EQ(released[2], &b);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(freeListNodes(list), 0);
}

TEST(ObjectList, NoListChangesNothing) {
  int a = 1;
  ObjectList<int>* none = nullptr;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(addObject(none, &a), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Can not add object to non-existing list.\n");
  EXPECT_EQ(appendObject(none, &a), 0);
  EXPECT_EQ(removeObject(none, &a), 0);
  EXPECT_EQ(countObjects(none), 0);
  EXPECT_EQ(objectIndex(none, &a), -1);
  EXPECT_EQ(getObject(none, 0), nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(sortList<int>(none, [](const int*, const int*) { return 0; }), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Empty list or no sort algorithm\n");
}

TEST(ObjectList, PairsLookUpBothWays) {
  std::unique_ptr<PairList> pairs = newPairList();
  EXPECT_EQ(addPair(pairs.get(), "utf8", "UTF-8"), 1);
  EXPECT_EQ(addPair(pairs.get(), "latin", "ISO8859-1"), 1);
  ASSERT_NE(lookupPair(pairs.get(), "utf8"), nullptr);
  EXPECT_EQ(*lookupPair(pairs.get(), "utf8"), "UTF-8");
  EXPECT_EQ(lookupPair(pairs.get(), "UTF8"), nullptr);
  ASSERT_NE(lookupPairReverse(pairs.get(), "ISO8859-1"), nullptr);
  EXPECT_EQ(*lookupPairReverse(pairs.get(), "ISO8859-1"), "latin");
  EXPECT_EQ(setPairValue(pairs.get(), "latin", "ISO-8859-1"), 0);
  EXPECT_EQ(*lookupPair(pairs.get(), "latin"), "ISO-8859-1");
  EXPECT_EQ(setPairValue(pairs.get(), "none", "x"), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(addPair(nullptr, "a", "b"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Can not add object to non-existing list\n");
}

TEST(ObjectList, DumpWritesTheListToTheProtocolLog) {
  testing::TempDir dir;
  ASSERT_EQ(Z_setupLogging(dir / "dump.log", 1, 6), 0);
  int a = 1, b = 2;
  ListRef<int> list = newList<int>();
  appendObject(list.get(), &a);
  appendObject(list.get(), &b);
  dumpList<int>(list.get(), nullptr);
  int shown = 0;
  dumpList<int>(list.get(), [&shown](const int*) { ++shown; });
  (void)Z_setupLogging("", 0, 0);
  std::ifstream in(dir / "dump.log");
  std::stringstream log;
  log << in.rdbuf();
  const std::string text = log.str();
  EXPECT_NE(text.find("List dump: list header addr = "), std::string::npos) << text;
  std::size_t objects = 0;
  for (std::size_t at = text.find("\tobject addr="); at != std::string::npos;
       at = text.find("\tobject addr=", at + 1))
    ++objects;
  EXPECT_EQ(objects, 2u);
  EXPECT_EQ(shown, 2);
}

}  // namespace
}  // namespace kestrune
