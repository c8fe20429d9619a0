// The split of a dynamic file's group: the group the split pointer names keeps the items that
// still hash to it, the others go to a new group at the end of the file.

#include <cstdio>
#include <string>

#include "base/messages/error_log.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/groups/block.h"
#include "file/groups/structural_change.h"
#include "file/hash.h"
#include "file/open/dynamic_table.h"
#include "fileorg/dynamic/resize_common.h"
#include "fileorg/resize.h"
#include "lock/records/move.h"
#include "os/clock.h"

namespace kestrune {
namespace {

/// The report of an item whose key hashes to neither group of the split.
void report_stray(const FDESC& file, const std::string& key, std::int64_t to, std::int64_t old_group,
                  std::int64_t new_group, std::uint64_t hash, FDESC& shared) {
  std::fputs("Incorrect group hash in DBsplit30!!\n", stderr);
  dbtrace_printf("Incorrect group hash in DBsplit30 for file %s!!\n", file.path());
  std::fprintf(stderr, "nkey=%d, orggrp=%d, orgnewgrp=%d\n", static_cast<int>(to),
               static_cast<int>(old_group), static_cast<int>(new_group));
  std::fprintf(stderr, "key=%s\n", key.c_str());
  std::fprintf(stderr, "hashdata=%d\n", static_cast<int>(hash));
  std::fprintf(stderr, "infohtype32=%d, infosplit32=%d, infomerge32=%d\n",
               static_cast<int>(control_value(shared, ControlValue::hash_type)),
               static_cast<int>(control_value(shared, ControlValue::split_load)),
               static_cast<int>(control_value(shared, ControlValue::merge_load)));
  std::fprintf(stderr, "infocurmod=%lld, infofilesp=%lld, infolargerec=%lld\n",
               static_cast<long long>(control_value(shared, ControlValue::current_modulus)),
               static_cast<long long>(control_value(shared, ControlValue::file_space)),
               static_cast<long long>(control_value(shared, ControlValue::large_record)));
  std::fprintf(stderr, "infonsplit=%lld, infobasemod=%lld\n",
               static_cast<long long>(control_value(shared, ControlValue::next_split)),
               static_cast<long long>(control_value(shared, ControlValue::base_modulus)));
  std::fputs("\n\nContact Customer Support Immediately!!!\n\n", stderr);
}

/// The shape after one more split: the pointer moves on, and past the base modulus the base
/// doubles and the pointer starts again.
Shape shape_after_split(const Shape& before) {
  Shape after = before;
  after.modulus = before.modulus + 1;
  after.next_split = before.next_split + 1;
  if (after.next_split > before.base_modulus) {
    after.base_modulus = 2 * before.base_modulus;
    after.next_split = 1;
  }
  return after;
}

/// The two groups of one split: the old group's items, each to the group it hashes to under the
/// new shape.
struct SplitGroups {
  std::int64_t old_group, new_group;
  OutputChain& kept;
  OutputChain& moved;
  std::int64_t old_bytes = 0;  // of the items as the old chain held them
};

/// Copies each item of the old chain to its group, giving back each block of the chain (but
/// the first) once the walk has left it. False when an output chain cannot take an item.
bool distribute_items(FDESC& file, ResizeBlocks& pool, const ReadChain& chain, const Shape& before,
                      const Shape& after, SplitGroups& groups) {
  int kept_count = 0, moved_count = 0;
  std::size_t walked = 0;  // blocks of the old chain the walk has left behind
  const HashFunction hash = phash(before.hash_type);
  for (const LiveItem& item : chain.items) {
    for (; walked < item.block; ++walked)
      if (walked > 0) pool.t30_block_release(chain.blocks[walked].address);
    groups.old_bytes += item.size;
    const std::uint64_t h = hash(item.key);
    const std::int64_t to = group_of_hash(file, after, h);
    const ItemCopy copy = moving_copy(file, chain, item, true);
    if (to != groups.old_group && to != groups.new_group)
      report_stray(file, item.key, to, groups.old_group, groups.new_group, h, file);
    const bool keep = to == groups.old_group;
    OutputChain& out = keep ? groups.kept : groups.moved;
    (keep ? kept_count : moved_count) += 1;
    if (!out.append(copy)) {
      dbtrace_printf("DBsplit30 operation aborted on group %s of file %n.\n",
                     std::to_string(before.next_split), file.path());
      return false;
    }
  }
  for (; walked < chain.blocks.size(); ++walked)
    if (walked > 0) pool.t30_block_release(chain.blocks[walked].address);
  resize_trace("D   DBsplit30, infobasemod=%i, infonsplit=%i\n", static_cast<int>(after.base_modulus),
               static_cast<int>(after.next_split));
  resize_trace("E   DBsplit30: OldOld=%i, Old=%i, New=%i", static_cast<int>(chain.items.size()), kept_count,
               moved_count);
  return true;
}

/// The warm-start record of a split: the control values as found, the old chain's blocks, and
/// the blocks taken from the free chain when there were more than the record's head holds.
WarmRecord split_record(FDESC& file, ResizeBlocks& pool, const std::vector<std::byte>& control_found,
                        const ReadChain& chain) {
  std::vector<std::byte> bytes = warm_start_head(file, 12, pool, control_found, 104);
  put32(bytes, 4, static_cast<std::uint32_t>(pool.taken().size()));
  put32(bytes, 100, static_cast<std::uint32_t>(chain.blocks.size()));
  for (const ChainBlock& block : chain.blocks)
    bytes.insert(bytes.end(), block.original->begin(), block.original->end());
  if (pool.taken().size() > 2)
    for (const std::int64_t taken : pool.taken()) {
      bytes.resize(bytes.size() + 8);
      put64(bytes, bytes.size() - 8, static_cast<std::uint64_t>(taken));
    }
  if (!file.wide()) bytes.resize(bytes.size() + 16);
  WarmRecord record(bytes.size(), 12);
  record.put(0, bytes);
  return record;
}

/// Writes the split: the new end of OVER.30 first; then the new shape, the record locks that
/// follow their records, the free chain, the old group's chain and the new group's. On a
/// failed write the shape and the locks go back as they were. The moved locks stay filed under
/// the old group too until the writes are done, so that calling the move off takes no slot.
bool write_split(FDESC& file, ResizeBlocks& pool, const ResizeBlocks::Originals& originals,
                 StructuralChange& change, const SplitGroups& groups, const Shape& before,
                 const Shape& after) {
  // A split that cannot be written (a full disk) is put back and leaves the file as it was,
  // after the write that called for it has succeeded: the user hears of no failure, the error
  // log says why the file did not grow.
  const QuietWarnings quiet;
  if (!pool.t30_extend()) return false;
  BlockWrites writes;
  if (pool.changed()) pool.t30_free_chain_write(writes, originals);
  const std::size_t old_at = writes.size();
  OutputChain* const outputs[] = {&groups.kept, &groups.moved};
  plan_writes(writes, outputs);
  const std::size_t new_at = old_at + groups.kept.blocks().size();

  store_shape(file, after);
  resize_trace("C   DBsplit30, infobasemod=%i, infonsplit=%i\n", static_cast<int>(after.base_modulus),
               static_cast<int>(after.next_split));
  const auto old_group = static_cast<std::uint64_t>(groups.old_group);
  const auto new_group = static_cast<std::uint64_t>(groups.new_group);
  RecordLockMove locks(file.lock, old_group, new_group);
  if (locks.begin(route_by(file, after)) != lock_status::granted) {
    store_shape(file, before);
    return false;
  }
  const BlockWrites::End end = writes.write(file, [&](std::size_t next) {
    return (next == old_at && change.crash_point(81)) || (next == new_at && change.crash_point(82)) ||
           (next == writes.size() && change.crash_point(83));
  });
  // A crash point leaves the file as a crash there would.
  if (end == BlockWrites::End::stopped) {
    locks.keep();
    return false;
  }
  if (end == BlockWrites::End::failed) {
    // The old group's chain is the first output, the new group's the second.
    const std::size_t failed = writes.failed_at();
    dbtrace_printf("WRITE ERROR %i at address %i of file %s\n", failed >= new_at ? 2 : 1,
                   static_cast<int>(failed >= old_at ? writes.address(failed) : groups.old_group),
                   file.path());
    store_shape(file, before);
    locks.undo();
    dbtrace_printf("DBsplit30 operation aborted on group %s of file %n.\n", std::to_string(before.next_split),
                   file.path());
    return false;
  }
  locks.keep();
  return true;
}

}  // namespace

int DBsplit30(FDESC& file) {
  if (!file.t30 || !file.over_handle) return 1;
  ResizeBlocks pool(file);
  pool.t30_blocks_reset();
  resize_trace("B   DBsplit30, time=%i, infobasemod=%i, infonsplit=%i\n",
               static_cast<int>(os::clock_seconds()),
               static_cast<int>(control_value(file, ControlValue::base_modulus)),
               static_cast<int>(control_value(file, ControlValue::next_split)));
  if (!both_open(file)) return 1;
  // The pointer is put right before any address is taken from it.
  const std::optional<Shape> found = current_shape(file, "split");
  if (!found) return 1;
  const Shape before = *found;
  const Shape after = shape_after_split(before);
  const std::vector<std::byte> control_found(control_of(file).begin(), control_of(file).end());

  const std::int64_t old_group = group_address(file, before.next_split - 1);
  const std::int64_t new_group = old_group + before.base_modulus * file.group_size;
  ResizeLatches latches(file);
  if (!latches.take(old_group)) return -3;
  if (!latches.take(new_group)) return -3;

  const std::optional<ReadChain> chain = read_chain(file, old_group);
  if (!chain) return 1;
  const ResizeBlocks::Originals originals = originals_of(*chain, pool);
  OutputChain kept(file, pool, originals), moved(file, pool, originals);
  kept.start_empty(old_group, chain->blocks.front().original);
  moved.start_empty(new_group, std::nullopt);
  SplitGroups groups{old_group, new_group, kept, moved};
  if (!distribute_items(file, pool, *chain, before, after, groups)) return 1;

  // The warm-start record, when the log covers the file or a crash point is set.
  StructuralChange change(file);
  const bool recorded = change.wants_record();
  // The free chain is looked at only when blocks are taken or given back.
  if ((recorded || pool.changed()) && !pool.read_head()) return 1;
  if (recorded && !change.begin(split_record(file, pool, control_found, *chain), {})) return 1;
  if (!write_split(file, pool, originals, change, groups, before, after)) return 1;

  // Stamp.
  add_file_space(control_of(file), file.layout, kept.live_bytes() + moved.live_bytes() - groups.old_bytes);
  DBupdinfo30(file);
  change.finish();
  count_resize(true);
  return 0;
}

}  // namespace kestrune
