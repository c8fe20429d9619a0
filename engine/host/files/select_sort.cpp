// The sort engine as sorted selects of the record layer use it.

#include <optional>

#include "record/select/file_select.h"
#include "record/select/select.h"
#include "sort/sort.h"
#include "sort/sort_list.h"

namespace kestrune {
namespace {

/// A select list as the sort fills it.
class SelectListSink final : public SortList {
 public:
  explicit SelectListSink(SELLIST& list) : list_(list) {}
  bool make() override { return SELmake(list_, list_kind::memory) == 0; }
  void append(STR id) override {
    (void)SELappend(list_, id);
    ++list_.id_count;
  }
  bool activate() override { return SELactivate(list_) == 0; }
  bool has_key_layout() const override { return !list_.header.empty(); }

 private:
  SELLIST& list_;
};

class EngineSelectSort final : public SelectSort {
 public:
  bool start(SELLIST& list) override {
    sortinit();
    sink_.emplace(list);
    Outselptr = &*sink_;
    srtkey = 1;
    Qjust[0] = sort_just::left;
    Qdir[0] = 1;
    pelopt = 1;
    return true;
  }
  void insert(std::string&& item) override { qinsert(std::move(item)); }
  void finish() override { qinsert(std::string()); }
  void end() override {
    sortfin();
    if (sink_ && Outselptr == &*sink_) Outselptr = nullptr;
    sink_.reset();
  }
  void count_selected() override { ++list_id_count; }

 private:
  std::optional<SelectListSink> sink_;
};

EngineSelectSort engine_sort;
[[maybe_unused]] const bool plugged = (set_select_sort(&engine_sort), true);

}  // namespace
}  // namespace kestrune
