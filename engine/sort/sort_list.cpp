#include "sort/sort_list.h"

namespace kestrune {
namespace {

SortListMaker& list_maker() {
  static SortListMaker maker;
  return maker;
}

}  // namespace

bool MemoryIdList::make() {
  ids_.clear();
  count_ = 0;
  active_ = false;
  return true;
}

void MemoryIdList::append(STR id) {
  ids_.append(id);
  ids_.push_back(mark::field);
  ++count_;
}

bool MemoryIdList::activate() {
  active_ = true;
  return true;
}

void set_sort_list_maker(SortListMaker maker) { list_maker() = std::move(maker); }

std::unique_ptr<SortList> make_sort_list() {
  if (const SortListMaker& maker = list_maker()) return maker();
  return std::make_unique<MemoryIdList>();
}

}  // namespace kestrune
