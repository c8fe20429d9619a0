#include "txn/index_deltas.h"

#include "base/records/dynamic_array.h"
#include "base/text/collate.h"
#include "file/descriptor.h"
#include "file/open/records.h"
#include "record/index/index_update.h"
#include "record/select/key_collection.h"
#include "txn/internal.h"

namespace kestrune {
namespace {

SqlTableKeys* table_keys = nullptr;

int text_order(STR left, STR right, int) { return comp(left, right, Justify::left); }

KeyCompare order_of(const IndexDelta& delta) { return delta.typed ? compare : text_order; }

IndexDelta* delta_of(TXREC& tx, const FDESC& index) {
  for (const auto& d : tx.index_deltas)
    if (d->device == index.device && d->inode == index.inode) return d.get();
  return nullptr;
}

IndexDelta& delta_for(TXREC& tx, const FDESC& index, bool typed) {
  if (IndexDelta* found = delta_of(tx, index)) return *found;
  auto made = std::make_unique<IndexDelta>();
  made->device = index.device;
  made->inode = index.inode;
  made->typed = typed;
  InsInitRoot(made->tree, true);
  tx.index_deltas.insert(tx.index_deltas.begin(), std::move(made));
  return *tx.index_deltas.front();
}

/// The parts of a value, split at value and subvalue marks.
std::vector<std::string> parts_of(STR value) {
  std::vector<std::string> parts(1);
  for (const char c : value) {
    if (c == mark::value || c == mark::subvalue)
      parts.emplace_back();
    else
      parts.back().push_back(c);
  }
  return parts;
}

/// Sets the tag of `value`: `tag` replaces it whole, or with `first_only` only its first byte
/// changes when the value is there already.
void tag_value(IndexDelta& delta, const std::string& value, const std::string& tag, bool first_only) {
  std::string* slot = nullptr;
  if (SrchRoot(order_of(delta), value, delta.tree, 0, nullptr, &slot) && slot) {
    if (first_only && !slot->empty())
      (*slot)[0] = tag[0];
    else
      *slot = tag;
    return;
  }
  bool repeated = false;
  (void)InsRoot(order_of(delta), value, delta.tree, 0, repeated, tag);
}

/// The value of an indexed column in `record`.
std::string value_in(const AKDESC& index, const SqlKeyColumn& column, STR id, STR record) {
  if (index.type == 'I') {
    IndexEvaluator* evaluator = index_evaluator();
    const std::optional<std::string> value = evaluator ? evaluator->itype(index, id, record) : std::nullopt;
    return value.value_or(std::string());
  }
  return dyn_extract(record, column.column, 0, 0);
}

/// The record before this change, as the transaction sees it; nothing when there is none.
std::optional<std::string> old_record(TXREC& tx, FDESC& file, STR key, TxStatus& error) {
  Found found;
  const TxStatus rc = TXfind(tx, file, key, found);
  if (is_refusal(rc)) {
    error = rc;
    return std::nullopt;
  }
  if (rc == TxStatus::done) {
    const TXENTRY& e = *found.entry;
    if (e.operation == entry_op::write) return e.after_image.value_or(std::string());
    if (e.operation == entry_op::remove) return std::nullopt;
    if (e.status & entry_status::P) return e.pre_image.value_or(std::string());
    if (e.status & entry_status::NP) return std::nullopt;
  }
  int status = 0;
  std::string record = DBread_key(file, key, status);
  if (status != read_status::found || record.empty()) return std::nullopt;
  return record;
}

}  // namespace

void set_sql_table_keys(SqlTableKeys* keys) { table_keys = keys; }

TxStatus tx_record_update(TXREC& tx, FDESC& file, STR key, std::optional<STR> data) {
  if (!table_keys || !index_evaluator()) return TxStatus::done;
  const std::optional<std::vector<SqlKeyColumn>> columns = table_keys->key_columns(file);
  if (!columns || columns->empty()) return TxStatus::done;
  TxStatus error = TxStatus::done;
  std::optional<std::string> old = old_record(tx, file, key, error);
  if (error != TxStatus::done) return error;
  const bool is_write = data.has_value();
  // A delete takes out the values of the record as it was.
  std::optional<std::string> now = is_write ? std::optional<std::string>(std::string(*data)) : old;
  if (!is_write) old.reset();
  if (!now) return TxStatus::done;
  const std::string id(key);
  bool typed = false;
  for (const SqlKeyColumn& column : *columns) {
    const std::string name =
        column.index_name.empty() ? table_keys->column_name(file, column.column) : column.index_name;
    if (column.index_name.empty() && column.sql_type != 2 && column.sql_type != 6) typed = true;
    const AKDESC* index = nullptr;
    for (const auto& candidate : file.indexes)
      if (candidate->name == name && candidate->file) index = candidate.get();
    if (!index) continue;
    IndexDelta& delta = delta_for(tx, *index->file, typed);
    const std::string new_value = value_in(*index, column, key, *now);
    if (old) {
      const std::string old_value = value_in(*index, column, key, *old);
      if (old_value != new_value)
        for (const std::string& part : parts_of(old_value)) tag_value(delta, part, "D" + id, true);
    }
    for (const std::string& part : parts_of(new_value)) {
      if (is_write)
        tag_value(delta, part, "I" + id, false);
      else
        tag_value(delta, part, "D" + id, true);
    }
  }
  return TxStatus::done;
}

CachedValue tx_cache_lookup(const FDESC& index, STR id, STR value) {
  for (TXREC* tx = TX_active; tx; tx = tx->parent) {
    IndexDelta* delta = delta_of(*tx, index);
    if (!delta) continue;
    std::string tag;
    if (!SrchRoot(order_of(*delta), value, delta->tree, 0, &tag)) continue;
    if (tag.empty()) return CachedValue::taken;
    if (tag[0] == 'D') return CachedValue::free;
    if (tag[0] == 'I') return STR(tag).substr(1) == id ? CachedValue::free : CachedValue::taken;
    return CachedValue::taken;
  }
  return CachedValue::unknown;
}

void tx_index_deltas_merge(TXREC& tx) {
  TXREC& parent = *tx.parent;
  for (auto& child : tx.index_deltas) {
    IndexDelta* into = nullptr;
    for (const auto& d : parent.index_deltas)
      if (d->device == child->device && d->inode == child->inode) into = d.get();
    if (!into) {
      parent.index_deltas.insert(parent.index_deltas.begin(), std::move(child));
      continue;
    }
    std::unique_ptr<KEYSCAN> scan = BTinitscan(child->tree);
    STR value, tag;
    while (scan && BTscan(scan, value, tag) == 1)
      tag_value(*into, std::string(value), std::string(tag), false);
  }
  tx.index_deltas.clear();
}

}  // namespace kestrune
