// The transaction cache: the nodes of each level, the entries of each node, and the disk cache
// that whole nodes move to when the chain holds more than its limit in memory.

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "file/descriptor.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "os/file.h"
#include "os/shared/shared.h"
#include "platform/segments/process_segment.h"
#include "record/scan.h"
#include "txn/internal.h"

namespace kestrune {

void tx_count(TXFILENODE& node, std::int64_t bytes) {
  node.node_bytes += bytes;
  node.owner->top->cache_bytes += bytes;
}

TXFILENODE* find_file_node(TXREC& tx, const FDESC& file) {
  for (TXREC* level = &tx; level; level = level->parent)
    for (const auto& node : level->files)
      if (node->inode == file.inode && node->device == file.device) return node.get();
  return nullptr;
}

namespace {

// Nodes that a child's commit folded into their ancestors, emptied, for the next level's first
// change of a file. A row's levels each make a node and fold it at their commit; the spare keeps
// the node, its table's buckets and its vectors' room rather than allocating and freeing them at
// every row. Only small nodes are kept, and only a few.
constexpr std::size_t most_spare_nodes = 8;
constexpr std::size_t most_spare_buckets = 64, most_spare_ids = 64;

// Never destroyed: a transaction a static holds may still end after the other statics have gone.
std::vector<std::unique_ptr<TXFILENODE>>& spare_nodes() {
  static auto& spare = *new std::vector<std::unique_ptr<TXFILENODE>>;
  return spare;
}

std::unique_ptr<TXFILENODE> new_file_node() {
  std::vector<std::unique_ptr<TXFILENODE>>& spare = spare_nodes();
  if (spare.empty()) return std::make_unique<TXFILENODE>();
  std::unique_ptr<TXFILENODE> node = std::move(spare.back());
  spare.pop_back();
  return node;
}

}  // namespace

void tx_recycle_node(std::unique_ptr<TXFILENODE> node) {
  std::vector<std::unique_ptr<TXFILENODE>>& spare = spare_nodes();
  if (node->own_file || spare.size() >= most_spare_nodes || node->tree.bucket_count() > most_spare_buckets ||
      node->inserts.capacity() > most_spare_ids || node->commit_order.capacity() > most_spare_ids)
    return;
  // Field by field, so that the containers keep their room.
  TXFILENODE& n = *node;
  n.ancestor = nullptr;
  n.owner = nullptr;
  n.device = n.inode = 0;
  n.in_memory = true;
  n.file_lock_before = n.file_lock_within = 0;
  n.file = nullptr;
  n.descriptors.clear();
  n.disk_prefix.clear();
  n.tree.clear();
  n.node_bytes = 0;
  n.inserts.clear();
  n.commit_order.clear();
  n.update_count = 0;
  n.log_number = 0;
  n.rl_count = n.ru_count = 0;
  spare.push_back(std::move(node));
}

TXFILENODE& tx_file_node(TXREC& tx, FDESC& file) {
  for (const auto& node : tx.files) {
    if (node->inode != file.inode || node->device != file.device) continue;
    if (std::find(node->descriptors.begin(), node->descriptors.end(), &file) == node->descriptors.end())
      node->descriptors.push_back(&file);
    return *node;
  }
  std::unique_ptr<TXFILENODE> node = new_file_node();
  node->owner = &tx;
  node->device = file.device;
  node->inode = file.inode;
  node->file = &file;
  node->descriptors.push_back(&file);
  node->log_number = file.log_id;
  if (tx.parent) {
    if (TXFILENODE* ancestor = find_file_node(*tx.parent, file)) {
      node->ancestor = ancestor;
      node->file_lock_before =
          ancestor->file_lock_within ? ancestor->file_lock_within : ancestor->file_lock_before;
      node->rl_count = ancestor->rl_count;
      node->ru_count = ancestor->ru_count;
    }
  }
  // The node holds no open of its own: should the caller close the file for good before the
  // level ends, the node takes the descriptor over (see `adopt` of the pending changes).
  tx.files.insert(tx.files.begin(), std::move(node));
  return *tx.files.front();
}

namespace {

// The byte 0xFF ends an id in a group of the disk cache, but a directory file's ids may hold it:
// in a disk key it is written as 0xFD '1', and 0xFD itself as 0xFD '0'.
constexpr char key_escape = '\xFD', key_end = '\xFF';

std::string disk_key(const TXFILENODE& node, STR key) {
  std::string out = node.disk_prefix;
  out.reserve(out.size() + key.size());
  for (const char c : key) {
    if (c == key_escape || c == key_end) {
      out += key_escape;
      out += c == key_end ? '1' : '0';
    } else {
      out += c;
    }
  }
  return out;
}

/// Whether the disk key of `key` fits the disk cache's keys; warns when not.
bool disk_key_fits(const TXFILENODE& node, STR key) {
  const FDESC& disk = *node.owner->disk_cache;
  const std::int64_t room = disk.max_key - static_cast<std::int64_t>(node.disk_prefix.size());
  const auto escapes =
      std::count_if(key.begin(), key.end(), [](char c) { return c == key_escape || c == key_end; });
  if (static_cast<std::int64_t>(key.size()) + escapes <= room) return true;
  tx_trace("TXput_diskcache");
  warning(msg::tx_key_too_long, static_cast<int>(room));
  return false;
}

/// The record id of a disk key, after its "inode/device/" prefix.
std::string id_of_disk_key(STR key) {
  const std::size_t slash = key.find('/', key.find('/') + 1);
  std::string id;
  for (std::size_t i = slash + 1; i < key.size(); ++i) {
    if (key[i] == key_escape && i + 1 < key.size()) {
      id += key[++i] == '1' ? key_end : key_escape;
      continue;
    }
    id += key[i];
  }
  return id;
}

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
std::uint64_t get_u64(STR in, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return v;
}
std::uint32_t get_u32(STR in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return v;
}

constexpr std::size_t entry_words = 32;
constexpr std::uint32_t no_image = 0xFFFFFFFF;  // an image length that says there is none

void put_image(std::string& out, const std::optional<std::string>& image) {
  out.push_back('\xFE');
  put_u32(out, image ? static_cast<std::uint32_t>(image->size()) : no_image);
  if (image) out.append(*image);
}

bool get_image(STR in, std::size_t& at, std::optional<std::string>& image) {
  if (at + 5 > in.size() || in[at] != '\xFE') return false;
  const std::uint32_t length = get_u32(in, at + 1);
  at += 5;
  if (length == no_image) {
    image.reset();
    return true;
  }
  if (length > in.size() - at) return false;
  image.emplace(in.substr(at, length));
  at += length;
  return true;
}

std::string temp_directory() {
  const auto& text = shm_config().temp_dir;
  std::string dir(text.data(), strnlen(text.data(), text.size()));
  return dir.empty() ? std::string("/tmp") : dir;
}

}  // namespace

// The disk record: the entry's words (its node is an address of this process), then the
// after-image and the pre-image, each a field mark and a 4-byte length, and a final mark.
std::string tx_entry_pack(const TXENTRY& entry) {
  std::string out;
  out.reserve(entry_words + 11 + entry.image_bytes());
  put_u64(out, reinterpret_cast<std::uintptr_t>(entry.node));
  put_u32(out, entry.status);
  put_u32(out, static_cast<std::uint32_t>(entry.operation));
  put_u64(out, entry.group);
  put_u32(out, entry.lock_before);
  put_u32(out, entry.lock_within);
  put_image(out, entry.after_image);
  put_image(out, entry.pre_image);
  out.push_back('\xFE');
  return out;
}

std::optional<TXENTRY> TXunpack(STR record) {
  if (tx_trap(msg::tx_entry_unreadable.number)) {
    tx_trace("TXunpack");
    return std::nullopt;
  }
  if (tx_warn_trap(msg::tx_entry_damaged.number)) return std::nullopt;
  if (record.size() < entry_words + 11) return std::nullopt;
  TXENTRY entry;
  entry.node = reinterpret_cast<TXFILENODE*>(static_cast<std::uintptr_t>(get_u64(record, 0)));
  entry.status = get_u32(record, 8);
  entry.operation = static_cast<int>(get_u32(record, 12));
  entry.group = get_u64(record, 16);
  entry.lock_before = get_u32(record, 24);
  entry.lock_within = get_u32(record, 28);
  std::size_t at = entry_words;
  if (!get_image(record, at, entry.after_image) || !get_image(record, at, entry.pre_image))
    return std::nullopt;
  if (at + 1 != record.size() || record[at] != '\xFE') return std::nullopt;
  return entry;
}

namespace {

/// Makes the level's disk cache, which it has not yet.
TxStatus make_disk_cache(TXREC& tx) {
  if (tx_trap(msg::tx_cache_name.number)) {
    tx_trace("mktnam");
    return tx_refusal(msg::tx_cache_name);
  }
  // A private directory, made exclusively: nobody else can read the cached records or put a
  // file where the cache is to be made.
  std::string directory;
  static unsigned serial = 0;
  for (int tries = 0;; ++tries) {
    if (tries == 100) return tx_refusal(msg::tx_cache_name);
    directory =
        temp_directory() + "/cache" + std::to_string(os::process_id()) + "_" + std::to_string(++serial);
    const os::Result made = os::make_directory(directory, 0700);
    if (made.ok()) break;
    if (made.error != EEXIST) return tx_refusal(msg::tx_cache_name);
  }
  const std::string path = directory + "/cache";
  NewFile shape;
  shape.type = DBTYPE::DYNAMIC;
  shape.separation = 8;
  shape.mode = 0600;
  if (tx_trap(msg::tx_cache_create.number) || do_mkdb(path, shape) != 0) {
    tx_trace("do_mkdb");
    (void)os::remove_directory(directory);
    return tx_refusal(msg::tx_cache_create);
  }
  int status = 0;
  OwnedFile disk;
  if (tx_trap(msg::tx_cache_open.number) || !(disk = OwnedFile::open(path, status, 0))) {
    tx_trace("DBopen");
    remove_new_file(path);
    (void)os::remove_directory(directory);
    return tx_refusal(msg::tx_cache_open);
  }
  // The cache's own records are never a transaction's changes.
  disk->work_file = true;
  tx.disk_cache = disk.release();
  tx.disk_cache_path = directory;
  return TxStatus::done;
}

}  // namespace

TxStatus tx_make_disk_cache(TXREC& tx) {
  if (tx.disk_cache) return TxStatus::done;
  const TxStatus rc = make_disk_cache(tx);
  if (rc != TxStatus::done) tx_trace("TXmakefile");
  return rc;
}

void tx_remove_disk_cache(TXREC& tx) {
  if (!tx.disk_cache) return;
  const CriticalSection critical;
  DBclose(*tx.disk_cache);
  tx.disk_cache.reset();
  if (tx_trap(msg::tx_cache_remove.number)) {
    tx_trace("do_unlink");
    warning(msg::tx_cache_remove, tx.disk_cache_path);
  } else {
    remove_new_file(tx.disk_cache_path + "/cache");
    if (!os::remove_directory(tx.disk_cache_path).ok()) warning(msg::tx_cache_remove, tx.disk_cache_path);
  }
  tx.disk_cache_path.clear();
}

TxStatus tx_disk_read(TXFILENODE& node, STR key, TXENTRY& entry) {
  assert(node.owner && node.owner->disk_cache && !node.in_memory);
  if (!disk_key_fits(node, key)) return tx_refusal(msg::tx_refused);
  int status = 0;
  const std::string record = DBread_key(*node.owner->disk_cache, disk_key(node, key), status);
  if (status == read_status::not_found) return TxStatus::not_found;
  if (status != read_status::found) return tx_refusal(msg::tx_entry_unreadable);
  std::optional<TXENTRY> unpacked = TXunpack(record);
  // The record names its node by its address: one that is not the node it is filed under is a
  // damaged record, never an address to follow.
  if (!unpacked || unpacked->node != &node) return tx_refusal(msg::tx_entry_unreadable);
  entry = std::move(*unpacked);
  return TxStatus::done;
}

TxStatus TXput_diskcache(TXFILENODE& node, STR key, const TXENTRY& entry) {
  assert(node.owner && node.owner->disk_cache);
  if (!disk_key_fits(node, key)) return tx_refusal(msg::tx_refused);
  FDESC& disk = *node.owner->disk_cache;
  if (tx_trap(msg::tx_cache_open.number) || disk.handle.check() != 0) {
    tx_trace("MFcheck");
    return tx_refusal(msg::tx_cache_open);
  }
  int status = 0;
  if (tx_trap(msg::tx_cache_write.number) ||
      DBwrite_by_type(disk, disk_key(node, key), tx_entry_pack(entry), 0, status) != WriteResult::written) {
    tx_trace("DBwrite_hashed");
    return tx_refusal(msg::tx_cache_write);
  }
  return TxStatus::done;
}

TxStatus tx_disk_walk(TXREC& tx, const std::function<TxStatus(const std::string& id, TXENTRY& entry)>& visit,
                      const std::function<TxStatus()>& damaged) {
  if (!tx.disk_cache) return TxStatus::done;
  ScanState scan;
  STR key, record;
  std::int64_t count = 0;
  TxStatus result = TxStatus::done;
  for (int mode = scan_mode::start; DBscan(*tx.disk_cache, mode, key, record, scan_flag::as_stored, false,
                                           count, &scan) == scan_result::key;
       mode = scan_mode::next) {
    std::optional<TXENTRY> entry = TXunpack(record);
    // Every record of a level's disk cache belongs to one of the level's nodes.
    if (entry && std::none_of(tx.files.begin(), tx.files.end(),
                              [&](const auto& node) { return node.get() == entry->node; }))
      entry.reset();
    if (!entry) {
      if (damaged) {
        if ((result = damaged()) != TxStatus::done) break;
        continue;
      }
      result = tx_refusal(msg::tx_entry_unreadable);
      break;
    }
    const std::string id = id_of_disk_key(key);
    if ((result = visit(id, *entry)) != TxStatus::done) break;
  }
  (void)DBscan(*tx.disk_cache, scan_mode::end, key, record, 0, false, count, &scan);
  return result;
}

TxStatus TXfind(TXREC& tx, FDESC& file, STR key, Found& found) {
  found = Found{};
  for (TXFILENODE* node = find_file_node(tx, file); node; node = node->ancestor) {
    if (node->in_memory) {
      const auto at = node->tree.find(key);
      if (at == node->tree.end()) continue;
      found.node = node;
      found.entry = &at->second;
      return TxStatus::done;
    }
    const TxStatus rc = tx_disk_read(*node, key, found.copy);
    if (rc == TxStatus::not_found) continue;
    if (rc != TxStatus::done) {
      tx_trace("TXfind");
      return rc;
    }
    found.node = node;
    found.entry = &found.copy;
    return TxStatus::done;
  }
  return TxStatus::not_found;
}

TxStatus TXMemToDisk(TXFILENODE& node) {
  assert(node.in_memory && node.owner);
  TXREC& owner = *node.owner;
  if (const TxStatus rc = tx_make_disk_cache(owner); rc != TxStatus::done) {
    tx_trace("TXMemToDisk");
    return rc;
  }
  node.disk_prefix = std::to_string(node.inode) + "/" + std::to_string(node.device) + "/";
  // Every entry is written before any leaves memory: a failure leaves the node as it was, and
  // takes out the copies already written.
  std::vector<const std::string*> written;
  TxStatus rc = TxStatus::done;
  for (const auto& [id, entry] : node.tree) {
    if ((rc = TXput_diskcache(node, id, entry)) != TxStatus::done) break;
    written.push_back(&id);
  }
  if (rc != TxStatus::done) {
    // A copy that cannot be taken out names a prefix that the node no longer has: it is never read.
    for (const std::string* id : written) (void)DBdelete_file(*owner.disk_cache, disk_key(node, *id), 0);
    node.disk_prefix.clear();
    tx_trace("TXMemToDisk");
    return rc;
  }
  node.tree.clear();
  node.in_memory = false;
  owner.top->cache_bytes -= node.node_bytes;
  node.node_bytes = 0;
  return TxStatus::done;
}

/// Moves nodes to disk, outermost level first, until the chain is within its limit.
TxStatus keep_within_limit(TXREC& top) {
  assert(top.top == &top);
  for (TXREC* level = &top; level && top.cache_bytes > top.cache_limit; level = level->child.get())
    for (const auto& node : level->files) {
      if (top.cache_bytes <= top.cache_limit) return TxStatus::done;
      if (!node->in_memory) continue;
      if (const TxStatus rc = TXMemToDisk(*node); rc != TxStatus::done) return rc;
    }
  return TxStatus::done;
}

TxStatus TXput(TXREC&, STR key, TXENTRY entry) {
  assert(entry.node);
  TXFILENODE& node = *entry.node;
  if (!node.in_memory) {
    if (const TxStatus rc = TXput_diskcache(node, key, entry); rc != TxStatus::done) {
      tx_trace("TXput");
      return rc;
    }
    return TxStatus::done;
  }
  const std::int64_t bytes = static_cast<std::int64_t>(entry.image_bytes());
  const auto [at, inserted] = node.tree.try_emplace(std::string(key));
  const std::int64_t old_bytes =
      inserted ? -static_cast<std::int64_t>(key.size()) : static_cast<std::int64_t>(at->second.image_bytes());
  at->second = std::move(entry);
  tx_count(node, bytes - old_bytes);
  if (const TxStatus rc = keep_within_limit(*node.owner->top); rc != TxStatus::done) {
    tx_trace("TXput");
    return rc;
  }
  return TxStatus::done;
}

namespace {

/// `TXencache` without its trace line.
TxStatus encache(TXREC& tx, FDESC& file, STR key, std::optional<STR> data, int kind) {
  TXFILENODE& node = tx_file_node(tx, file);
  Found found;
  const TxStatus rc = TXfind(tx, file, key, found);
  if (is_refusal(rc)) return rc;
  const bool here = rc == TxStatus::done && found.node == &node;
  const bool pre_kind = kind == 6 || kind == 7;
  TXENTRY fresh;
  if (rc == TxStatus::done && !here) {
    const TXENTRY& outer = *found.entry;
    if (pre_kind && (outer.status & (entry_status::P | entry_status::NP))) return TxStatus::done;
    fresh.status = outer.status;
    fresh.group = outer.group;
    fresh.lock_before = outer.lock_within ? outer.lock_within : outer.lock_before;
    if (pre_kind) {
      fresh.operation = outer.operation;
      fresh.after_image = outer.after_image;
    }
  }
  // An entry of an in-memory node at this level is changed in place; any other goes in by `TXput`.
  const bool in_place = here && !found.from_disk();
  TXENTRY& e = here ? *found.entry : fresh;
  e.node = &node;
  const std::int64_t bytes_before = static_cast<std::int64_t>(e.image_bytes());
  if (kind == entry_op::write || kind == entry_op::remove) {
    if (kind == entry_op::write)
      e.after_image.emplace(*data);
    else
      e.after_image.reset();
    if (tx.top->begin_flags & begin_flag::created) {
      e.operation = kind;
    } else if (e.status & (entry_status::IN | entry_status::UP)) {
      e.operation = kind;
    } else {
      if (!(e.status & (entry_status::P | entry_status::NP))) {
        if (const TxStatus read = TXread_preimages(file, key, e, true); read != TxStatus::done) {
          if (in_place) tx_count(node, static_cast<std::int64_t>(e.image_bytes()) - bytes_before);
          return read;
        }
      }
      if (e.status & entry_status::P) {
        e.status |= entry_status::UP;
        ++node.update_count;
        e.operation = kind;
      } else if ((e.status & entry_status::NP) && kind == entry_op::write) {
        node.inserts.emplace_back(key);
        e.status |= entry_status::IN;
        e.operation = entry_op::write;
      } else {
        e.operation = kind;
      }
    }
  } else if (!e.pre_image && !(e.status & (entry_status::P | entry_status::NP))) {
    if (kind == 6) {
      e.pre_image.emplace(*data);
      e.status |= entry_status::P;
    } else {
      e.status |= entry_status::NP;
    }
  }
  if (in_place) {
    tx_count(node, static_cast<std::int64_t>(e.image_bytes()) - bytes_before);
    return keep_within_limit(*tx.top);
  }
  return TXput(tx, key, std::move(e));
}

}  // namespace

TxStatus TXencache(TXREC& tx, FDESC& file, STR key, std::optional<STR> data, int kind) {
  assert(kind == entry_op::write || kind == entry_op::remove || kind == 6 || kind == 7);
  assert(data || (kind != entry_op::write && kind != 6));  // a write and a known pre-image carry their record
  const TxStatus rc = encache(tx, file, key, data, kind);
  if (rc != TxStatus::done) tx_trace("TXencache");
  return rc;
}

}  // namespace kestrune
