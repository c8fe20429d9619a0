// The listings of a running transaction: its levels and files, and the records it has cached
// with their locks, images and state, printed on demand or at commit, rollback and end.

#include <cstdlib>
#include <string>

#include "base/messages/catalogue.h"
#include "file/descriptor.h"
#include "file/open/open.h"
#include "lock/file_lock.h"
#include "lock/listing.h"
#include "lock/tables.h"
#include "platform/segments/process_segment.h"
#include "platform/signals/signals.h"
#include "txn/internal.h"
#include "txn/listing.h"

namespace kestrune {
namespace {

struct ListOptions {
  int debug_flags = 0;
  int pause = 0;  // seconds
  int level = 0;
  std::uint64_t device = 0, inode = 0;
  int record = 0;
};
ListOptions& list_options() {
  static ListOptions options;
  return options;
}

const char* file_lock_text(std::uint32_t mode) {
  switch (static_cast<FLOCKMODE>(mode)) {
    case FLOCKMODE::test: return " ";
    case FLOCKMODE::X: return "FX";
    case FLOCKMODE::XU: return "XU";
    case FLOCKMODE::CR: return "CR";
    case FLOCKMODE::XR: return "XR";
    case FLOCKMODE::SIX: return "IX";
    case FLOCKMODE::S: return "FS";
  }
  return "* ";
}

const char* record_lock_text(std::uint32_t lock) {
  return lock == 0 ? " " : lock == 0x1000 ? "RL" : lock == 0x2000 ? "RU" : "* ";
}

const char* change_text(std::uint32_t status) {
  return status & entry_status::UP ? "UP" : status & entry_status::IN ? "IN" : " ";
}

const char* image_text(std::uint32_t status) {
  return status & entry_status::NP ? "NP" : status & entry_status::P ? "P " : " ";
}

const char* operation_text(int operation) {
  return operation == entry_op::write    ? "WR"
         : operation == entry_op::remove ? "DL"
         : operation == 0                ? " "
                                         : "* ";
}

/// The last name of the file's path; a dynamic file is named by its directory.
std::string file_name(const TXFILENODE& node) {
  std::string path = node.file->path();
  if (node.file->type == DBTYPE::DYNAMIC && path.ends_with("/DATA.30")) path.resize(path.size() - 8);
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// The entries of a node, read from the disk cache when the node is there.
EntryTree entries_of(TXFILENODE& node) {
  if (node.in_memory) return EntryTree(node.tree.begin(), node.tree.end());
  EntryTree tree;
  // A listing shows what it can read: a damaged record of the disk cache is left out of it.
  static_cast<void>(tx_disk_walk(*node.owner, [&](const std::string& id, TXENTRY& entry) {
    if (entry.node == &node) tree.emplace(id, std::move(entry));
    return TxStatus::done;
  }));
  return tree;
}

void debug_listing(int flag, bool file_locks) {
  ListOptions& o = list_options();
  if (!(o.debug_flags & flag)) return;
  (void)txlist_show(7);
  if (o.debug_flags & 0x10) {
    ReaduOptions readu;
    readu.user = NET_signature;
    readu.file_locks = readu.group_locks = true;
    list_readu(readu);
  }
  if (file_locks && (o.debug_flags & 0x1000)) (void)list_file_locks(NET_signature);
  if (o.pause > 0) (void)zesleep(o.pause);
}

}  // namespace

void tx_set_debug_flags(int flags) { list_options().debug_flags = flags; }
void tx_set_wait(int minutes) { list_options().pause = minutes >= 30 ? 1800 : 60 * minutes; }
void txlist_set_level(int level) { list_options().level = level; }
void txlist_set_file_a(std::uint64_t device) { list_options().device = device; }
void txlist_set_file_b(std::uint64_t inode) { list_options().inode = inode; }
void txlist_set_item(int record) { list_options().record = record; }
void txlist_reset() { list_options() = ListOptions{}; }

void tx_debug_at_commit() { debug_listing(0x1, true); }
void tx_debug_at_rollback() { debug_listing(0x2, true); }
void tx_debug_at_end() { debug_listing(0x8, false); }

void txlist_show(int sections) {
  const ListOptions& o = list_options();
  list_tx_locks(o.level, o.device, o.inode, o.record, sections);
}

void list_tx_locks(int level, std::uint64_t device, std::uint64_t inode, int record, int sections) {
  const bool locks = sections & 0x1, data = sections & 0x2, status = sections & 0x4;
  bool printed = false;
  for (TXREC* tx = TX_active; tx; tx = tx->parent) {
    if (level != 0 && tx->level != level) continue;
    bool level_started = false;
    for (const auto& node : tx->files) {
      if ((device || inode) && (node->device != device || node->inode != inode)) continue;
      bool node_started = false;
      for (const auto& [id, entry] : entries_of(*node)) {
        if (record != 0 && std::atoi(id.c_str()) != record) continue;
        if (!printed) {
          fmtprint("                ");
          if (locks) fmtprint(" RL RU --FILE LOCK--");
          if (data) fmtprint("    ");
          fmtprint("    ");
          if (locks) fmtprint(" -RECORD LOCK-");
          if (data) fmtprint(" -RECORD DATA-");
          if (status) fmtprint(" --STATUS-- OPERATION");
          fmtprint("\nLEVEL FILENAME..");
          if (locks) fmtprint(" COUNT BEFORE WITHIN");
          if (data) fmtprint(" MEM");
          fmtprint(" KEY");
          if (locks) fmtprint(" BEFORE WITHIN");
          if (data) fmtprint(" BEFORE WITHIN");
          if (status) fmtprint(" TRUE IMAGE PERFORMED");
          printed = true;
        }
        if (!level_started) fmtprint("\n%(l#5)i ", tx->level);
        if (!node_started) {
          if (level_started) fmtprint("\n%(r#6)n", " ");
          fmtprint("%(l#10)n ", file_name(*node));
          if (locks) {
            const TXFILENODE* up = node->ancestor;
            fmtprint("%(r#2)i %(r#2)i %(r#6)n %(r#6)n ", node->rl_count - (up ? up->rl_count : 0),
                     node->ru_count - (up ? up->ru_count : 0), file_lock_text(node->file_lock_before),
                     file_lock_text(node->file_lock_within));
          }
          if (data) fmtprint("%(r#3)i ", node->node_bytes);
        } else {
          const int pad = (sections & 3) == 1 ? 37 : (sections & 3) == 2 ? 21 : (sections & 3) == 3 ? 41 : 17;
          fmtprint(STR("\n%(r#" + std::to_string(pad) + ")n"), " ");
        }
        level_started = node_started = true;
        fmtprint("%(r#3)i", std::atoi(id.c_str()));
        if (locks)
          fmtprint(" %(l#6)n %(L#6)n", record_lock_text(entry.lock_before),
                   record_lock_text(entry.lock_within));
        if (data)
          fmtprint(" %(l#6)s %(l#6)s", entry.pre_image.value_or(std::string()),
                   entry.after_image.value_or(std::string()));
        if (status)
          fmtprint(" %(l#4)n %(l#5)n %(l#9)n", change_text(entry.status), image_text(entry.status),
                   operation_text(entry.operation));
      }
    }
  }
  if (!printed) return;
  if (data) fmtprint("\nTOTAL            ");
  if (locks) fmtprint("                    ");
  fmtprint("%(r#3)i\n", TX_active->top->cache_bytes);
}

void list_tx_header(int levels) {
  if (!TX_active) return;
  fmtprint(
      "\n<---Transaction---> <----------------Physical File-------------> <-----Logical File-----> "
      "Accessed\n");
  fmtprint(
      "Level Number... Iso Device.... Inode.... Level Address. Ancestor Name................ Ref at level\n");
  int shown = 0;
  for (TXREC* tx = TX_active; tx && shown < levels; tx = tx->parent, ++shown) {
    fmtprint("%(r#5)i %(r#9)i %(r#3)i ", tx->level, tx->id, tx->isolation);
    bool first_node = true;
    for (const auto& node : tx->files) {
      if (!first_node) fmtprint("\n%(r#20)n", " ");
      first_node = false;
      fmtprint("%(r#10)i %(r#9)i %(r#5)i %(r#8)x %(r#8)x ", node->device, node->inode, node->owner->level,
               static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(node.get())),
               static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(node->ancestor)));
      bool first_descriptor = true;
      for (FDESC* d : node->descriptors) {
        if (!first_descriptor) fmtprint("\n%(r#65)n", " ");
        first_descriptor = false;
        fmtprint("%(l#20)n %(r#3)i ", d->path(), d->open_count);
        // The levels whose nodes the descriptor is linked to, innermost first.
        bool first_link = true;
        for (TXREC* up = TX_active; up; up = up->parent)
          for (const auto& other : up->files)
            if (std::find(other->descriptors.begin(), other->descriptors.end(), d) !=
                other->descriptors.end()) {
              if (!first_link) fmtprint("\n%(r#90)n", " ");
              first_link = false;
              fmtprint("%(r#8)i", up->level);
            }
      }
    }
    fmtprint("\n");
  }
  fmtprint("\n");
}

