#pragma once
// The one list type of the network code: a singly linked list of object pointers behind a
// header node. The HTTP client keeps its header, parameter, credential and response-header
// lists in it. The list owns its nodes, never its objects: removing or taking a node leaves the
// object to the caller, except that `freeList` hands every object to the caller's release.
//
// Every operation takes the list by pointer and accepts null (no list): it then changes
// nothing and gives its not-found result. Positions count from 0 at the first element; objects
// are compared by pointer except by a caller's match or comparison. Messages of misuse go to
// standard error, not to the protocol log.

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/str.h"
#include "base/trace/protocol_log.h"

namespace kestrune {

template <typename T>
struct OBJNODE {
  T* object = nullptr;  // null in the header node
  std::unique_ptr<OBJNODE> next;
};

/// A list, known by its header node.
template <typename T>
class ObjectList {
 public:
  ObjectList() = default;
  ObjectList(const ObjectList&) = delete;
  ObjectList& operator=(const ObjectList&) = delete;
  // Node by node, so that a long list does not recurse.
  ~ObjectList() {
    while (header.next) header.next = std::move(header.next->next);
  }

  OBJNODE<T> header;

  /// Calls `visit(object)` for each element in order.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (const OBJNODE<T>* node = header.next.get(); node; node = node->next.get()) visit(node->object);
  }
};

template <typename T>
using ListRef = std::unique_ptr<ObjectList<T>>;

template <typename T>
ListRef<T> newList() {
  return std::make_unique<ObjectList<T>>();
}

/// Calls `release` for every node from the header on (the header's null object first, so a
/// release takes null), then frees the list. 1; 0 when no list was given.
template <typename T>
int freeList(ListRef<T>& list, const std::function<void(T*)>& release) {
  if (!list) return 0;
  if (release) {
    release(list->header.object);
    list->for_each(release);
  }
  list.reset();
  return 1;
}

template <typename T>
int freeListNodes(ListRef<T>& list) {
  return freeList<T>(list, nullptr);
}

/// The object becomes the first element. 1; 0, with a message, when there is no list.
template <typename T>
int addObject(ObjectList<T>* list, T* object) {
  if (list == nullptr) {
    std::fputs("Can not add object to non-existing list.\n", stderr);
    return 0;
  }
  auto node = std::make_unique<OBJNODE<T>>();
  node->object = object;
  node->next = std::move(list->header.next);
  list->header.next = std::move(node);
  return 1;
}

/// The last node of the list: the header when it is empty.
template <typename T>
OBJNODE<T>* last_node(ObjectList<T>* list) {
  OBJNODE<T>* at = &list->header;
  while (at->next) at = at->next.get();
  return at;
}

/// The object becomes the last element. 1; 0 when there is no list.
template <typename T>
int appendObject(ObjectList<T>* list, T* object) {
  if (list == nullptr) return 0;
  auto node = std::make_unique<OBJNODE<T>>();
  node->object = object;
  last_node(list)->next = std::move(node);
  return 1;
}

/// Unlinks `node` from behind `prev` and frees it. 1; 0 when either is absent.
template <typename T>
int unlinkNode(OBJNODE<T>* node, OBJNODE<T>* prev) {
  if (node == nullptr || prev == nullptr || prev->next.get() != node) return 0;
  prev->next = std::move(node->next);
  return 1;
}

/// Unlinks and frees the first node holding `object`. 1 when found, else 0.
template <typename T>
int removeObject(ObjectList<T>* list, const T* object) {
  if (list == nullptr) return 0;
  for (OBJNODE<T>* prev = &list->header; prev->next; prev = prev->next.get())
    if (prev->next->object == object) return unlinkNode(prev->next.get(), prev);
  return 0;
}

/// Unlinks and frees every node holding `object`. 1 when one was removed, else 0.
template <typename T>
int removeAllObjects(ObjectList<T>* list, const T* object) {
  if (list == nullptr) return 0;
  int removed = 0;
  OBJNODE<T>* prev = &list->header;
  while (prev->next) {
    if (prev->next->object == object) {
      unlinkNode(prev->next.get(), prev);
      removed = 1;
    } else {
      prev = prev->next.get();
    }
  }
  return removed;
}

/// The first node holding `old_object` holds `new_object` instead. 1 when found, else 0.
template <typename T>
int replaceObject(ObjectList<T>* list, const T* old_object, T* new_object) {
  if (list == nullptr) return 0;
  for (OBJNODE<T>* at = list->header.next.get(); at; at = at->next.get())
    if (at->object == old_object) {
      at->object = new_object;
      return 1;
    }
  return 0;
}

