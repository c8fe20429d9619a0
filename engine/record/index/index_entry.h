#pragma once
// The change of one index entry: adding or removing one occurrence of a record id in the id
// list of a value, made under the entry's leaf latch.
//
// An id list is one byte string: ids in ascending byte order parted by 0xFE. A short list lives
// wholly in the leaf entry; a long one keeps a fixed primary extent in the leaf and goes on in a
// chain of overflow pages, each holding any number of bytes (readers take the used bytes in
// chain order). An insertion changes one page: a page that overflows is split in half, the new
// half linked after it. A removal closes the gap, pulls bytes back into the primary extent from
// the front of the chain and unlinks pages left empty; when the whole list fits the extent the
// entry is written again without pages.

#include <optional>
#include <string>

#include "base/str.h"
#include "fileorg/btree/btree.h"

namespace kestrune {

/// The ids of list `list` with one more occurrence of `id`, in order (before an equal id).
std::string id_list_with(STR list, STR id);
/// The ids of `list` less the first occurrence of `id`; nothing when it is not there.
std::optional<std::string> id_list_without(STR list, STR id);

class IdListEdit final : public EntryEdit {
 public:
  IdListEdit(STR key, STR id, bool inserting, bool keep_key)
      : key_(key), id_(id), inserting_(inserting), keep_key_(keep_key) {}
  int need(const FDESC& file) const override;
  int operation() const override;
  EntryOutcome edit(Descent& descent, int slot, bool found, std::string& record) override;
  bool keep_stored_key() const override { return keep_key_; }
  /// Traces the split while the index trace is on.
  void before_split(SplitCause cause, const FDESC& file) override;
  bool flags_uncounted_pad() const override { return false; }

 private:
  STR key_, id_;
  bool inserting_;
  bool keep_key_;
};

}  // namespace kestrune