namespace {

/// The name a lock line gives a file: that of the transaction's node of it, else of a descriptor
/// this process has open, else its inode number; at most 10 characters.
std::string tx_id_text(std::uint64_t device, std::uint64_t inode) {
  std::string name;
  for (TXREC* tx = TX_active; tx && name.empty(); tx = tx->parent)
    for (const auto& node : tx->files)
      if (node->device == device && node->inode == inode) {
        name = file_name(*node);
        break;
      }
  if (name.empty())
    for (FDESC* d : open_descriptors())
      if (d->in_use && d->device == device && d->inode == inode) {
        std::string path = d->path();
        if (d->type == DBTYPE::DYNAMIC && path.ends_with("/DATA.30")) path.resize(path.size() - 8);
        const std::size_t slash = path.find_last_of('/');
        name = slash == std::string::npos ? path : path.substr(slash + 1);
        break;
      }
  if (name.empty()) name = std::to_string(inode);
  return name.substr(0, 10);
}

/// The user of a lock holder: "ZENET" for a holder on another host, else the owner of its job.
std::string holder_user(std::int32_t signature) {
  if (signature & 0xFF0000) return "ZENET";
  std::string user;
  return sigtopid(signature, user) != 0 && !user.empty() ? user : "UNKNOWN";
}

const char* latch_text(const GLOCKENT& e, int reads) {
  if (e.write) return "WR";
  if (e.excl) return "EX";
  if (e.shared) return "SH";
  if (reads) return "RD";
  return "IN";
}

/// Every signature of an owner list, in its order.
template <class Visit>
void each_owner(DBLIST& list, std::uint32_t head, Visit&& visit) {
  for (std::uint32_t i = head, steps = 0; i >= 1 && i <= list.last && steps <= list.last; ++steps) {
    visit(list.node(i).key);
    i = list.node(i).next;
  }
}

/// The record id a record-lock entry stores: in the long-id layout its whole length, otherwise
/// its text up to 16 characters.
std::string stored_key(const LockTables& tables, const RLOCKENT& r) {
  const auto* bytes = reinterpret_cast<const char*>(r.key());
  if (tables.long_ids()) return std::string(bytes, static_cast<std::size_t>(std::max(r.key_length, 0)));
  std::size_t n = 0;
  while (n < 16 && n < static_cast<std::size_t>(tables.key_bytes()) && bytes[n] != '\0') ++n;
  return std::string(bytes, n);
}

}  // namespace

