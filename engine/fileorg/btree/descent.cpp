// The descent from the root to a leaf. Readers couple READ latches hand over hand; a writer
// whose leaf might split or empty releases everything and descends again with EXCL latches on
// the interior pages (WRITE when the leaf lies just under the root), then upgrades them. No
// latch below the root is ever waited for while another is held: a busy latch releases the
// whole path, waits for that latch alone, drops it and starts again from the root.

#include <chrono>
#include <string>
#include <thread>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/text/collate.h"
#include "file/descriptor.h"
#include "file/file_latches.h"
#include "file/groups/block.h"
#include "file/open/index_map.h"
#include "fileorg/btree/tree.h"
#include "lock/latch.h"
#include "nls/session/locale.h"
#include "nls/session/session.h"

namespace kestrune {

namespace {

constexpr auto busy_pause = std::chrono::milliseconds(10);
// A path deeper than this can only come from pages that point in a circle.
constexpr int deepest_path = 64;

const std::string not_a_node = "the B-tree page is neither a node nor a leaf";
const std::string damaged_node = "the B-tree page's key table is damaged";

bool no_wait(const FDESC& file) { return (file.flags & btree_no_wait) != 0; }

LOCKSTATUS lock_latch(FDESC& file, std::int64_t address, int kind, STR key, bool wait) {
  if (kind == descent_latch::write) return DBwsemp(file, address, key, wait);
  return group_request(file, address, {}, kind, wait);
}

void unlock_latch(FDESC& file, std::int64_t address, int kind) {
  if (kind == descent_latch::write)
    DBwsemv(file, address);
  else if (kind != descent_latch::none)
    (void)DBrsemv(file, address, {}, kind);
}

bool other_holder() { return watchlock != 0 && watchlock != own_lock_signature(); }

/// The binary search of a node: the slot of `key`, or where it would go; `equal` when found.
int node_search(const FDESC& file, const Node& node, STR key, bool& equal) {
  equal = false;
  int low = 0, high = node.count() - 1, candidate = 0;
  while (low <= high) {
    const int middle = (low + high) / 2;
    const int c = t25_compare(file, key, node.key(middle));
    if (c == 0) {
      equal = true;
      return middle;
    }
    if (c < 0) {
      candidate = middle;
      if (low == high) break;
      high = middle;
    } else {
      candidate = middle + 1;
      low = middle + 1;
    }
  }
  return candidate;
}

/// A file sorted by a locale is searched under that locale's collation, the process's own
/// restored afterwards.
class LocaleSwitch {
 public:
  explicit LocaleSwitch(const FDESC& file) {
    if (!NLSon || file.locale_on == 0 || file.locale_name.empty() || file.locale_name == "NONE") return;
    std::string current;
    if (NLSLCLocaleInfo(collate_category, current) != 0) return;
    current = current.substr(0, current.find('\xFE'));
    if (current == file.locale_name) return;
    if (NLSLCSetLocale(collate_category, file.locale_name) == 0) saved_ = current;
  }
  ~LocaleSwitch() {
    if (saved_) (void)NLSLCSetLocale(collate_category, *saved_);
  }
  LocaleSwitch(const LocaleSwitch&) = delete;
  LocaleSwitch& operator=(const LocaleSwitch&) = delete;

