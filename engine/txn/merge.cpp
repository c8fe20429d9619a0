// The commit of a child level: its cache, locks and counts fold into its parent's, so that the
// parent holds them as its own and a rollback of the parent undoes them too. The cost is the
// child's size: each child entry is looked up once in the parent.

#include <cassert>
#include <string>

#include "base/msg.h"
#include "file/descriptor.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "txn/index_deltas.h"
#include "txn/internal.h"

namespace kestrune {
namespace {

/// Moves the child's state into the parent's entry.
void merge_into(TXENTRY& parent, TXENTRY& child) {
  parent.status = child.status;
  parent.operation = child.operation;
  parent.group = child.group;
  if (!parent.lock_before && !parent.lock_within) parent.lock_before = child.lock_before;
  if (child.lock_within & 0x3000) parent.lock_within = child.lock_within;
  parent.after_image = std::move(child.after_image);
  if (child.pre_image) parent.pre_image = std::move(child.pre_image);
}

/// Writes an entry into the parent's disk cache. Its two trap points fail at their first pass,
/// whatever the count.
TxStatus put_in_parent_cache(TXFILENODE& node, const std::string& id, const TXENTRY& entry) {
  if (tx_trap_now(msg::tx_cache_open.number)) {
    tx_trace("MFcheck");
    return tx_refusal(msg::tx_cache_open);
  }
  if (tx_trap_now(msg::tx_cache_write.number)) {
    tx_trace("DBwrite_hashed");
    return tx_refusal(msg::tx_cache_write);
  }
  return TXput_diskcache(node, id, entry);
}

/// Puts one child entry into the ancestor node, in memory or in the parent's disk cache.
TxStatus MergeEntry(TXFILENODE& ancestor, const std::string& id, TXENTRY child) {
  if (ancestor.in_memory) {
    const auto [at, inserted] = ancestor.tree.try_emplace(id);
    const std::int64_t old = inserted ? 0 : static_cast<std::int64_t>(at->second.image_bytes());
    if (inserted) {
      child.node = &ancestor;
      at->second = std::move(child);
      tx_count(ancestor, static_cast<std::int64_t>(id.size() + at->second.image_bytes()));
    } else {
      merge_into(at->second, child);
      tx_count(ancestor, static_cast<std::int64_t>(at->second.image_bytes()) - old);
    }
    return TxStatus::done;
  }
  TXENTRY parent;
  const TxStatus found = tx_disk_read(ancestor, id, parent);
  if (is_refusal(found)) return found;
  if (found == TxStatus::not_found) {
    child.node = &ancestor;
    parent = std::move(child);
  } else {
    merge_into(parent, child);
  }
  return put_in_parent_cache(ancestor, id, parent);
}

/// Gives back a record lock that the child's file lock makes redundant.
TxStatus give_back_redundant(TXFILENODE& node, const std::string& id, TXENTRY& entry) {
  if (!tx_lock_redundant(node, entry)) return TxStatus::done;
  const TxStatus rc = tx_release_record_locks(*node.file, id, entry, 9);
  if (rc != TxStatus::done) tx_trace("TXReleaseRLocks");
  return rc;
}

/// Folds the child's node into its ancestor and frees it.
void merge_node(std::unique_ptr<TXFILENODE> child) {
  TXFILENODE& n = *child->ancestor;
  if (child->file_lock_within) {
    n.file_lock_within = child->file_lock_within;
    if (!n.file_lock_before) n.file_lock_before = child->file_lock_before;
  }
  n.inserts.insert(n.inserts.end(), std::make_move_iterator(child->inserts.begin()),
                   std::make_move_iterator(child->inserts.end()));
  n.update_count += child->update_count;
  n.rl_count = child->rl_count;
  n.ru_count = child->ru_count;
  // A descriptor the child took over when its caller closed it ends with the child.
  for (FDESC* d : child->descriptors)
    if (d != child->own_file.get() &&
        std::find(n.descriptors.begin(), n.descriptors.end(), d) == n.descriptors.end())
      n.descriptors.push_back(d);
  child->owner->top->cache_bytes -= child->node_bytes;
  if (child->own_file) DBclose(*child->own_file);
  tx_recycle_node(std::move(child));
}

}  // namespace

TxStatus TXCommitChild(TXREC& tx) {
  assert(tx.parent && tx.parent->child.get() == &tx);
  TXREC& parent = *tx.parent;
  if (tx.disk_cache && !parent.disk_cache && parent.files.empty()) {
    parent.disk_cache = std::move(tx.disk_cache);
    parent.disk_cache_path = std::move(tx.disk_cache_path);
  }
  if (tx.disk_cache) {
    if (const TxStatus rc = tx_make_disk_cache(parent); rc != TxStatus::done) return rc;
    const TxStatus rc = tx_disk_walk(tx, [&](const std::string& id, TXENTRY& entry) {
      TXFILENODE& node = *entry.node;
      if (const TxStatus back = give_back_redundant(node, id, entry); back != TxStatus::done) return back;
      if (node.ancestor && node.ancestor->owner == &parent)
        return MergeEntry(*node.ancestor, id, std::move(entry));
      // The node moves to the parent as it is; its records go to the parent's disk cache.
      TXFILENODE moved_view = TXFILENODE{};
      moved_view.owner = &parent;
      moved_view.disk_prefix = node.disk_prefix;
      return put_in_parent_cache(moved_view, id, entry);
    });
    if (rc != TxStatus::done) {
      tx_trace("TXCommitChild");
      return rc;
    }
    tx_remove_disk_cache(tx);
  }
  while (!tx.files.empty()) {
    std::unique_ptr<TXFILENODE> node = std::move(tx.files.front());
    tx.files.erase(tx.files.begin());
    if (!node->ancestor || node->ancestor->owner != &parent) {
      node->owner = &parent;
      parent.files.insert(parent.files.begin(), std::move(node));
      continue;
    }
    if (node->in_memory) {
      TXFILENODE& ancestor = *node->ancestor;
      for (auto at = node->tree.begin(); at != node->tree.end();) {
        auto& [id, entry] = *at;
        if (const TxStatus rc = give_back_redundant(*node, id, entry); rc != TxStatus::done) return rc;
        const std::int64_t bytes = static_cast<std::int64_t>(id.size() + entry.image_bytes());
        tx_count(*node, -bytes);
        // A record the ancestor does not hold yet moves there with its entry as it is.
        if (ancestor.in_memory && !ancestor.tree.contains(id)) {
          auto moved = node->tree.extract(at++);
          moved.mapped().node = &ancestor;
          ancestor.tree.insert(std::move(moved));
          tx_count(ancestor, bytes);
          continue;
        }
        if (const TxStatus rc = MergeEntry(ancestor, id, std::move(entry)); rc != TxStatus::done) {
          tx_trace("TXCommitChild");
          return rc;
        }
        ++at;
      }
      node->tree.clear();
    }
    merge_node(std::move(node));
  }
  tx_index_deltas_merge(tx);
  return TxStatus::done;
}

}  // namespace kestrune