/// The node at `index`, with its predecessor; null past the end or for a negative index.
template <typename T>
OBJNODE<T>* node_at(ObjectList<T>* list, int index, OBJNODE<T>** prev = nullptr) {
  if (list == nullptr || index < 0) return nullptr;
  OBJNODE<T>* before = &list->header;
  for (int at = 0; before->next; ++at, before = before->next.get())
    if (at == index) {
      if (prev != nullptr) *prev = before;
      return before->next.get();
    }
  return nullptr;
}

/// Unlinks the node at `index` and gives its object; null as for `getObject`.
template <typename T>
T* takeObject(ObjectList<T>* list, int index) {
  OBJNODE<T>* prev = nullptr;
  OBJNODE<T>* node = node_at(list, index, &prev);
  if (node == nullptr) return nullptr;
  T* object = node->object;
  unlinkNode(node, prev);
  return object;
}

template <typename T>
T* popFirstObject(ObjectList<T>* list) {
  return takeObject(list, 0);
}

template <typename T>
T* popLastObject(ObjectList<T>* list) {
  if (list == nullptr || !list->header.next) return nullptr;
  OBJNODE<T>* prev = &list->header;
  while (prev->next->next) prev = prev->next.get();
  T* object = prev->next->object;
  unlinkNode(prev->next.get(), prev);
  return object;
}

template <typename T>
T* lastObject(ObjectList<T>* list) {
  if (list == nullptr || !list->header.next) return nullptr;
  return last_node(list)->object;
}

template <typename T>
int countObjects(const ObjectList<T>* list) {
  if (list == nullptr) return 0;
  int count = 0;
  list->for_each([&count](const T*) { ++count; });
  return count;
}

/// The first object for which `match(object, key)` gives 0; null when none does.
template <typename T, typename Match, typename Key>
T* findObject(const ObjectList<T>* list, Match&& match, const Key& key) {
  if (list == nullptr) return nullptr;
  for (const OBJNODE<T>* at = list->header.next.get(); at; at = at->next.get())
    if (match(at->object, key) == 0) return at->object;
  return nullptr;
}

/// The position of the first node holding `object`; -1 when absent.
template <typename T>
int objectIndex(const ObjectList<T>* list, const T* object) {
  if (list == nullptr) return -1;
  int index = 0;
  for (const OBJNODE<T>* at = list->header.next.get(); at; at = at->next.get(), ++index)
    if (at->object == object) return index;
  return -1;
}

/// -1 for the header itself, the node's position among the elements, -2 when it is not in
/// the list or there is no list.
template <typename T>
int nodeIndex(const ObjectList<T>* list, const OBJNODE<T>* node) {
  if (list == nullptr) return -2;
  if (node == &list->header) return -1;
  int index = 0;
  for (const OBJNODE<T>* at = list->header.next.get(); at; at = at->next.get(), ++index)
    if (at == node) return index;
  return -2;
}

/// The node holding `object`, its predecessor stored through `prev` (when given). The walk
/// stops at the end or at the first node whose object is null; not found gives null with the
/// last node visited in `prev` (the header for an empty list, null when there is no list).
template <typename T>
OBJNODE<T>* findNode(ObjectList<T>* list, const T* object, OBJNODE<T>** prev) {
  if (prev != nullptr) *prev = nullptr;
  if (list == nullptr) return nullptr;
  OBJNODE<T>* before = &list->header;
  while (before->next && before->next->object != nullptr) {
    if (before->next->object == object) {
      if (prev != nullptr) *prev = before;
      return before->next.get();
    }
    before = before->next.get();
  }
  if (prev != nullptr) *prev = before;
  return nullptr;
}

template <typename T>
T* getObject(ObjectList<T>* list, int index) {
  OBJNODE<T>* node = node_at(list, index);
  return node == nullptr ? nullptr : node->object;
}

/// An insertion sort in place into descending order of `compare`: afterwards compare(a, b) is
/// at least 0 for each element a and its successor b. An element goes in front of the first
/// element it compares greater than or equal to, so equal elements end in reverse order;
/// `compare` must give at least 0 for an element with itself. 1; 0, with a message, for no
/// list, an empty list or no comparison.
template <typename T>
int sortList(ObjectList<T>* list, const std::function<int(const T*, const T*)>& compare) {
  if (list == nullptr || !list->header.next || !compare) {
    std::fputs("Empty list or no sort algorithm\n", stderr);
    return 0;
  }
  OBJNODE<T>* run_end = list->header.next.get();
  while (run_end->next) {
    T* element = run_end->next->object;
    OBJNODE<T>* before = &list->header;
    while (before->next.get() != run_end->next.get() && compare(element, before->next->object) < 0)
      before = before->next.get();
    if (before->next.get() == run_end->next.get()) {
      run_end = run_end->next.get();  // it stays, extending the run
      continue;
    }
    std::unique_ptr<OBJNODE<T>> moved = std::move(run_end->next);
    run_end->next = std::move(moved->next);
    moved->next = std::move(before->next);
    before->next = std::move(moved);
  }
  return 1;
}

