#include "host/select_sort.h"

#include <optional>

#include "record/file_select.h"
#include "record/select.h"
#include "sort/sort.h"

namespace kestrune {
namespace {

/// A select list as the sort fills it.
class ListOutput final : public SortList {
 public:
  explicit ListOutput(SELLIST& list) : list_(list) {}
  bool make() override { return SELmake(list_, list_kind::memory) == 0; }
  void append(STR id) override { SELappend(list_, id); }
  bool activate() override { return SELactivate(list_) == 0; }
  bool has_key_layout() const override { return false; }

 private:
  SELLIST& list_;
};

/// One key, left-justified and ascending; repeated ids are dropped.
class EngineSelectSort final : public SelectSort {
 public:
  bool begin() override {
    sortinit();
    srtkey = 1;
    Qdir[0] = 1;
    Qjust[0] = sort_just::left;
    pelopt = 1;
    open_ = true;
    return true;
  }
  void add(std::string&& item) override { qinsert(std::move(item)); }
  void finish(SELLIST& list) override {
    output_.emplace(list);
    SortList* previous = Outselptr;
    Outselptr = &*output_;
    qinsert({});
    Outselptr = previous;
  }
  void end() override {
    if (open_) sortfin();
    open_ = false;
    output_.reset();
  }

 private:
  std::optional<ListOutput> output_;
  bool open_ = false;
};

EngineSelectSort engine_sort;

}  // namespace

void plug_select_sort() { set_select_sort(&engine_sort); }
void unplug_select_sort() { set_select_sort(nullptr); }

}  // namespace kestrune
