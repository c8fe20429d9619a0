#include "record/transaction_view.h"

#include "file/descriptor.h"
#include "file/open/records.h"

namespace kestrune {

void TransactionView::begin(FDESC& file) {
  clear();
  PendingChanges* changes = pending_changes(file);
  if (!changes) return;
  keys_ = changes->changed_keys(file);
  if (keys_.empty()) return;
  met_.reserve(keys_.size());
  for (const std::string& key : keys_) met_.emplace(key, false);
  file_ = &file;
}

void TransactionView::clear() {
  file_ = nullptr;
  keys_.clear();
  met_.clear();
  next_ = 0;
  adding_ = false;
}

bool TransactionView::pass(STR key, std::string* record) {
  if (!file_) return true;
  const auto at = met_.find(std::string(key));
  if (at == met_.end()) return true;
  at->second = true;
  PendingChanges* changes = pending_changes();
  if (!changes) return true;
  std::string own;
  const std::optional<bool> exists = changes->read(*file_, key, own);
  if (!exists) return true;
  if (!*exists) return false;
  if (record) *record = std::move(own);
  return true;
}

std::optional<std::string> TransactionView::next_added(std::string* record) {
  if (!file_) return std::nullopt;
  PendingChanges* changes = pending_changes();
  while (changes && next_ < keys_.size()) {
    const std::string& key = keys_[next_++];
    if (met_[key]) continue;
    std::string own;
    const std::optional<bool> exists = changes->read(*file_, key, own);
    if (!exists || !*exists) continue;
    if (record) *record = std::move(own);
    return key;
  }
  return std::nullopt;
}

}  // namespace kestrune
