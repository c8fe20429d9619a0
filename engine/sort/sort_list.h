#pragma once
// Where a sort delivers its ids: the select list named by `Outselptr`. The select lists of the
// record layer implement `SortList`; `MemoryIdList` is a list kept in memory, the default for the
// lists that nested sorts make for themselves.

#include <functional>
#include <memory>
#include <string>

#include "base/str.h"

namespace kestrune {

/// A select list as the sort writes it: made empty, filled id by id, then activated.
class SortList {
 public:
  virtual ~SortList() = default;
  /// Makes the list empty and ready for ids. False when it cannot be made.
  [[nodiscard]] virtual bool make() = 0;
  /// Appends one id.
  virtual void append(STR id) = 0;
  /// Appends the id `id`, which lies within the sorted `item`; the list may take the item over
  /// rather than copy the id out of it.
  virtual void append_from(std::string& item, STR id) {
    (void)item;
    append(id);
  }
  /// Makes the list readable. False when it cannot be.
  [[nodiscard]] virtual bool activate() = 0;
  /// True when the list carries a key layout, so that each sort item ends with the length of
  /// the part that holds its id.
  virtual bool has_key_layout() const = 0;
};

/// A select list kept in memory: the ids, each followed by a field mark.
class MemoryIdList : public SortList {
 public:
  explicit MemoryIdList(bool key_layout = false) : key_layout_(key_layout) {}
  bool make() override;
  void append(STR id) override;
  bool activate() override;
  bool has_key_layout() const override { return key_layout_; }

  bool active() const { return active_; }
  std::size_t count() const { return count_; }
  /// The ids, each followed by a field mark.
  const std::string& ids() const { return ids_; }

 private:
  bool key_layout_;
  bool active_ = false;
  std::size_t count_ = 0;
  std::string ids_;
};

/// Makes the new empty list that a nested sort delivers to. The default makes a `MemoryIdList`;
/// the record layer plugs in its select lists.
using SortListMaker = std::function<std::unique_ptr<SortList>()>;
void set_sort_list_maker(SortListMaker maker);
std::unique_ptr<SortList> make_sort_list();

}  // namespace kestrune