/// Writes the list's address to the protocol log, then each element through `show`, or its
/// address when there is none.
template <typename T>
void dumpList(const ObjectList<T>* list, const std::function<void(const T*)>& show) {
  Z_logmsg(log_continue, 6, "List dump: list header addr = %x\n", reinterpret_cast<std::uintptr_t>(list));
  if (list == nullptr) return;
  list->for_each([&show](const T* object) {
    if (show)
      show(object);
    else
      Z_logmsg(log_continue, 6, "\tobject addr=%x\n", reinterpret_cast<std::uintptr_t>(object));
  });
}

/// An object list that owns its records: they are freed with it, or when removed through it.
template <typename T>
class RecordList {
 public:
  RecordList() : list_(newList<T>()) {}
  ~RecordList() {
    freeList<T>(list_, [](T* record) { std::default_delete<T>()(record); });
  }
  RecordList(const RecordList&) = delete;
  RecordList& operator=(const RecordList&) = delete;

  ObjectList<T>* get() const { return list_.get(); }
  /// Frees every record: the list is empty again.
  void clear() {
    freeList<T>(list_, [](T* record) { std::default_delete<T>()(record); });
    list_ = newList<T>();
  }
  /// The record becomes the first element.
  T* add_first(std::unique_ptr<T> record) {
    T* held = record.release();
    addObject(list_.get(), held);
    return held;
  }
  /// The record becomes the last element.
  T* append(std::unique_ptr<T> record) {
    T* held = record.release();
    appendObject(list_.get(), held);
    return held;
  }
  /// Unlinks and frees the record.
  void remove(T* record) {
    if (removeObject(list_.get(), record) != 0) std::default_delete<T>()(record);
  }
  int count() const { return countObjects(list_.get()); }
  bool empty() const { return count() == 0; }
  template <typename Visit>
  void for_each(Visit&& visit) const {
    list_->for_each(visit);
  }

 private:
  ListRef<T> list_;
};

/// A pair of texts in a pair list.
struct OBJPAIR {
  std::string first;
  std::string second;
};

/// A list of text pairs, looked up in both directions. Unlike the plain list it owns its pairs.
struct PairList {
  ObjectList<OBJPAIR> list;
  std::deque<OBJPAIR> pairs;
};

inline std::unique_ptr<PairList> newPairList() { return std::make_unique<PairList>(); }

/// A new pair becomes the first element. 1; 0, with a message, when there is no list.
inline int addPair(PairList* pairs, STR first, STR second) {
  if (pairs == nullptr) {
    std::fputs("Can not add object to non-existing list\n", stderr);
    return 0;
  }
  pairs->pairs.push_back({std::string(first), std::string(second)});
  return addObject(&pairs->list, &pairs->pairs.back());
}

/// The `second` of the first pair whose `first` is `text` (byte for byte); null when absent.
inline const std::string* lookupPair(const PairList* pairs, STR text) {
  if (pairs == nullptr) return nullptr;
  const OBJPAIR* found = findObject(
      &pairs->list, [](const OBJPAIR* pair, STR key) { return pair->first == key ? 0 : 1; }, text);
  return found == nullptr ? nullptr : &found->second;
}

/// The `first` of the first pair whose `second` is `text`; null when absent.
inline const std::string* lookupPairReverse(const PairList* pairs, STR text) {
  if (pairs == nullptr) return nullptr;
  const OBJPAIR* found = findObject(
      &pairs->list, [](const OBJPAIR* pair, STR key) { return pair->second == key ? 0 : 1; }, text);
  return found == nullptr ? nullptr : &found->first;
}

/// The first pair whose `first` is `text` gets `value` as its second. 0 in every case.
inline int setPairValue(PairList* pairs, STR text, STR value) {
  if (pairs == nullptr) return 0;
  OBJPAIR* found = findObject(
      &pairs->list, [](const OBJPAIR* pair, STR key) { return pair->first == key ? 0 : 1; }, text);
  if (found != nullptr) found->second = std::string(value);
  return 0;
}

}  // namespace kestrune
