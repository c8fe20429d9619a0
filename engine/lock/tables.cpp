#include "lock/tables.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "os/process/process_life.h"
#include "os/process_ids.h"
#include "os/shared/shared.h"
#include "platform/config.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/semaphore.h"
#include "platform/segments/system_segment.h"

namespace kestrune {
namespace {

constexpr std::uint32_t area_magic = 0x4C4B5442;  // "LKTB"
constexpr std::size_t alignment = 64;

std::size_t aligned(std::size_t n) { return (n + alignment - 1) / alignment * alignment; }

// The places of everything in an area of one geometry; `size_for` and `lay_out` both use it, so
// they always agree.
struct Geometry {
  int fsemnum, usemnum, ulfknum, uloknum, ruchunk, holders, key_bytes;
  bool long_ids;
  std::size_t record_stride;
  std::size_t file_changes_at, file_locks_at, file_owners_at, file_waiters_at, file_bucket_size;
  std::size_t entries_at, holders_at, records_at, group_owners_at, group_waiters_at, group_bucket_size;
  std::size_t file_buckets_at, group_buckets_at, size;
};

Geometry geometry(int fsemnum, int usemnum, int ulfknum, int uloknum, int ruchunk, bool long_ids,
                  int max_key) {
  Geometry g{};
  g.fsemnum = std::max(fsemnum, 1);
  g.usemnum = std::max(usemnum, 1);
  g.ulfknum = std::max(ulfknum, 1);
  g.uloknum = std::max(uloknum, 1);
  g.ruchunk = std::max(ruchunk, 2);
  // Two latch holders for each group entry cover every group latched by two processes at once; a
  // request that finds none free waits, as for a full bucket.
  g.holders = 2 * g.uloknum + 1;
  g.long_ids = long_ids;
  g.key_bytes = long_ids ? std::max(max_key, 64) : 64;
  g.record_stride = (sizeof(RLOCKENT) + static_cast<std::size_t>(g.key_bytes) + 7) / 8 * 8;

  std::size_t at = aligned(sizeof(WakeWord));
  g.file_changes_at = at;
  at = aligned(at + sizeof(std::uint64_t) * file_change_slots);
  g.file_locks_at = at;
  at = aligned(at + sizeof(FLOCKENT) * static_cast<std::size_t>(g.ulfknum));
  g.file_owners_at = at;
  at = aligned(at + DBLIST::size_for(g.ruchunk));
  g.file_waiters_at = at;
  g.file_bucket_size = aligned(at + DBWAIT::size_for(g.ruchunk));

  at = aligned(sizeof(WakeWord));
  g.entries_at = at;
  at = aligned(at + sizeof(GLOCKENT) * static_cast<std::size_t>(g.uloknum));
  g.holders_at = at;
  at = aligned(at + sizeof(LatchHolder) * static_cast<std::size_t>(g.holders));
  g.records_at = at;
  at = aligned(at + g.record_stride * static_cast<std::size_t>(g.ruchunk));
  g.group_owners_at = at;
  at = aligned(at + DBLIST::size_for(g.ruchunk + 1));
  g.group_waiters_at = at;
  g.group_bucket_size = aligned(at + DBWAIT::size_for(g.ruchunk));

  g.file_buckets_at = aligned(sizeof(LockAreaHeader));
  g.group_buckets_at = g.file_buckets_at + g.file_bucket_size * static_cast<std::size_t>(g.fsemnum);
  g.size = g.group_buckets_at + g.group_bucket_size * static_cast<std::size_t>(g.usemnum);
  return g;
}

Geometry geometry_of(const ConfigRecord& c) {
  return geometry(c.fsemnum, c.usemnum, c.ulfknum, c.uloknum, c.ruchunk,
                  config_has(c, config_flag::long_lock_ids), c.max_key);
}

std::size_t area_size(const ConfigRecord& config) { return geometry_of(config).size; }

// Laid out again, the tables start empty: the service stops every user first. A new segment's
// bytes are zero already.
void lay_out_area(std::byte* area, std::size_t size, const ConfigRecord& c, bool relayout) {
  const Geometry g = geometry_of(c);
  LockTables::lay_out(area, size, g.fsemnum, g.usemnum, g.ulfknum, g.uloknum, g.ruchunk, g.long_ids,
                      g.key_bytes, !relayout);
}

const bool area_registered = register_system_area({lock_area_name, area_size, lay_out_area});

}  // namespace

static_assert(std::atomic<std::uint64_t>::is_always_lock_free && sizeof(std::atomic<std::uint64_t>) == 8,
              "the change counts are shared between processes as plain words");

std::size_t LockTables::size_for(int fsemnum, int usemnum, int ulfknum, int uloknum, int ruchunk,
                                 bool long_ids, int max_key) {
  return geometry(fsemnum, usemnum, ulfknum, uloknum, ruchunk, long_ids, max_key).size;
}

namespace {

// The owner list comes last: its mark tells a laid-out bucket from a new one.
void lay_out_file_bucket(std::byte* bucket, const LockAreaHeader& h) {
  DBwait_init(*reinterpret_cast<DBWAIT*>(bucket + h.file_waiters_at), h.record_locks, true);
  DBlist_init(*reinterpret_cast<DBLIST*>(bucket + h.file_owners_at), h.record_locks);
}

void lay_out_group_bucket(std::byte* bucket, const LockAreaHeader& h) {
  auto* holders = reinterpret_cast<LatchHolder*>(bucket + h.holders_at);
  for (int i = 0; i + 1 < h.latch_holders; ++i) holders[i].next = static_cast<std::uint32_t>(i + 1);
  DBwait_init(*reinterpret_cast<DBWAIT*>(bucket + h.group_waiters_at), h.record_locks, true);
  DBlist_init(*reinterpret_cast<DBLIST*>(bucket + h.group_owners_at), h.record_locks + 1);
}

}  // namespace

void LockTables::lay_out_file(int b) const { lay_out_file_bucket(file_base(b), *header_); }

void LockTables::lay_out_group(int g) const { lay_out_group_bucket(group_base(g), *header_); }

void LockTables::lay_out(std::byte* area, std::size_t size, int fsemnum, int usemnum, int ulfknum,
                         int uloknum, int ruchunk, bool long_ids, int max_key, bool zeroed) {
  const Geometry g = geometry(fsemnum, usemnum, ulfknum, uloknum, ruchunk, long_ids, max_key);
  if (!zeroed) std::memset(area, 0, std::min(size, g.size));
  auto* h = reinterpret_cast<LockAreaHeader*>(area);
  h->file_buckets = g.fsemnum;
  h->group_buckets = g.usemnum;
  h->file_locks = g.ulfknum;
  h->group_entries = g.uloknum;
  h->record_locks = g.ruchunk;
  h->latch_holders = g.holders;
  h->key_bytes = g.key_bytes;
  h->long_ids = g.long_ids ? 1 : 0;
  h->record_stride = g.record_stride;
  h->file_bucket_size = g.file_bucket_size;
  h->group_bucket_size = g.group_bucket_size;
  h->file_buckets_at = g.file_buckets_at;
  h->group_buckets_at = g.group_buckets_at;
  h->file_changes_at = g.file_changes_at;
  h->record_lock_moves.store(0);
  h->file_locks_at = g.file_locks_at;
  h->file_owners_at = g.file_owners_at;
  h->file_waiters_at = g.file_waiters_at;
  h->entries_at = g.entries_at;
  h->holders_at = g.holders_at;
  h->records_at = g.records_at;
  h->group_owners_at = g.group_owners_at;
  h->group_waiters_at = g.group_waiters_at;
  // The buckets of a new segment are laid out when first held (`ready_file_bucket`,
  // `ready_group_bucket`): most are never used, and their pages are then never touched.
  if (zeroed) {
    h->magic = area_magic;
    return;
  }
  for (int b = 0; b < g.fsemnum; ++b)
    lay_out_file_bucket(area + g.file_buckets_at + g.file_bucket_size * static_cast<std::size_t>(b), *h);
  for (int b = 0; b < g.usemnum; ++b)
    lay_out_group_bucket(area + g.group_buckets_at + g.group_bucket_size * static_cast<std::size_t>(b), *h);
  h->magic = area_magic;
}

namespace {

// Where the tables were last found: the same address may be another segment (a home left and
// another joined), so the area's place is looked at again whenever it could have moved.
struct KnownPlace {
  LockTables tables;
  const ShmControlBlock* segment = nullptr;
  int index = 0;
  std::uint64_t offset = 0;
};

KnownPlace& known_place() {
  static KnownPlace place;
  return place;
}

}  // namespace

LockTables* LockTables::known() {
  KnownPlace& p = known_place();
  const bool same = p.tables.base_ && p.segment == DBshmseg && DBshmseg && p.index < DBshmseg->area_count &&
                    DBshmseg->areas[static_cast<std::size_t>(p.index)].offset == p.offset;
  return same ? &p.tables : nullptr;
}

LockTables* LockTables::find() {
  const std::span<std::byte> area = system_area(lock_area_name);
  if (area.size() < sizeof(LockAreaHeader) ||
      reinterpret_cast<const LockAreaHeader*>(area.data())->magic != area_magic)
    return nullptr;
  KnownPlace& p = known_place();
  p.tables.base_ = area.data();
  p.tables.header_ = reinterpret_cast<LockAreaHeader*>(area.data());
  p.segment = DBshmseg;
  p.offset = static_cast<std::uint64_t>(area.data() - reinterpret_cast<std::byte*>(DBshmseg));
  for (p.index = 0; p.index < DBshmseg->area_count; ++p.index) {
    if (DBshmseg->areas[static_cast<std::size_t>(p.index)].offset == p.offset) break;
  }
  return &p.tables;
}

bool LockTables::available() { return known() || find(); }

LockTables& LockTables::get() {
  if (LockTables* tables = known()) return *tables;
  if (LockTables* tables = find()) return *tables;
  fatal(msg::lock_tables_missing);
}

int LockTables::file_semaphore(int bucket) const { return semaphore_numbers().file(bucket); }

int LockTables::group_semaphore(int bucket) const { return semaphore_numbers().user(bucket); }

LockOwner own_lock_owner() {
  // Asked by every lock call: the process id and start time are read once for each process,
  // not once a call. The signature may change (a log-on), so it is read each time.
  static std::uint64_t generation = ~std::uint64_t{0};
  static int pid = 0;
  static std::uint64_t start = 0;
  if (generation != os::fork_generation()) {
    pid = os::process_id();
    start = os::own_start_time();
    generation = os::fork_generation();
  }
  return LockOwner{NET_signature, pid, start};
}

bool owner_alive(const LockOwner& owner) {
  if (owner.pid <= 0) return true;  // not a process of this host: a lock held for a remote user
  // Without a start time (the process could not read its own) only the id can be tested.
  if (owner.start == 0) return os::process_alive(owner.pid);
  return os::process_running(owner.pid, owner.start);
}

// The lock history.

namespace {

struct History {
  std::vector<LockHistoryRecord> ring;  // oldest first
  std::uint64_t generation = ~std::uint64_t{0};
};

History& history() {
  static History h;
  if (h.generation != os::fork_generation()) {
    h.ring.clear();
    h.generation = os::fork_generation();
  }
  return h;
}

}  // namespace

void record_lock_history(const LockTables& t, const LockHistoryRecord& record) {
  if (t.header().history_on.load(std::memory_order_relaxed) == 0) return;
  std::vector<LockHistoryRecord>& ring = history().ring;
  if (ring.size() == lock_history_length) ring.erase(ring.begin());
  ring.push_back(record);
}

std::span<const LockHistoryRecord> lock_history() { return history().ring; }

void copy_lock_history(std::span<std::byte> reply) {
  static_assert(sizeof(LockHistoryRecord) == 32,
                "a history record keeps the 32 bytes that other processes read");
  const std::vector<LockHistoryRecord>& ring = history().ring;
  const std::size_t n = ring.size();
  const auto newest = [&](std::size_t i) { return i < n ? ring[n - 1 - i] : LockHistoryRecord{}; };
  if (!reply.empty()) std::memset(reply.data(), 0, reply.size());
  const std::size_t fits =
      std::min<std::size_t>(lock_history_length, reply.size() / sizeof(LockHistoryRecord));
  for (std::size_t i = 0; i < fits; ++i) {
    const LockHistoryRecord record = newest(i);
    std::memcpy(reply.data() + i * sizeof record, &record, sizeof record);
  }
  if (!LockTables::available()) return;
  LockAreaHeader& h = LockTables::get().header();
  for (std::size_t i = 0; i < lock_history_length; ++i) h.copied_history[i] = newest(i);
}

}  // namespace kestrune