 private:
  static constexpr int collate_category = 5;
  std::optional<std::string> saved_;
};

}  // namespace

int t25_compare(const FDESC& file, STR a, STR b) {
  if (file.hdr_flags & index_order::numeric) return compare(a, b, 0);
  if (file.hdr_flags & index_order::compound)
    return compound_key_compare(a, b, file.bt_value1, static_cast<std::uint32_t>(file.bt_value2));
  return comp(a, b, (file.hdr_flags & index_order::right) ? Justify::right : Justify::left);
}

Descent::Descent(FDESC& file) : file_(file), page_(t25_page_size) { path.resize(8); }

Descent::~Descent() { (void)release(); }

bool Descent::wide() const { return file_.wide(); }

bool Descent::read_page(std::int64_t address) {
  if (DBrblok(file_, address, false, page_) != 0) return false;
  page_address_ = address;
  return true;
}

void Descent::step(int d) {
  if (d + 3 > static_cast<int>(path.size())) path.resize(path.size() + 8);
}

int Descent::latch_push(std::int64_t address, int kind, bool try_only, int d, STR lock_key) {
  step(d);
  path[static_cast<std::size_t>(d)].address = address;
  if (!try_only) path[static_cast<std::size_t>(d)].kind = descent_latch::none;
  if (kind == descent_latch::none) return 0;
  if (try_only) {
    const LOCKSTATUS rc =
        lock_latch(file_, address, kind, kind == descent_latch::write ? lock_key : STR{}, false);
    if (rc == lock_status::granted) {
      if (kind == descent_latch::write && !lock_key.empty() && other_holder()) return 0;
      path[static_cast<std::size_t>(d)].kind = kind;
      return 0;
    }
    if (is_lock_error(rc)) {
      (void)release();
      DBlock_error(rc, false);
      return lock_status_number(rc);
    }
    (void)release();
    if (no_wait(file_)) {
      // The refusal names the holder, for the caller's report.
      watchlock = lock_status_number(rc);
      return 3;
    }
    std::this_thread::sleep_for(busy_pause);
  }
  const bool wait = !no_wait(file_);
  const LOCKSTATUS rc = kind == descent_latch::write ? DBwsemp(file_, address, wait ? STR{} : lock_key, wait)
                                                     : group_request(file_, address, {}, kind, wait);
  if (is_lock_error(rc)) {
    (void)release();
    DBlock_error(rc, false);
    return lock_status_number(rc);
  }
  if (const std::optional<std::int32_t> holder = holder_signature(rc)) {
    (void)release();
    if (no_wait(file_)) watchlock = *holder;
    return 3;
  }
  if (try_only) {
    unlock_latch(file_, address, kind);
    path[static_cast<std::size_t>(d)].kind = descent_latch::none;
    return 1;
  }
  path[static_cast<std::size_t>(d)].kind = kind;
  return 0;
}

int Descent::release() {
  if (header_held) {
    header_held = false;
    DBwsemv(file_, 0);
  }
  if (siblings_held) {
    siblings_held = false;
    for (std::int64_t& s : siblings) {
      if (s != 0) DBwsemv(file_, s);
      s = 0;
    }
  }
  for (int d = std::min(depth, static_cast<int>(path.size()) - 1); d >= 0; --d) {
    PathStep& s = path[static_cast<std::size_t>(d)];
    if (s.kind == descent_latch::none) continue;
    if (s.kind == descent_latch::write) {
      DBwsemv(file_, s.address);
    } else if (const LOCKSTATUS rc = DBrsemv(file_, s.address, {}, s.kind); rc != lock_status::granted) {
      DBlock_error(rc, false);
      return lock_status_number(rc);
    }
    s.kind = descent_latch::none;
  }
  return 0;
}

std::int64_t Descent::take_leaf_latch() {
  PathStep& s = path[static_cast<std::size_t>(depth)];
  s.kind = descent_latch::none;
  return s.address;
}

int Descent::restart_or_fail(int pushed, int& status, int f, int g) {
  if (pushed == 1 && (latch_wait_limit == 0 || ++restarts_ < latch_wait_limit / 8)) {
    depth = 0;
    const int rc =
        latch_push(file_.first_group, f == descent_latch::read ? descent_latch::read : g, false, 0, {});
    if (rc == 0) {
      if (!read_page(file_.first_group)) {
        (void)release();
        status = descent_status::unreadable;
        return -1;
      }
      return 2;  // go on from the root
    }
    pushed = rc;
  }
  (void)release();
  // Only a descent that may not wait answers "absent"; a wait that gave up is no answer.
  if (no_wait(file_)) {
    status = descent_status::absent;
    return 0;
  }
  status = descent_status::latch;
  return 1;
}

/// What one search carries from page to page: what it looks for, what it will do at the leaf,
/// and the latch kinds it has come to (a pessimistic pass latches harder than the first).
struct Descent::SearchPass {
  STR key;
  int& status;
  int latch_kind;  // 0: the descent takes no latches
  int op;          // t25_op::read, insert or remove
  bool lock_check;
  bool reading;
  int need;  // the bytes an insert adds to its leaf
  STR lock_key;
  int path_kind;  // the latch of the interior pages on this pass
  int root_kind;  // the latch of the root when the descent starts again
};

int Descent::unreadable(int& status) {
  (void)release();
  status = descent_status::unreadable;
  return 1;
}

std::optional<int> Descent::start_again(int pushed, SearchPass& s) {
  const int r = restart_or_fail(pushed, s.status, s.path_kind, s.root_kind);
  if (r == 2) return std::nullopt;
  return r;
}

void Descent::check_node(const Node& node) {
  if (!node.is_interior() && !node.is_leaf()) {
    (void)release();
    fatal(msg::block_read_failed, page_address_, file_.path(), not_a_node);
  }
  if (!node.sound() || depth >= deepest_path) {
    (void)release();
    fatal(msg::block_read_failed, page_address_, file_.path(), damaged_node);
  }
}

std::optional<int> Descent::search_interior(SearchPass& s) {
  const Node node = this->node();
  bool equal = false;
  const int candidate = node_search(file_, node, s.key, equal);
  if (depth == 0 && s.path_kind == descent_latch::read && !s.reading) {
    // A change that may reach the root latches it WRITE when the descent starts again.
    const bool insert_full =
        s.op == t25_op::insert &&
        (node.count() >= interior_keys || node.free_space() < 2 * static_cast<int>(s.key.size()));
    if (insert_full || (s.op == t25_op::remove && node.count() == 1)) s.root_kind = descent_latch::write;
  }
  parent_free_head = node.free_head();
  step(depth);
  path[static_cast<std::size_t>(depth)].child = candidate;
  const std::int64_t child = node.child(candidate);
  ++depth;
  step(depth);
  path[static_cast<std::size_t>(depth)].kind = descent_latch::none;
  if (const int pushed = latch_push(child, s.path_kind, true, depth, s.lock_key); pushed != 0)
    return start_again(pushed, s);
  if (s.latch_kind != 0 && s.lock_check &&
      path[static_cast<std::size_t>(depth)].kind == descent_latch::write && other_holder()) {
    (void)release();
    return 0;
  }
  if (!read_page(child)) return unreadable(s.status);
  const Node got = this->node();
  if ((got.tag() & (t25_tag::interior | t25_tag::leaf)) == 0) {
    (void)release();
    fatal(msg::block_read_failed, child, file_.path(), not_a_node);
  }
  if (s.latch_kind != 0 && got.is_leaf() && !s.reading) {
    if (const std::optional<int> done = latch_leaf_for_change(s, child, got)) return done;
    // A pass that started again from the root has nothing below it to couple.
    if (depth == 0) return std::nullopt;
  }
  return release_read_parent(s);
}

std::optional<int> Descent::latch_leaf_for_change(SearchPass& s, std::int64_t leaf_at, const Node& leaf) {
  const bool may_change =
      (s.op == t25_op::insert && (leaf.count() >= leaf_slots || leaf.free_space() < s.need)) ||
      (s.op == t25_op::remove && leaf.count() == 1);
  if (s.path_kind == descent_latch::read && may_change) return descend_pessimistically(s);
  if (path[static_cast<std::size_t>(depth)].kind != descent_latch::write) {
    const int pushed =
        latch_push(leaf_at, descent_latch::write, true, depth, s.lock_check ? s.lock_key : STR{});
    if (pushed != 0) return start_again(pushed, s);
    if (s.lock_check && other_holder()) {
      (void)release();
      return 0;
    }
  }
  if (s.path_kind != descent_latch::read) return latch_siblings_and_upgrade(s, leaf_at, leaf);
  return std::nullopt;
}

std::optional<int> Descent::descend_pessimistically(SearchPass& s) {
  (void)release();
  // The root is latched like every other page that may change: a split below can reach it.
  if (depth <= 1) {
    s.path_kind = s.root_kind = descent_latch::write;
  } else {
    s.path_kind = descent_latch::excl;
    if (s.root_kind != descent_latch::write) s.root_kind = descent_latch::excl;
  }
  depth = 0;
  if (const int rc = latch_push(file_.first_group, s.root_kind, false, 0, {}); rc != 0) {
    (void)release();
    if (no_wait(file_)) return 0;
    s.status = descent_status::latch;
    return 1;
  }
  if (!read_page(file_.first_group)) return unreadable(s.status);
  return std::nullopt;
}

std::optional<int> Descent::latch_siblings_and_upgrade(SearchPass& s, std::int64_t leaf_at,
                                                       const Node& leaf) {
  const std::int32_t seen = watchlock;
  const std::int64_t links[2] = {leaf.left(), leaf.right()};
  int pushed = 0;
  for (int side = 0; side < 2 && pushed == 0; ++side) {
    if (links[side] == 0) continue;
    pushed = latch_push(links[side], descent_latch::write, true, depth + 1 + side, {});
    if (pushed == 0) {
      siblings[side] = links[side];
      siblings_held = true;
      path[static_cast<std::size_t>(depth + 1 + side)].kind = descent_latch::none;
    }
  }
  for (int d = depth - 1; d >= 0 && pushed == 0; --d) {
    PathStep& up = path[static_cast<std::size_t>(d)];
    if (up.kind != descent_latch::excl) continue;
    const LOCKSTATUS rc = DBwsemp(file_, up.address, {}, false);
    if (rc == lock_status::granted)
      up.kind = descent_latch::write;
    else
      pushed = is_lock_error(rc) ? lock_status_number(rc) : 1;
  }
  if (pushed != 0) {
    (void)release();
    return start_again(pushed < 0 ? pushed : 1, s);
  }
  watchlock = seen;
  // The leaf is back in hand: the sibling latches read nothing.
  page_address_ = leaf_at;
  return std::nullopt;
}

std::optional<int> Descent::release_read_parent(SearchPass& s) {
  // Coupling: a reader lets go of the parent once it holds the child.
  PathStep& parent = path[static_cast<std::size_t>(depth - 1)];
  if (s.latch_kind == 0 || parent.kind != descent_latch::read) return std::nullopt;
  if (const LOCKSTATUS rc = DBrsemv(file_, parent.address, {}, descent_latch::read);
      rc != lock_status::granted) {
    (void)release();
    DBlock_error(rc, false);
    s.status = descent_status::latch;
    return 1;
  }
  parent.kind = descent_latch::none;
  return std::nullopt;
}

std::optional<int> Descent::search_leaf(SearchPass& s) {
  const bool leaf_needs_write = depth == 0 || (s.latch_kind == 0 && s.lock_check);
  if (leaf_needs_write && !s.reading && path[static_cast<std::size_t>(depth)].kind != descent_latch::write) {
    const int pushed =
        latch_push(page_address_, descent_latch::write, true, depth, s.lock_check ? s.lock_key : STR{});
    if (pushed != 0) return start_again(pushed, s);
    if (s.lock_check && other_holder()) {
      (void)release();
      return 0;
    }
    // The page was read before its WRITE latch was had: read it again under it.
    if (!read_page(page_address_)) return unreadable(s.status);
    return std::nullopt;
  }
  bool equal = false;
  const int slot = node_search(file_, this->node(), s.key, equal);
  s.status = equal ? descent_status::found : descent_status::absent;
  return slot;
}

int Descent::search(STR key, int& status, int latch_kind, int operation, int need, STR lock_key) {
  status = descent_status::absent;
  restarts_ = 0;
  depth = 0;
  if (!read_page(file_.first_group)) return unreadable(status);
  const LocaleSwitch locale(file_);
  const int op = operation & t25_op::kind_bits;
  SearchPass pass{key,
                  status,
                  latch_kind,
                  op,
                  (operation & t25_op::lock_check) != 0,
                  op == t25_op::read,
                  need,
                  lock_key,
                  latch_kind,
                  descent_latch::read};
  // Each pass handles the page in hand; a restart puts the root back in hand.
  for (;;) {
    const Node node = this->node();
    check_node(node);
    const std::optional<int> done = node.is_interior() ? search_interior(pass) : search_leaf(pass);
    if (done) return *done;
  }
}

std::int64_t t25_find_leaf(Descent& descent, STR key, int latch_kind, bool release) {
  FDESC& file = descent.file();
  const std::int64_t before = file.cur_block;
  descent.depth = 0;
  if (descent.latch_push(file.first_group, latch_kind, false, 0, {}) != 0) return 25;
  int status = 0;
  (void)descent.search(key, status, latch_kind, t25_op::read, 0, {});
  const std::int64_t leaf = descent.page_address();
  file.cur_block = before;
  // A descent that could not wait may stop above the leaf: that names no group either.
  if (status == descent_status::latch || status == descent_status::unreadable || !descent.node().is_leaf()) {
    (void)descent.release();
    return 25;
  }
  if (release) (void)descent.release();
  return leaf;
}

std::int64_t t25_leaf_for_key(FDESC& file, STR key, int latch_kind) {
  Descent descent(file);
  return t25_find_leaf(descent, key, latch_kind, true);
}

}  // namespace kestrune
