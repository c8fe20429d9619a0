// The key scan walks the leaves through their sibling links. It latches the next leaf READ
// before reading it and only then lets go of the one it leaves, so that no split can slip a leaf
// in between unseen; writers never wait for a latch while they hold one, so the scan may.

#include "fileorg/btree/scan.h"

#include <algorithm>
#include <list>

#include "base/messages/error_log.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/descriptor.h"
#include "file/file_latches.h"
#include "file/groups/block.h"
#include "file/remote/layer_files.h"
#include "fileorg/btree/btree.h"
#include "fileorg/btree/trace.h"
#include "os/file.h"
#include "platform/config.h"
#include "platform/segments/system_segment.h"

namespace kestrune {

namespace {

std::int64_t longest_key() {
  const std::int32_t configured = DBshmseg ? DBshmseg->config.max_key : 0;
  return configured > 0 ? configured : 255;
}

}  // namespace

BtreeScan::BtreeScan(FDESC& file) : file_(file), descent_(file) {}

std::int64_t BtreeScan::pages_in_file() {
  os::FileInfo info;
  if (!usable(file_.handle) || !os::file_info(file_.handle.fd(), info).ok()) return 0;
  return info.size / t25_page_size;
}

BtreeScan::~BtreeScan() { pause(); }

bool BtreeScan::latch_read(std::int64_t address) {
  return group_request(file_, address, {}, descent_latch::read, true) == lock_status::granted;
}

int BtreeScan::fail(bool latch) {
  pause();
  if (flags_ & key_scan::caller_state) return t25_scan_result::end;
  if (latch) fatal(msg::group_latch_failed, leaf_, file_.path());
  fatal(msg::block_read_failed, leaf_, file_.path(), std::string("a B-tree page cannot be read"));
}

void BtreeScan::pause() {
  (void)descent_.release();
  if (leaf_ != 0) (void)DBrsemv(file_, leaf_, {}, descent_latch::read);
  leaf_ = 0;
  paused_ = true;
}

bool BtreeScan::descend_to(std::optional<STR> key, bool last) {
  pause();
  descent_.depth = 0;
  if (descent_.latch_push(file_.first_group, descent_latch::read, false, 0, {}) != 0) return false;
  if (key) {
    int status = 0;
    slot_ = descent_.search(*key, status, descent_latch::read, t25_op::read, 0, {});
    if (status != descent_status::found && status != descent_status::absent) return false;
    if (status == descent_status::found) {
      if (last_key_ && *key == *last_key_) slot_ += descending() ? -1 : 1;
    } else if (descending()) {
      --slot_;
    }
  } else {
    if (!descent_.read_page(file_.first_group)) return false;
    for (int depth = 0; descent_.node().is_interior(); ++depth) {
      const Node node = descent_.node();
      if (!node.sound() || depth > 64) return false;
      const std::int64_t child = node.child(last ? node.count() : 0);
      if (!latch_read(child)) return false;
      (void)descent_.release();
      descent_.depth = 0;
      descent_.path[0] = {child, descent_latch::read, 0};
      if (!descent_.read_page(child)) return false;
    }
    slot_ = last ? descent_.node().count() - 1 : 0;
  }
  // The leaf's latch passes from the descent to the scan.
  leaf_ = descent_.take_leaf_latch();
  leaf_ = descent_.page_address();
  (void)descent_.release();
  paused_ = false;
  // The search checks each page it passes; the walk down the edge checks only the interior ones.
  return descent_.node().is_leaf() && descent_.node().sound();
}

bool BtreeScan::step_leaf(bool forward) {
  const Node node = descent_.node();
  const std::int64_t next = forward ? node.right() : node.left();
  if (next == 0) return true;
  // Sibling links that run in a circle can only be damage: a scan visits each page once.
  if (++leaves_walked_ > pages_in_file() + 1) return false;
  if (!latch_read(next)) return false;
  const std::int64_t was = leaf_;
  leaf_ = next;
  if (was != 0) (void)DBrsemv(file_, was, {}, descent_latch::read);
  if (!descent_.read_page(next) || !descent_.node().is_leaf() || !descent_.node().sound()) return false;
  slot_ = forward ? 0 : descent_.node().count() - 1;
  return true;
}

int BtreeScan::deliver(std::string& key, std::string& record, bool keys_only) {
  const bool forward = !descending();
  for (int guard = 0;; ++guard) {
    Node node = descent_.node();
    if (slot_ < 0 || slot_ >= node.count()) {
      const std::int64_t link = forward ? node.right() : node.left();
      if (link == 0) return t25_scan_result::end;
      if (!step_leaf(forward)) return fail(false);
      continue;
    }
    const std::span<const std::byte> entry = node.entry(slot_);
    const std::uint16_t word = static_cast<std::uint16_t>(node.i16(node.area_at() + node.offset(slot_)));
    const int data_length =
        node.length(slot_) - 2 - ((word & entry_flag::overflow) ? node.layout().link_size : 0);
    if (data_length <= 1) {
      btree_diagnostic("DBscant25: Skipping bad leaf slot in file %n.\n", file_.path());
      btree_diagnostic("DBscant25: Slot %i in leaf 0x%b has invalid length of %i.\n", slot_, hex(leaf_),
                       node.length(slot_));
      slot_ += forward ? 1 : -1;
      continue;
    }
    const STR found = node.key(slot_);
    if (static_cast<std::int64_t>(found.size()) > longest_key()) {
      if (flags_ & key_scan::caller_state) return t25_scan_result::key_too_long;
      pause();
      fatal(msg::key_over_limit, static_cast<int>(found.size()), static_cast<int>(longest_key()));
    }
    key.assign(found);
    record.clear();
    if (!keys_only && t25_read(file_, entry, record) != 0) return fail(false);
    last_key_ = key;
    slot_ += forward ? 1 : -1;
    (void)guard;
    return t25_scan_result::key;
  }
}

int BtreeScan::start(int flags, STR from, std::string& key, std::string& record, bool keys_only) {
  flags_ = flags;
  last_key_.reset();
  const bool positioned = (flags & key_scan::from_key) != 0;
  if (!descend_to(positioned ? std::optional<STR>(from) : std::nullopt, descending())) return fail(true);
  if (!positioned && descent_.node().count() == 0 && descent_.node().right() == 0 &&
      descent_.node().left() == 0)
    return t25_scan_result::empty;
  if (positioned) {
    // The key given is the first one handed out when it is there: start on it.
    last_key_.reset();
  }
  return deliver(key, record, keys_only);
}

bool BtreeScan::resume() {
  if (!paused_) return true;
  if (!last_key_) return descend_to(std::nullopt, descending());
  const std::string at = *last_key_;
  return descend_to(STR(at), false);
}

int BtreeScan::next(std::string& key, std::string& record, bool keys_only) {
  if (paused_ && !resume()) return fail(true);
  return deliver(key, record, keys_only);
}

void BtreeScan::turn(bool to_descending) {
  if (to_descending)
    flags_ |= key_scan::descending;
  else
    flags_ &= ~key_scan::descending;
  // The next key handed out is the one before (after) the last one in the new direction.
  pause();
}

namespace {

std::unique_ptr<BtreeScan>& process_scan() {
  static std::unique_ptr<BtreeScan> scan;
  return scan;
}

}  // namespace

int DBscant25(FDESC* start, std::string& key, std::string& record, int flags, bool keys_only) {
  std::unique_ptr<BtreeScan>& scan = process_scan();
  if (start && start->remote) {
    // A file of another host is scanned there; the process has one scan, here or there.
    scan.reset();
    if (net_scant25_active()) (void)netDBscant25(nullptr, -1, key, record, 0, keys_only);
    return netDBscant25(start, -3, key, record, flags, keys_only);
  }
  if (!start && net_scant25_active()) return netDBscant25(nullptr, 0, key, record, flags, keys_only);
  if (start) {
    if (net_scant25_active()) {
      std::string k, r;
      (void)netDBscant25(nullptr, -1, k, r, 0, true);
    }
    scan.reset();
    scan = std::make_unique<BtreeScan>(*start);
    return scan->start(flags, key, key, record, keys_only);
  }
  if (!scan) return t25_scan_result::end;
  return scan->next(key, record, keys_only);
}

void DBscant25_end() {
  if (net_scant25_active()) {
    std::string key, record;
    (void)netDBscant25(nullptr, -1, key, record, 0, true);
  }
  process_scan().reset();
}

// ---- BSCAN ----

namespace {

/// A BSCAN position: one for each scanned file of the process.
struct ScanPosition {
  const FDESC* file;
  std::uint64_t device, inode;
  bool descending = false;
  std::unique_ptr<BtreeScan> scan;  // none: not positioned
};

std::list<ScanPosition>& positions() {
  static std::list<ScanPosition> list;
  return list;
}

ScanPosition& position_of(FDESC& file, bool descending) {
  for (ScanPosition& p : positions())
    if (p.file == &file && p.device == file.device && p.inode == file.inode) return p;
  positions().push_front(ScanPosition{&file, file.device, file.inode, descending, nullptr});
  return positions().front();
}

}  // namespace

void bscan_forget(const FDESC& file) {
  positions().remove_if([&](const ScanPosition& p) { return p.file == &file; });
}

int bscan(FDESC& file, STR index_name, STR key, std::string& key_out, std::string& record, STR direction,
          int flags) {
  if (!file.in_use) {
    warning(msg::file_not_open);
    return -1;
  }
  if (file.remote) return netbscan(file, index_name, key, key_out, record, direction, flags);
  bool descending = false;
  if (direction == "D")
    descending = true;
  else if (!direction.empty() && direction != "A")
    return 5;
  FDESC* scanned = &file;
  if (flags & 4) {
    // The index's own B-tree file, by its name in the index map (byte for byte).
    if (file.indexes.empty()) return 3;
    if (file.type == DBTYPE::DISTRIBUTED) return 7;
    const auto named =
        std::find_if(file.indexes.begin(), file.indexes.end(),
                     [&](const std::unique_ptr<AKDESC>& ak) { return ak->name == index_name; });
    if (named == file.indexes.end()) return 4;
    if ((*named)->update == 'N') return 6;
    scanned = (*named)->file.get();
    if (!scanned || !scanned->in_use) {
      warning(msg::file_not_open);
      return -1;
    }
  } else if (file.type != DBTYPE::BTREE) {
    return 3;
  }
  ScanPosition& p = position_of(*scanned, descending);
  if (flags & 2) {
    p.scan.reset();
    p.descending = descending;
  }
  if (!usable(scanned->handle)) return -1;
  const bool keys_only = !(flags & 1);
  int result = 0;
  if (!p.scan || !key.empty()) {
    p.scan = std::make_unique<BtreeScan>(*scanned);
    p.descending = descending;
    const int scan_flags = key_scan::caller_state | (key.empty() ? 0 : key_scan::from_key) |
                           (descending ? key_scan::descending : 0);
    result = p.scan->start(scan_flags, key, key_out, record, keys_only);
  } else {
    if (descending != p.descending) {
      p.scan->turn(descending);
      p.descending = descending;
    }
    result = p.scan->next(key_out, record, keys_only);
  }
  // Between statements the position is a key: no latch is kept.
  if (p.scan) p.scan->pause();
  return result == t25_scan_result::end ? 10 : result;
}

}  // namespace kestrune
