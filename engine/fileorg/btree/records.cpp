// Records of B-tree files: each record is one leaf entry (key, 0xFF, record, pad), with the tail
// of a long record in overflow pages. The reader couples READ latches down to the leaf; the
// writer and deleter descend for a change and take the leaf's WRITE latch with the record-lock
// test of the record's id.

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "file/descriptor.h"
#include "file/file_latches.h"
#include "file/groups/block.h"
#include "file/header_io.h"
#include "file/open/index_map.h"
#include "file/open/open.h"
#include "file/open/organisation_scan.h"
#include "file/open/records.h"
#include "fileorg/btree/btree.h"
#include "fileorg/btree/scan.h"
#include "fileorg/btree/trace.h"
#include "fileorg/btree/tree.h"
#include "lock/latch.h"

namespace kestrune {

namespace {

constexpr int lock_wait_budget = 1200;
constexpr int primary_limit = 1024;  // a leaf entry longer than this sends the tail to overflow

bool x_file_locked(const FDESC& file) { return file.lock.file_lock_state == 2; }

int latch_kind_of(const FDESC& file) {
  return x_file_locked(file) ? descent_latch::none : descent_latch::read;
}

}  // namespace

LeafEntryPlan plan_leaf_entry(const FDESC& file, std::size_t key_length, std::size_t record_length) {
  const NodeLayout& layout = NodeLayout::of(file.wide());
  const auto link = static_cast<std::int64_t>(layout.link_size);
  const std::int64_t room = layout.overflow_room();
  const auto key_size = static_cast<std::int64_t>(key_length);
  std::int64_t q = (key_size + static_cast<std::int64_t>(record_length) + 4) & ~std::int64_t{1};
  LeafEntryPlan plan;
  if (q > primary_limit) {
    plan.large = true;
    q += link;
    std::int64_t overflow = 0;
    while (q > primary_limit) {
      q = std::max(q - room, link + key_size + 3);
      overflow += room;
    }
    plan.pages = static_cast<int>(overflow / room);
  }
  const std::int64_t unit = file.wide() ? 8 : 4;
  plan.size = static_cast<int>((q + unit - 1) / unit * unit);
  return plan;
}

int t25_read(FDESC& file, std::span<const std::byte> entry, std::string& result) {
  result.clear();
  if (entry.size() < 2) return -1;
  const bool wide = file.wide();
  const std::uint16_t word = leaf_entry_word(entry);
  std::size_t at = 2;
  std::int64_t next = 0;
  if (word & entry_flag::overflow) {
    if (entry.size() < (wide ? 10u : 6u)) return -1;
    if (wide) {
      std::memcpy(&next, entry.data() + 2, 8);
    } else {
      std::int32_t v;
      std::memcpy(&v, entry.data() + 2, 4);
      next = v;
    }
    at += wide ? 8 : 4;
  }
  while (at < entry.size() && entry[at] != std::byte{0xFF}) ++at;
  if (at >= entry.size()) return -1;
  ++at;
  const STR rest(reinterpret_cast<const char*>(entry.data() + at), entry.size() - at);
  if (word & entry_flag::counted_pad) {
    std::size_t n = rest.size();
    if ((word & entry_flag::padded) && !(word & entry_flag::overflow)) {
      if (rest.empty()) return -1;
      const auto pad = static_cast<std::size_t>(static_cast<unsigned char>(rest.back()));
      if (pad > n) return -1;
      n -= pad;
    }
    result.assign(rest.substr(0, n));
  } else {
    result.assign(rest.substr(0, std::min(rest.find('\xFF'), rest.size())));
  }
  std::vector<std::byte> page(t25_page_size);
  // A chain longer than the file has pages can only come from damage.
  for (std::int64_t pages = 0; next != 0; ++pages) {
    if (pages > (std::int64_t{1} << 31) / t25_page_size || t25_read_block(file, next, page) != 0) {
      warning(msg::block_read_failed, next, file.path(), std::string("an overflow page cannot be read"));
      return -1;
    }
    const Node node(page, wide);
    const std::int32_t used = node.data_used();
    if (node.tag() != t25_tag::overflow || used < 0 || used > node.layout().overflow_room()) {
      warning(msg::block_read_failed, next, file.path(), std::string("the overflow page is damaged"));
      return -1;
    }
    result.append(reinterpret_cast<const char*>(node.data().data()), static_cast<std::size_t>(used));
    next = node.next();
  }
  return 0;
}

std::string t25_read_key(FDESC& file, STR key, int& status) {
  CriticalSection critical;
  const int kind = latch_kind_of(file);
  Descent descent(file);
  if (const int rc = descent.latch_push(file.first_group, kind, false, 0, {}); rc != 0) {
    if (rc < 0) fatal(msg::header_latch_failed, file.path());
    status = read_status::latch;
    return {};
  }
  const int slot = descent.search(key, status, kind, t25_op::read, 0, {});
  // A descent that may not wait lets go of everything at a busy page: that is no answer about
  // the record.
  if (kind != descent_latch::none && status == descent_status::absent &&
      descent.path[static_cast<std::size_t>(descent.depth)].kind == descent_latch::none) {
    status = read_status::latch;
    return {};
  }
  std::string record;
  if (status == descent_status::found) {
    const Node leaf = descent.node();
    if (t25_read(file, leaf.entry(slot), record) != 0) {
      // What was assembled before the failure is no record.
      record.clear();
      status = read_status::unreadable;
    }
  }
  if (descent.release() != 0) {
    record.clear();
    status = read_status::latch;
  }
  db_op_code = op_code::none;
  return record;
}

namespace {

/// The header markers of a change (SQL change stamp, indexes out of step), written under the
/// header latch that the descent keeps.
void write_markers(Descent& descent) {
  FDESC& file = descent.file();
  const bool sql = file.sql_time != 0 && !(file.sql_flags & sql_flag::changed);
  const bool indexes = (file.hdr_flags & index_flag::disabled) && !(file.hdr_flags & index_flag::out_of_step);
  if (!sql && !indexes) return;
  if (!descent.header_held) {
    if (DBwsemp(file, 0, {}, true) != lock_status::granted) return;
    descent.header_held = true;
  }
  if (sql) {
    file.sql_flags |= sql_flag::changed;
    (void)write_header_field(file, file.handle, header_field::sql_flags, file.sql_flags);
  }
  if (indexes) {
    file.hdr_flags |= index_flag::out_of_step;
    (void)write_header_field(file, file.handle, header_field::flags, file.hdr_flags);
  }
}

/// The descent for a change of `key`, with the leaf WRITE-latched. Waits behind another
/// process's update lock on the key. Returns the leaf slot, or nothing with `result` the
/// result to give (`locked` when locked or not latched, `failed` when unreadable).
std::optional<int> descend_for_change(Descent& descent, STR key, int operation, int need, int flags,
                                      int& status, bool& own_lock, WriteResult& result) {
  FDESC& file = descent.file();
  const int kind = latch_kind_of(file);
  int budget = lock_wait_budget;
  for (;;) {
    descent.depth = 0;
    if (descent.latch_push(file.first_group, kind, false, 0, {}) != 0) {
      result = WriteResult::locked;
      return std::nullopt;
    }
    int search_status = write_status::lock_met;
    const int slot = descent.search(key, search_status, kind, operation | t25_op::lock_check, need, key);
    if (search_status == descent_status::latch) {
      result = WriteResult::locked;
      return std::nullopt;
    }
    if (search_status == descent_status::unreadable) {
      result = WriteResult::failed;
      return std::nullopt;
    }
    const bool latched = descent.path[static_cast<std::size_t>(descent.depth)].kind == descent_latch::write ||
                         (kind == descent_latch::none && descent.depth > 0);
    if (!latched && (file.flags & btree_no_wait)) {
      (void)descent.release();
      result = WriteResult::locked;
      return std::nullopt;
    }
    if (watchlock != 0 && watchlock != own_lock_signature()) {
      (void)descent.release();
      status = write_status::lock_met;
      if ((flags & write_flag::no_wait) || budget == 0) {
        result = WriteResult::locked;
        return std::nullopt;
      }
      if (budget == lock_wait_budget) count_file_activity(file, file_counter::lock_waits);
      --budget;
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    if (!latched) {
      (void)descent.release();
      result = WriteResult::locked;
      return std::nullopt;
    }
    own_lock = watchlock != 0 && watchlock == own_lock_signature();
    if (own_lock) {
      status = write_status::lock_met;
      count_file_activity(file, file_counter::own_lock_writes);
    }
    descent.page_found = search_status == descent_status::found;
    return slot;
  }
}

/// Releases the leaf after a change, with this process's update lock on `key` unless the
/// caller keeps it. The lock may have followed the key to another leaf in a split.
/// `under_leaf`, when given, runs with only the leaf latched (the index upkeep of a change).
void release_leaf(Descent& descent, STR key, bool own_lock, int flags,
                  const std::function<void()>& under_leaf = {}) {
  FDESC& file = descent.file();
  const std::int64_t leaf = descent.take_leaf_latch();
  (void)descent.release();
  if (under_leaf) under_leaf();
  if (!own_lock || (flags & write_flag::keep_lock)) {
    DBwsemv(file, leaf);
    return;
  }
  if (descent.page_address() == leaf) {
    (void)DBwsemu(file, leaf, key);
    return;
  }
  DBwsemv(file, leaf);
  Descent again(file);
  const std::int64_t now = t25_find_leaf(again, key, descent_latch::read, false);
  if (now == 25) return;
  const std::int64_t held = again.take_leaf_latch();
  (void)again.release();
  (void)DBrsemv(file, held, key, 0x12000);
}

std::size_t entry_overhead(const FDESC& file, STR key, bool large) {
  return 2 + (large ? (file.wide() ? 8 : 4) : 0) + key.size() + 1;
}

/// Writes the overflow pages of the record tail `tail`, taking each from the free list or the
/// end of the file. Returns their addresses in chain order, or nothing after giving back those
/// already taken.
std::optional<std::vector<std::int64_t>> write_overflow(Descent& descent, STR tail, int pages) {
  FDESC& file = descent.file();
  std::vector<std::int64_t> chain;
  std::vector<std::byte> page(t25_page_size);
  for (int i = 0; i < pages; ++i) {
    std::int64_t at = 0;
    if (get_overt25(descent, at, t25_page_mode::overflow, page) != 0) break;
    chain.push_back(at);
  }
  bool ok = static_cast<int>(chain.size()) == pages;
  const std::size_t room = static_cast<std::size_t>(NodeLayout::of(file.wide()).overflow_room());
  std::size_t done = 0;
  // The last page first, so that every page is whole before another names it.
  for (int i = static_cast<int>(chain.size()) - 1; ok && i >= 0; --i) {
    Node node(page, file.wide());
    node.clear_as(t25_tag::overflow);
    const std::size_t from = static_cast<std::size_t>(i) * room;
    const std::size_t n = from < tail.size() ? std::min(room, tail.size() - from) : 0;
    std::memcpy(node.data().data(), tail.data() + from, n);
    node.set_data_used(static_cast<std::int32_t>(n));
    node.set_next(static_cast<std::size_t>(i) + 1 < chain.size() ? chain[static_cast<std::size_t>(i) + 1]
                                                                 : 0);
    ok = t25_write_block(file, chain[static_cast<std::size_t>(i)], page) == 0;
    done += n;
  }
  if (ok) return chain;
  for (const std::int64_t at : chain) (void)t25_free_page(descent, at);
  return std::nullopt;
}

/// Builds the leaf entry of `key` and `record` in slot `slot` of `leaf`, whose slot is open and
/// whose key area has `plan.size` bytes free.
void place_entry(FDESC& file, Node& leaf, int slot, const LeafEntryPlan& plan, STR key, STR record,
                 std::int64_t first_overflow, std::size_t head_bytes, bool flag_uncounted_pad) {
  const bool wide = file.wide();
  std::vector<std::byte> e(static_cast<std::size_t>(plan.size), std::byte{0xFF});
  std::uint16_t word = static_cast<std::uint16_t>(slot & entry_flag::slot_mask);
  if (file.revision > 262) word |= entry_flag::counted_pad;
  std::size_t at = 2;
  if (plan.large) {
    word |= entry_flag::overflow;
    if (wide) {
      std::memcpy(e.data() + 2, &first_overflow, 8);
    } else {
      const auto v = static_cast<std::int32_t>(first_overflow);
      std::memcpy(e.data() + 2, &v, 4);
    }
    at += wide ? 8 : 4;
  }
  std::memcpy(e.data() + at, key.data(), key.size());
  at += key.size();
  e[at++] = std::byte{0xFF};
  std::memcpy(e.data() + at, record.data(), head_bytes);
  at += head_bytes;
  const std::size_t pad = e.size() - at;
  if (pad > 0 && (file.revision > 262 || flag_uncounted_pad)) {
    word |= entry_flag::padded;
    if (file.revision > 262 && !plan.large) e.back() = static_cast<std::byte>(pad);
  }
  std::memcpy(e.data(), &word, 2);
  leaf.set_offset(slot, leaf.append(e));
  leaf.set_length(slot, static_cast<int>(e.size()));
}

WriteResult fail_write(Descent& descent, STR key, bool own_lock, int flags) {
  FDESC& file = descent.file();
  // The leaf in hand may hold a change that was not written: it is dropped.
  release_leaf(descent, key, own_lock, flags | write_flag::keep_lock);
  (void)own_lock;
  file.flags &= ~btree_no_wait;
  db_op_code = op_code::none;
  return WriteResult::failed;
}

enum class Room { ready, retry, failed };

/// One descent's change of the entry of `key`, from the edit's outcome to the release of the
/// leaf.
class LeafChange {
 public:
  LeafChange(FDESC& file, Descent& descent, STR key, EntryEdit& edit, bool own_lock, int flags)
      : file_(file), descent_(descent), key_(key), edit_(edit), own_lock_(own_lock), flags_(flags) {}

  WriteResult fail() { return fail_write(descent_, key_, own_lock_, flags_); }

  /// Releases the leaf, running the edit's follow-up (`run_after`) under its latch.
  WriteResult finish(bool run_after = true) {
    WriteResult after = WriteResult::written;
    release_leaf(descent_, key_, own_lock_, flags_, [&] {
      if (run_after) after = edit_.after(file_);
    });
    db_op_code = op_code::none;
    return after;
  }

  WriteResult remove(int slot) {
    descent_.begin_change();
    const bool freed = DBfreet25(descent_, slot, true) == 0;
    descent_.end_change(freed);
    if (freed) write_markers(descent_);
    // A freed leaf may have taken the descent's page elsewhere.
    descent_.set_page_address(descent_.path[static_cast<std::size_t>(descent_.depth)].address);
    const WriteResult after = finish(freed);
    return freed ? after : WriteResult::failed;
  }

  /// Empties the entry's slot, or opens one (splitting a full leaf), and makes `plan.size`
  /// bytes of room in the leaf. `old_chain` is set to the overflow chain of the entry replaced.
  /// A retry has released the leaf for a new descent.
  Room make_room(int& slot, const LeafEntryPlan& plan, STR entry_key, std::int64_t& old_chain) {
    std::vector<std::byte> old_entry;
    {
      Node leaf = descent_.node();
      if (descent_.page_found) {
        old_chain = leaf_overflow_link(leaf.entry(slot), file_.wide());
        const std::span<const std::byte> e = leaf.entry(slot);
        old_entry.assign(e.begin(), e.end());
        if (DBfreet25(descent_, slot, false) != 0) return Room::failed;
      } else if (leaf.count() >= leaf_slots) {
        edit_.before_split(SplitCause::no_slot, file_);
        descent_.begin_change();
        slot = DBsplit25(descent_, slot, plan.size, true, entry_key);
        descent_.end_change(slot >= 0);
        if (slot < 0) return Room::failed;
      } else {
        leaf.open_slot(slot);
      }
    }
    if (descent_.node().free_space() >= plan.size) return Room::ready;
    if (!descent_.page_found &&
        descent_.page_address() != descent_.path[static_cast<std::size_t>(descent_.depth)].address)
      return retry();
    edit_.before_split(!descent_.page_found           ? SplitCause::no_room
                       : plan.large && old_chain == 0 ? SplitCause::first_page
                                                      : SplitCause::entry_grows,
                       file_);
    descent_.begin_change();
    slot = DBsplit25(descent_, slot, plan.size, false, entry_key, old_entry);
    descent_.end_change(slot >= 0);
    if (slot < 0) return Room::failed;
    return descent_.node().free_space() < plan.size ? retry() : Room::ready;
  }

  /// Writes the record's tail first, as the leaf names only whole pages, then the entry in its
  /// leaf; the replaced entry's chain goes back to the free list after.
  WriteResult store(int slot, const LeafEntryPlan& plan, STR entry_key, const std::string& record,
                    std::int64_t old_chain) {
    const std::size_t head_bytes = plan.large
                                       ? std::min(record.size(), static_cast<std::size_t>(plan.size) -
                                                                     entry_overhead(file_, entry_key, true))
                                       : record.size();
    std::int64_t first = 0;
    if (plan.large) {
      const std::optional<std::vector<std::int64_t>> chain =
          write_overflow(descent_, STR(record).substr(head_bytes), plan.pages);
      if (!chain) return fail();
      first = chain->empty() ? 0 : chain->front();
    }
    Node leaf = descent_.node();
    place_entry(file_, leaf, slot, plan, entry_key, record, first, head_bytes, edit_.flags_uncounted_pad());
    if (t25_write_block(file_, descent_.page_address(), descent_.page()) != 0) {
      if (first != 0) (void)release_overflow(descent_, first);
      return fail();
    }
    if (old_chain != 0) (void)release_overflow(descent_, old_chain);
    write_markers(descent_);
    return finish();
  }

 private:
  Room retry() {
    release_leaf(descent_, key_, false, write_flag::keep_lock);
    return Room::retry;
  }

  FDESC& file_;
  Descent& descent_;
  STR key_;
  EntryEdit& edit_;
  bool own_lock_;
  int flags_;
};

}  // namespace

namespace {

/// A plain write: the record replaces whatever the key held; the file's own indexes follow.
class RecordWrite final : public EntryEdit {
 public:
  RecordWrite(STR key, STR record) : key_(key), record_(record) {}
  int need(const FDESC& file) const override {
    return plan_leaf_entry(file, key_.size(), record_.size()).size;
  }
  EntryOutcome edit(Descent& descent, int slot, bool found, std::string& record) override {
    FDESC& file = descent.file();
    old_.reset();
    if (found && indexes_enabled(file)) {
      old_.emplace();
      if (t25_read(file, descent.node().entry(slot), *old_) != 0) return EntryOutcome::failed;
    }
    record.assign(record_);
    return EntryOutcome::store;
  }
  WriteResult after(FDESC& file) override {
    const WriteResult rc = index_after_change(file, key_, record_, old_) == 0 ? WriteResult::written
                                                                              : WriteResult::indexes_behind;
    record_changed = true;
    return rc;
  }

