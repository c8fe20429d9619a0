#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lock/tables.h"

namespace kestrune {
namespace {

struct Area {
  explicit Area(int n) : bytes(DBLIST::size_for(n)) { DBlist_init(list(), n); }
  DBLIST& list() { return *reinterpret_cast<DBLIST*>(bytes.data()); }
  std::vector<std::byte> bytes;
};

TEST(OwnerList, KeepsOwnersInOrderAndRefusesTwins) {
  Area area(5);
  DBLIST& l = area.list();
  const int head = DBlist_add(l, 0, 11, 1011, 0);
  ASSERT_EQ(head, 1);
  EXPECT_EQ(DBlist_add(l, head, 12, 1012, 0), head);
  EXPECT_EQ(DBlist_add(l, head, 13, 1013, 0), head);
  const std::uint32_t free_before = l.free_head;
  EXPECT_EQ(DBlist_add(l, head, 12, 9, 0), -3) << "a key already in the list";
  EXPECT_EQ(l.free_head, free_before) << "the free chain is left as it was";
  ListNode node{};
  EXPECT_EQ(DBlist_first(l, head, node), 1);
  EXPECT_EQ(node.key, 11);
  EXPECT_EQ(DBlist_next(l, head, 11, node), 1);
  EXPECT_EQ(node.value, 1012);
  EXPECT_EQ(DBlist_next(l, head, 13, node), 0) << "the last has no next";
  EXPECT_EQ(DBlist_find(l, head, 14), 0);
  EXPECT_EQ(DBlist_add(l, head, 14, 1014, 0), head);
  EXPECT_EQ(DBlist_add(l, head, 15, 1015, 0), -2) << "four nodes and the header";
}

TEST(OwnerList, DeletingTheHeadPromotesTheSecond) {
  Area area(6);
  DBLIST& l = area.list();
  const int head = DBlist_add(l, 0, 1, 1, 0);
  DBlist_add(l, head, 2, 2, 0);
  DBlist_add(l, head, 3, 3, 0);
  const int second = DBlist_delete(l, head, 1);
  ASSERT_GT(second, 0);
  EXPECT_NE(second, head);
  EXPECT_EQ(l.node(second).status, 2u);
  EXPECT_EQ(l.node(second).key, 2);
  EXPECT_EQ(DBlist_delete(l, second, 3), second) << "a member goes, the head stays";
  EXPECT_EQ(DBlist_delete(l, second, 9), -1);
  EXPECT_EQ(DBlist_delete(l, second, 2), 0) << "the only node";
  EXPECT_EQ(DBlist_find(l, second, 2), -1) << "no list is left there";
}

TEST(OwnerList, SpaceKeepsOneNodeInReserve) {
  Area two_free(3);
  EXPECT_EQ(DBlist_space(two_free.list(), 1), 1);
  DBlist_add(two_free.list(), 0, 1, 1, 0);
  EXPECT_EQ(DBlist_space(two_free.list(), 1), 0) << "exactly one free node";
  Area area(4);
  const int head = DBlist_add(area.list(), 0, 1, 1, 0);
  DBlist_add(area.list(), head, 2, 2, 0);
  EXPECT_EQ(DBlist_drop(area.list(), static_cast<std::uint32_t>(head)), 0);
  EXPECT_EQ(DBlist_space(area.list(), 2), 1) << "a dropped list gives its nodes back";
  area.list().magic = 0;
  EXPECT_EQ(DBlist_space(area.list(), 1), -1);
}

TEST(WaiterTable, HoldsOneFewerThanItsEntries) {
  std::vector<std::byte> bytes(DBWAIT::size_for(4));
  DBWAIT& table = *reinterpret_cast<DBWAIT*>(bytes.data());
  DBwait_init(table, 4);
  const LockOwner waiter{5, 500, 0}, holder{6, 600, 0};
  EXPECT_EQ(DBwait_add(table, waiter, holder, 0x2000, 9, 7, 4096), 1);
  EXPECT_EQ(DBwait_add(table, waiter, holder, 0, 9, 7, 0), 2);
  EXPECT_EQ(DBwait_add(table, waiter, holder, 0, 9, 7, 0), 3);
  EXPECT_EQ(DBwait_add(table, waiter, holder, 0, 9, 7, 0), -1);
  EXPECT_EQ(table.in_use, 3);
  EXPECT_EQ(table.entry(1).request, 0x2000);
  EXPECT_EQ(table.entry(1).holder_pid, 600);
  EXPECT_EQ(DBwait_clear(table, 0), -1);
  EXPECT_EQ(DBwait_clear(table, 2), 0);
  EXPECT_EQ(table.in_use, 2);
  EXPECT_EQ(DBwait_add(table, waiter, holder, 0, 9, 7, 0), 2) << "the cleared entry is used again";
}

TEST(LockKeyFold, KeepsSixtyThreeBytesAndFoldsTheRest) {
  std::string id(70, 'a');
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<char>('0' + i % 43);
  std::array<std::byte, 64> out;
  EXPECT_EQ(lockkey_fold(std::string_view(id).substr(0, 10), out), 10);
  EXPECT_EQ(std::memcmp(out.data(), id.data(), 10), 0);
  EXPECT_EQ(out[10], std::byte{0});
  EXPECT_EQ(out[63], std::byte{0});
  EXPECT_EQ(lockkey_fold(std::string_view(id).substr(0, 64), out), 63);
  EXPECT_EQ(out[63], static_cast<std::byte>(id[63]));
  EXPECT_EQ(lockkey_fold(std::string_view(id).substr(0, 65), out), 63);
  EXPECT_EQ(out[63], static_cast<std::byte>(id[63] ^ id[64]));
  EXPECT_EQ(out[62], static_cast<std::byte>(id[62]));
}

}  // namespace
}  // namespace kestrune
