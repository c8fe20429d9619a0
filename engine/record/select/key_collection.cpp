#include "record/select/key_collection.h"

#include <fmt/format.h>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/paths/paths.h"
#include "base/process/critical.h"
#include "base/text/collate.h"
#include "file/descriptor.h"
#include "file/header_io.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/organisation_scan.h"
#include "file/open/records.h"
#include "os/file.h"
#include "platform/session/temp_files.h"
#include "record/select/select.h"

namespace kestrune {
namespace {

constexpr std::size_t node_capacity = 4;
constexpr std::uint32_t order_by_compare = 0x20;  // header flag: the B-tree orders keys by `compare`

/// The number of entries whose key is not greater than `key`.
std::size_t rank(const KEYNODE& node, KeyCompare cmp, STR key, int mode) {
  std::size_t lo = 0, hi = node.entries.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (cmp(node.entries[mid]->key, key, mode) > 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

/// What a full node hands up to its parent: the middle entry, with the new right-hand node as
/// its right child.
using Handed = std::unique_ptr<KEYENTRY>;

Handed put(KEYNODE& node, std::size_t at, Handed entry) {
  node.entries.insert(node.entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
  if (node.entries.size() <= node_capacity) return nullptr;
  // Five entries: the two lowest stay, the middle goes up, the two highest make a new node.
  auto right = std::make_unique<KEYNODE>();
  Handed middle = std::move(node.entries[2]);
  right->left = std::move(middle->right);
  for (std::size_t i = 3; i < node.entries.size(); ++i) right->entries.push_back(std::move(node.entries[i]));
  node.entries.resize(2);
  middle->right = std::move(right);
  return middle;
}

struct Insertion {
  KeyCompare cmp;
  int mode;
  bool repeated = false;
};

Handed insert(std::unique_ptr<KEYNODE>& node, Handed entry, Insertion& how) {
  if (!node) return entry;
  const std::size_t h = rank(*node, how.cmp, entry->key, how.mode);
  if (h > 0 && how.cmp(node->entries[h - 1]->key, entry->key, how.mode) == 0) {
    ++node->entries[h - 1]->occurrences;
    how.repeated = true;
    return nullptr;
  }
  std::unique_ptr<KEYNODE>& child = h == 0 ? node->left : node->entries[h - 1]->right;
  Handed up = insert(child, std::move(entry), how);
  if (!up) return nullptr;
  return put(*node, h, std::move(up));
}

/// Visits every entry in ascending order; stops at the first `visit` that answers false.
template <class Visit>
bool in_order(const KEYNODE* node, Visit&& visit) {
  if (!node) return true;
  if (!in_order(node->left.get(), visit)) return false;
  for (const auto& entry : node->entries) {
    if (!visit(*entry)) return false;
    if (!in_order(entry->right.get(), visit)) return false;
  }
  return true;
}

/// The longest key a B-tree file of the configured layout takes.
bool keys_fit_a_btree(const KEYROOT& root, std::size_t limit) {
  return in_order(root.top.get(), [&](const KEYENTRY& entry) { return entry.key.size() <= limit; });
}

/// Whether the collection can move to disk and keep its order and keys: only a B-tree file
/// ordered by `compare` keeps the order of a collection, and only when the organisation is here.
bool can_spill(KeyCompare cmp, const KEYROOT& root) {
  constexpr std::size_t btree_key_limit = 255;
  return cmp == &compare && organisation_scan(DBTYPE::BTREE) != nullptr &&
         keys_fit_a_btree(root, btree_key_limit);
}

/// Moves the collection into a new B-tree file. 0, or -1 after warning 950031 (the collection
/// then stays in memory).
int btree_spill(KEYROOT& root) {
  const std::optional<std::string> path = mktnam(temp_directory() + "/btreeXXXXXXX");
  if (!path) {
    warning(msg::collection_spill_failed, temp_directory() + "/btreeXXXXXXX");
    return -1;
  }
  NewFile wanted;
  wanted.type = DBTYPE::BTREE;
  wanted.modulus = 0;
  wanted.mode = 0600;
  if (do_mkdb(*path, wanted) != 0) {
    warning(msg::collection_spill_failed, *path);
    return -1;
  }
  int status = 0;
  OwnedFile file = OwnedFile::open(*path, status, 0);
  if (!file) {
    remove_new_file(*path);
    warning(msg::collection_spill_failed, *path);
    return -1;
  }
  // The collection's own file: a transaction leaves it out of its bookkeeping.
  file->work_file = true;
  file->hdr_flags |= order_by_compare;
  const bool marked = write_header_field(*file, file->handle, header_field::flags, file->hdr_flags);
  const bool written =
      marked && in_order(root.top.get(), [&](const KEYENTRY& entry) {
        int write_status = 0;
        return DBwrite(*file, entry.key, entry.data, 0, write_status) == WriteResult::written;
      });
  if (!written) {
    file.close();
    remove_new_file(*path);
    warning(msg::collection_spill_failed, *path);
    return -1;
  }
  CriticalSection critical;
  BTfree(root.top);
  root.total = 0;
  root.spill = std::move(file);
  root.spill_path = *path;
  critical.leave();
  return 0;
}

}  // namespace

KEYROOT::KEYROOT() = default;
KEYROOT::~KEYROOT() { FreeRoot(*this); }

void InsInitRoot(KEYROOT& root, bool never_spill) {
  FreeRoot(root);
  root.never_spill = never_spill;
}

int InsRoot(KeyCompare cmp, std::string key, KEYROOT& root, int mode, bool& repeated, std::string data) {
  if (root.spill) {
    int status = 0;
    DBprobe(*root.spill, key, status);
    repeated = status == read_status::found;
    if (repeated) return 0;
    return write_result_number(DBwrite(*root.spill, key, data, 0, status));
  }
  Insertion how{cmp, cmp == &compare ? 0 : mode};
  const std::size_t length = key.size();
  auto entry = std::make_unique<KEYENTRY>();
  entry->key = std::move(key);
  entry->data = std::move(data);
  if (Handed up = insert(root.top, std::move(entry), how)) {
    auto top = std::make_unique<KEYNODE>();
    top->left = std::move(root.top);
    top->entries.push_back(std::move(up));
    root.top = std::move(top);
  }
  repeated = how.repeated;
  if (repeated) return 0;
  root.total += static_cast<std::int64_t>(length);
  if (!root.never_spill && root.total > selbuf_limit()) {
    // A collection whose order or keys a B-tree file cannot keep stays in memory.
    if (!can_spill(cmp, root)) {
      root.never_spill = true;
      return 0;
    }
    if (btree_spill(root) != 0) fatal(msg::sort_list_failed);
  }
  return 0;
}

bool SrchRoot(KeyCompare cmp, STR key, KEYROOT& root, int mode, std::string* data, std::string** data_slot) {
  if (root.spill) {
    int status = 0;
    if (data)
      *data = DBread(*root.spill, key, status);
    else
      DBprobe(*root.spill, key, status);
    return status == read_status::found;
  }
  if (data) data->clear();
  const KEYNODE* node = root.top.get();
  while (node) {
    const std::size_t h = rank(*node, cmp, key, mode);
    if (h > 0 && cmp(node->entries[h - 1]->key, key, mode) == 0) {
      KEYENTRY& entry = *node->entries[h - 1];
      if (data) *data = entry.data;
      if (data_slot) *data_slot = &entry.data;
      return true;
    }
    node = h == 0 ? node->left.get() : node->entries[h - 1]->right.get();
  }
  return false;
}

int ModRoot(STR key, KEYROOT& root, std::string data) {
  if (!root.spill) return 0;
  int status = 0;
  return write_result_number(DBwrite(*root.spill, key, data, 0, status));
}

void BTfree(std::unique_ptr<KEYNODE>& node) {
  node.reset();  // each node frees its children: the depth is the tree's height
}

void FreeRoot(KEYROOT& root) {
  if (root.spill) {
    root.spill.close();
    remove_new_file(root.spill_path);
    root.spill_path.clear();
  }
  BTfree(root.top);
  root.total = 0;
}

std::unique_ptr<KEYSCAN> BTinitscan(KEYROOT& root) {
  auto scan = std::make_unique<KEYSCAN>();
  if (root.spill) {
    scan->file = root.spill.get();
    return scan;
  }
  if (!root.top) return nullptr;
  scan->frames.push_back({root.top.get(), 0});
  return scan;
}

int BTscan(std::unique_ptr<KEYSCAN>& scan, STR& key, STR& data, std::string** data_slot) {
  if (!scan) return 0;
  if (scan->file) {
    std::int64_t count = 0;
    const int mode = scan->running ? scan_mode::next : scan_mode::start;
    const int result = DBscan(*scan->file, mode, key, data, 0, false, count, &scan->state);
    if (result != scan_result::key) {
      const bool started = scan->running;
      scan.reset();
      return started || result == scan_result::empty ? 0 : -1;
    }
    scan->running = true;
    return 1;
  }
  // In order: a frame at position p has visited entries before p; at 0 its leftmost child is
  // still due, after which position 1 means "hand out entry 0".
  while (!scan->frames.empty()) {
    KEYSCAN::Frame& frame = scan->frames.back();
    const KEYNODE* node = frame.node;
    if (frame.position == 0) {
      frame.position = 1;
      if (node->left) scan->frames.push_back({node->left.get(), 0});
      continue;
    }
    const std::size_t index = frame.position - 1;
    if (index >= node->entries.size()) {
      scan->frames.pop_back();
      continue;
    }
    ++frame.position;
    KEYENTRY& entry = *node->entries[index];
    if (entry.right) scan->frames.push_back({entry.right.get(), 0});
    key = entry.key;
    data = entry.data;
    if (data_slot) *data_slot = &entry.data;
    return 1;
  }
  scan.reset();
  return 0;
}

void BTtermscan(std::unique_ptr<KEYSCAN>& scan) { scan.reset(); }

std::string btree_dump(const KEYNODE* node, int depth, bool with_data) {
  std::string out;
  if (!node) return out;
  out += fmt::format("Page @ {:x}\n", reinterpret_cast<std::uintptr_t>(node));
  for (const auto& entry : node->entries) {
    out += fmt::format("{}  {}  [{}]", depth, entry->occurrences, entry->key);
    if (with_data) out += fmt::format("[{}]", entry->data);
    out += " \n";
  }
  out += btree_dump(node->left.get(), depth + 1, with_data);
  for (const auto& entry : node->entries) out += btree_dump(entry->right.get(), depth + 1, with_data);
  return out;
}

}  // namespace kestrune