void list_file_locks(int signature) {
  if (!LockTables::available()) return;
  LockTables& t = LockTables::get();
  auto wanted = [&](std::int32_t holder) { return signature == 0 || holder == signature; };

  bool printed = false;
  for (int b = 0; b < t.file_buckets(); ++b)
    for (int i = 0; i < t.file_locks(); ++i) {
      const FLOCKENT& f = t.file_lock(b, i);
      if (f.free()) continue;
      auto line = [&](std::int32_t holder) {
        if (!wanted(holder)) return;
        if (!printed) fmtprint("\nLOCK TABLE\nFILENAME.. LOCK USERNAME\n");
        printed = true;
        fmtprint("%(l#10)n %(l#4)n %(l#8)n\n", tx_id_text(f.device, f.inode), file_lock_text(f.mode_bits()),
                 holder_user(holder));
      };
      if (f.shared())
        each_owner(t.file_owners(b), static_cast<std::uint32_t>(f.holder), line);
      else
        line(f.holder);
    }
  if (printed) fmtprint("\n");

  printed = false;
  for (int g = 0; g < t.group_buckets(); ++g)
    for (int i = 0; i < t.group_entries(); ++i) {
      const GLOCKENT& e = t.entry(g, i);
      if (e.free() || t.idle(g, e) || !wanted(e.holder)) continue;
      const int reads = t.read_latches(g, e);
      if (!printed) fmtprint("LOCK TABLE\nFILENAME.. LOCK LOCKS ...RD ...SH ...EX\n");
      printed = true;
      fmtprint("%(l#10)n %(l#4)n %(r#5)i %(r#5)i %(r#5)i %(r#5)i\n", tx_id_text(e.device, e.inode),
               latch_text(e, reads), static_cast<int>(e.record_locks), reads, static_cast<int>(e.shared),
               static_cast<int>(e.excl));
    }
  if (printed) fmtprint("\n");

  printed = false;
  for (int g = 0; g < t.group_buckets(); ++g)
    for (int slot = 0; slot < t.record_locks(); ++slot) {
      const RLOCKENT& r = t.record(g, slot);
      if (r.free() || r.continuation) continue;
      auto line = [&](std::int32_t holder) {
        if (!wanted(holder)) return;
        if (!printed) fmtprint("LOCK TABLE\nFILENAME.. LOCK USERNAME RECORD.............\n");
        printed = true;
        fmtprint("%(l#10)n %(l#4)n %(l#8)n %(l#16)s\n", tx_id_text(r.device, r.inode),
                 r.update() ? "RU" : "RL", holder_user(holder), stored_key(t, r));
      };
      if (r.update())
        line(r.holder);
      else
        each_owner(t.group_owners(g), static_cast<std::uint32_t>(r.holder), line);
    }
  if (printed) fmtprint("\n");
}

}  // namespace kestrune