 private:
  STR key_, record_;
  std::optional<std::string> old_;
};

}  // namespace

int EntryEdit::operation() const { return t25_op::insert; }

WriteResult DBwrite_t25(FDESC& file, STR key, STR record, int flags, int& status) {
  RecordWrite write(key, record);
  return t25_change(file, key, write, flags, status);
}

WriteResult t25_change(FDESC& file, STR key, EntryEdit& edit, int flags, int& status) {
  std::optional<CriticalSection> critical(std::in_place);
  // A split may leave the entry's half short of room, which a second descent settles.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Descent descent(file);
    bool own_lock = false;
    WriteResult result = WriteResult::written;
    const std::optional<int> found =
        descend_for_change(descent, key, edit.operation(), edit.need(file), flags, status, own_lock, result);
    if (!found) {
      db_op_code = op_code::none;
      return result;
    }
    LeafChange change(file, descent, key, edit, own_lock, flags);
    int slot = *found;
    std::string record;
    const EntryOutcome outcome = edit.edit(descent, slot, descent.page_found, record);
    if (outcome == EntryOutcome::failed) return change.fail();
    if (outcome == EntryOutcome::keep || outcome == EntryOutcome::done ||
        (outcome == EntryOutcome::remove && !descent.page_found))
      return change.finish();
    if (outcome == EntryOutcome::remove) return change.remove(slot);
    // An edit may keep the spelling of a key that its order finds equal (right-justified keys).
    const bool keeps_spelling = descent.page_found && edit.keep_stored_key();
    const std::string kept_key =
        keeps_spelling ? std::string(leaf_entry_key(descent.node().entry(slot), file.wide())) : std::string();
    const STR entry_key = keeps_spelling ? STR(kept_key) : key;
    const LeafEntryPlan plan = plan_leaf_entry(file, entry_key.size(), record.size());
    if (plan.large && attempt == 0) count_file_activity(file, file_counter::large_writes);
    std::int64_t old_chain = 0;
    const Room room = change.make_room(slot, plan, entry_key, old_chain);
    if (room == Room::failed) return change.fail();
    if (room == Room::retry) continue;
    return change.store(slot, plan, entry_key, record, old_chain);
  }
  db_op_code = op_code::none;
  return WriteResult::failed;
}

WriteResult DBdelete_t25(FDESC& file, STR key, int flags) {
  CriticalSection critical;
  Descent descent(file);
  bool own_lock = false;
  int status = 0;
  WriteResult result = WriteResult::written;
  const std::optional<int> found =
      descend_for_change(descent, key, t25_op::remove, 0, flags, status, own_lock, result);
  if (!found) {
    if (result == WriteResult::locked && (file.flags & btree_no_wait))
      warning(msg::btree_no_wait_delete, file.path());
    return result;
  }
  WriteResult rc = WriteResult::written;
  std::optional<std::string> old;
  if (descent.page_found) {
    if (indexes_enabled(file)) {
      old.emplace();
      if (t25_read(file, descent.node().entry(*found), *old) != 0) rc = WriteResult::failed;
    }
    if (rc == WriteResult::written) {
      descent.begin_change();
      rc = DBfreet25(descent, *found, true) == 0 ? WriteResult::written : WriteResult::failed;
      descent.end_change(rc == WriteResult::written);
      if (rc == WriteResult::written) write_markers(descent);
    }
  }
  // A freed leaf may have taken the descent's page elsewhere: the latch to release is the
  // leaf's on the path.
  descent.set_page_address(descent.path[static_cast<std::size_t>(descent.depth)].address);
  const bool removed = rc == WriteResult::written && descent.page_found;
  release_leaf(descent, key, own_lock, flags, [&] {
    if (removed && index_after_change(file, key, std::nullopt, old) != 0) rc = WriteResult::indexes_behind;
  });
  if (removed) record_changed = true;
  db_op_code = op_code::none;
  return rc;
}

void register_btree_organisation() {
  register_organisation(DBTYPE::BTREE, Organisation{t25_read_key, DBwrite_t25, DBdelete_t25});
  register_locked_reader(DBTYPE::BTREE, t25_read_lock);
  set_btree_close_listener(bscan_forget);
}

namespace {

// The row is filled as the library loads, so that every process has it.
[[maybe_unused]] const bool registered = (register_btree_organisation(), true);

}  // namespace

}  // namespace kestrune
