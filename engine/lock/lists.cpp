// Owner lists, waiter tables and the folding of record ids.

#include <cstdio>
#include <cstring>
#include <vector>

#include "lock/tables.h"

namespace kestrune {
namespace {

bool valid_list(DBLIST& area, std::uint32_t head) {
  return area.magic == list_magic && head >= 1 && head <= area.last && area.node(head).status == 2;
}

void free_node(DBLIST& area, std::uint32_t i) {
  ListNode& node = area.node(i);
  node = ListNode{};
  node.next = area.free_head;
  area.free_head = i;
}

}  // namespace

void DBlist_init(DBLIST& area, int n) {
  area.magic = list_magic;
  area.last = static_cast<std::uint32_t>(n - 1);
  area.free_head = n > 1 ? 1 : 0;
  for (std::uint32_t i = 1; i + 1 < static_cast<std::uint32_t>(n); ++i)
    area.node(i) = ListNode{0, i + 1, 0, 0, 0};
  if (n > 1) area.node(area.last) = ListNode{};
}

int DBlist_add(DBLIST& area, std::uint32_t head, std::int32_t key, std::int32_t value, std::uint64_t start) {
  if (area.magic != list_magic || head > area.last) return -1;
  const std::uint32_t fresh = area.free_head;
  if (fresh == 0) return -2;
  if (head == 0) {
    area.free_head = area.node(fresh).next;
    area.node(fresh) = ListNode{2, 0, key, value, start};
    return static_cast<int>(fresh);
  }
  std::uint32_t tail = head;
  for (std::uint32_t i = head; i != 0; i = area.node(i).next) {
    if (area.node(i).key == key) return -3;
    tail = i;
  }
  area.free_head = area.node(fresh).next;
  area.node(fresh) = ListNode{1, 0, key, value, start};
  area.node(tail).next = fresh;
  return static_cast<int>(head);
}

int DBlist_delete(DBLIST& area, std::uint32_t head, std::int32_t key) {
  if (area.magic != list_magic) {
    std::fputs("! = LIST_MAGIC\n", stderr);
    return -1;
  }
  if (head < 1 || head > area.last) {
    std::fputs("start problems\n", stderr);
    return -1;
  }
  if (area.node(head).status != 2) {
    std::fputs("! = LIST_HEAD\n", stderr);
    return -1;
  }
  if (area.node(head).key == key) {
    // The successor is made a head before the old one goes: a list whose head went is one that
    // starts with a head, never a run of nodes such as a list dropped halfway leaves.
    const std::uint32_t successor = area.node(head).next;
    if (successor) publish(area.node(successor).status, std::uint32_t{2});
    free_node(area, head);
    return static_cast<int>(successor);
  }
  for (std::uint32_t before = head, i = area.node(head).next; i != 0; before = i, i = area.node(i).next) {
    if (area.node(i).key != key) continue;
    area.node(before).next = area.node(i).next;
    free_node(area, i);
    return static_cast<int>(head);
  }
  return -1;
}

int DBlist_find(DBLIST& area, std::uint32_t head, std::int32_t key) {
  if (!valid_list(area, head)) return -1;
  for (std::uint32_t i = head; i != 0; i = area.node(i).next) {
    if (area.node(i).key == key) return 1;
  }
  return 0;
}

int DBlist_first(DBLIST& area, std::uint32_t head, ListNode& out) {
  if (!valid_list(area, head)) return -1;
  out = area.node(head);
  return 1;
}

int DBlist_next(DBLIST& area, std::uint32_t head, std::int32_t key, ListNode& out) {
  if (!valid_list(area, head)) return -1;
  for (std::uint32_t i = head; i != 0; i = area.node(i).next) {
    if (area.node(i).key != key) continue;
    const std::uint32_t next = area.node(i).next;
    if (next == 0) return 0;
    out = area.node(next);
    return 1;
  }
  return 0;
}

int DBlist_drop(DBLIST& area, std::uint32_t head) {
  if (!valid_list(area, head)) return -1;
  for (std::uint32_t i = head; i != 0;) {
    const std::uint32_t next = area.node(i).next;
    free_node(area, i);
    i = next;
  }
  return 0;
}

int DBlist_space(DBLIST& area, int n) {
  if (area.magic != list_magic) return -1;
  // One node always stays in reserve: a chain of exactly n free nodes answers 0.
  std::uint32_t i = area.free_head;
  for (int step = 0; step < n; ++step) {
    if (i == 0) return 0;
    i = area.node(i).next;
  }
  return i != 0 ? 1 : 0;
}

void DBlist_repair(DBLIST& area, std::span<OwnerListRef> lists) {
  if (area.magic != list_magic) return;
  const std::uint32_t last = area.last;
  std::vector<bool> reached(last + 1, false);
  // Walks the list from `head`, cutting it where it leaves the area, meets a free node or comes
  // back to a node reached already, and marks its nodes: false when the head is no list's.
  const auto walk = [&](std::uint32_t head, std::uint32_t& length) {
    length = 0;
    if (head < 1 || head > last || reached[head] || area.node(head).status == 0) return false;
    area.node(head).status = 2;
    for (std::uint32_t i = head;;) {
      reached[i] = true;
      ++length;
      std::uint32_t& next = area.node(i).next;
      if (next == 0) break;
      if (next > last || reached[next] || area.node(next).status == 0) {
        next = 0;
        break;
      }
      area.node(next).status = 1;
      i = next;
    }
    return true;
  };
  std::vector<OwnerListRef*> broken;
  for (OwnerListRef& list : lists) {
    if (list.head != 0 && !walk(list.head, list.length)) broken.push_back(&list);
  }
  // What no entry names but is no free node either: the rest of a list whose head was being
  // taken away, or a list being built for an entry that does not name it yet. The starts of such
  // runs are the nodes that none of them points to.
  std::vector<bool> pointed(last + 1, false);
  for (std::uint32_t i = 1; i <= last; ++i) {
    const std::uint32_t next = area.node(i).next;
    if (!reached[i] && area.node(i).status != 0 && next >= 1 && next <= last) pointed[next] = true;
  }
  std::vector<std::uint32_t> starts;
  for (std::uint32_t i = 1; i <= last; ++i)
    if (!reached[i] && area.node(i).status != 0 && !pointed[i]) starts.push_back(i);
  // One change was cut short: one entry without its list and one list without its entry, which
  // starts with a head, are the two halves of it. The rest of a list dropped halfway starts with
  // no head: it goes, as its entry was going.
  if (broken.size() == 1 && starts.size() == 1 && area.node(starts.front()).status == 2 &&
      walk(starts.front(), broken.front()->length)) {
    broken.front()->head = starts.front();
    broken.clear();
  }
  for (OwnerListRef* list : broken) {
    list->head = 0;
    list->length = 0;
  }
  area.free_head = 0;
  for (std::uint32_t i = last; i >= 1; --i) {
    if (reached[i]) continue;
    area.node(i) = ListNode{0, area.free_head, 0, 0, 0};
    area.free_head = i;
  }
}

void DBwait_init(DBWAIT& table, int n, bool zeroed) {
  if (!zeroed) std::memset(static_cast<void*>(&table), 0, DBWAIT::size_for(n));
  table.in_use = 0;
  table.entries = n;
  table.status = 2;
}

int DBwait_add(DBWAIT& table, const LockOwner& waiter, const LockOwner& holder, std::int16_t request,
               std::uint64_t inode, std::uint64_t device, std::uint64_t group) {
  for (int i = 1; i < table.entries; ++i) {
    WaitEntry& e = table.entry(i);
    if (e.status != 0) continue;
    e = WaitEntry{waiter.pid,
                  holder.pid,
                  waiter.signature,
                  holder.signature,
                  device,
                  inode,
                  group,
                  static_cast<std::int32_t>(request),
                  1,
                  waiter.start};
    ++table.in_use;
    return i;
  }
  return -1;
}

int DBwait_clear(DBWAIT& table, int index) {
  if (index <= 0 || index >= table.entries) return -1;
  table.entry(index) = WaitEntry{};
  if (table.in_use > 0) --table.in_use;
  return 0;
}

void DBwait_clear_dead(DBWAIT& table) {
  for (int i = 1; i < table.entries; ++i) {
    const WaitEntry& e = table.entry(i);
    if (e.status != 0 && !owner_alive(LockOwner{e.waiter_signature, e.waiter_pid, e.waiter_start}))
      DBwait_clear(table, i);
  }
}

int lockkey_fold(STR id, std::span<std::byte, 64> out) {
  std::memset(out.data(), 0, out.size());
  std::size_t p = 0;
  for (const char c : id) {
    out[p] ^= static_cast<std::byte>(c);
    if (p < 63) ++p;
  }
  return static_cast<int>(id.size() < 63 ? id.size() : 63);
}

}  // namespace kestrune
