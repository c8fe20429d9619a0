// The merge of a dynamic file's last group into its buddy, the group whose split made it.

#include <string>

#include "base/messages/error_log.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/groups/block.h"
#include "file/groups/structural_change.h"
#include "file/open/dynamic_table.h"
#include "fileorg/dynamic/resize_common.h"
#include "fileorg/resize.h"
#include "lock/records/move.h"
#include "os/clock.h"
#include "os/file.h"

namespace kestrune {
namespace {

/// DATA.30 keeps at most two spare blocks beyond the modulus: with more it is cut to one.
void trim_data_part(FDESC& file, std::int64_t modulus) {
  os::FileInfo info;
  if (!usable(file.handle) || !os::file_info(file.handle.fd(), info).ok()) return;
  const std::int64_t spare = (info.size - file.first_group) / file.group_size - modulus;
  // A file whose layout cannot be cut keeps its spare blocks.
  if (spare > 2) (void)zeftrunc(file, info.size - (spare - 1) * file.group_size);
}

/// The shape after one merge: the pointer moves back, and below 1 the base halves and the
/// pointer goes to its end.
Shape shape_after_merge(const Shape& before) {
  Shape after = before;
  after.modulus = before.modulus - 1;
  after.next_split = before.next_split - 1;
  if (after.next_split < 1) {
    after.base_modulus = before.base_modulus / 2;
    after.next_split = before.base_modulus / 2;
  }
  return after;
}

/// Whether the shape is still the one found before the latches were had.
bool shape_unchanged(FDESC& file, const Shape& before) {
  return control_value(file, ControlValue::next_split) == before.next_split &&
         control_value(file, ControlValue::current_modulus) == before.modulus &&
         control_value(file, ControlValue::base_modulus) == before.base_modulus;
}

/// Appends the last group's items to the buddy's chain, and its delete mark to the buddy's
/// first item. The bytes moved, or nothing when the chain cannot take an item.
std::optional<std::int64_t> join_items(FDESC& file, const ReadChain& chain, OutputChain& joined) {
  std::int64_t moved_bytes = 0;
  for (const LiveItem& item : chain.items) {
    moved_bytes += item.size;
    if (!joined.append(moving_copy(file, chain, item, false))) return std::nullopt;
  }
  if (chain.delete_mark) {
    std::vector<std::byte>& primary = joined.blocks().front().bytes;
    const ItemLayout items(file.layout);
    ItemHeader head = items.read(primary, 0);
    head.flags = *with_flag(head.flags, item_flag::group_deleted, 1);
    items.write(primary, 0, head);
  }
  return moved_bytes;
}

/// The warm-start record of a merge: the control values as found, the chain lengths of both
/// groups and the last group's blocks. Nothing when the buddy's chain cannot be read.
std::optional<WarmRecord> merge_record(FDESC& file, ResizeBlocks& pool,
                                       const std::vector<std::byte>& control_found, const ReadChain& chain,
                                       std::int64_t buddy) {
  const std::optional<ReadChain> buddy_chain = read_chain(file, buddy);
  if (!buddy_chain) return std::nullopt;
  std::vector<std::byte> bytes = warm_start_head(file, 13, pool, control_found, 112);
  put32(bytes, 100, static_cast<std::uint32_t>(buddy_chain->blocks.size()));
  put32(bytes, 104, static_cast<std::uint32_t>(chain.blocks.size()));
  for (const ChainBlock& block : chain.blocks)
    bytes.insert(bytes.end(), block.original->begin(), block.original->end());
  if (!file.wide()) bytes.resize(bytes.size() + 16);
  WarmRecord record(bytes.size(), 13);
  record.put(0, bytes);
  return record;
}

/// Writes the merge: the new end of OVER.30, the new shape and the moved locks, the free chain,
/// then the buddy's chain. On a failed write the shape and the locks go back as they were: as
/// in a split, the moved locks stay under the last group too until the writes are done.
bool write_merge(FDESC& file, ResizeBlocks& pool, const ResizeBlocks::Originals& originals,
                 StructuralChange& change, OutputChain& joined, std::int64_t last, std::int64_t buddy,
                 const Shape& before, const Shape& after) {
  // As a split: a merge that cannot be written is put back, and no failure of the delete.
  const QuietWarnings quiet;
  if (!pool.t30_extend()) return false;
  BlockWrites writes;
  if (pool.changed()) pool.t30_free_chain_write(writes, originals);
  const std::size_t chain_at = writes.size();
  OutputChain* const outputs[] = {&joined};
  plan_writes(writes, outputs);
  store_shape(file, after);
  const auto from = static_cast<std::uint64_t>(last), to = static_cast<std::uint64_t>(buddy);
  RecordLockMove locks(file.lock, from, to);
  if (locks.begin(route_by(file, after)) != lock_status::granted) {
    store_shape(file, before);
    return false;
  }
  const BlockWrites::End end = writes.write(file, [&](std::size_t next) {
    return (next == 0 && change.crash_point(92)) || (next == chain_at && change.crash_point(91)) ||
           (next == writes.size() && change.crash_point(93));
  });
  if (end == BlockWrites::End::stopped) {
    locks.keep();
    return false;
  }
  if (end == BlockWrites::End::failed) {
    store_shape(file, before);
    locks.undo();
    dbtrace_printf("DBmerget30 operation aborted on group %s of file %n.\n",
                   std::to_string(before.next_split), file.path());
    return false;
  }
  locks.keep();
  return true;
}

}  // namespace

int DBmerget30(FDESC& file) {
  if (!file.t30 || !file.over_handle) return 1;
  ResizeBlocks pool(file);
  pool.t30_blocks_reset();
  resize_trace("B   DBmerget30, time=%i, infobasemod=%i, infonsplit=%i\n",
               static_cast<int>(os::clock_seconds()),
               static_cast<int>(control_value(file, ControlValue::base_modulus)),
               static_cast<int>(control_value(file, ControlValue::next_split)));
  if (file.modulus >= control_value(file, ControlValue::current_modulus) ||
      control_value(file, ControlValue::scan_count) != 0)
    return 0;
  if (!both_open(file)) return 1;
  const std::optional<Shape> found = current_shape(file, "merge");
  if (!found) return 1;
  const Shape before = *found;
  const std::vector<std::byte> control_found(control_of(file).begin(), control_of(file).end());

  const std::int64_t last = group_address(file, before.modulus - 1);
  const std::int64_t buddy =
      last - (before.next_split >= 2 ? before.base_modulus : before.base_modulus / 2) * file.group_size;
  ResizeLatches latches(file);
  if (!latches.take(last)) return -3;
  if (!latches.take(buddy)) return -3;
  if (!shape_unchanged(file, before)) return -3;
  const Shape after = shape_after_merge(before);
  resize_trace("E   DBmerget30, infobasemod=%i, infonsplit=%i\n", static_cast<int>(after.base_modulus),
               static_cast<int>(after.next_split));

  const std::optional<ReadChain> chain = read_chain(file, last);
  if (!chain) return 1;
  // The last group's overflow blocks are free for the buddy's chain as soon as they are read.
  for (std::size_t i = 1; i < chain->blocks.size(); ++i) pool.t30_block_release(chain->blocks[i].address);
  const ResizeBlocks::Originals originals = originals_of(*chain, pool);
  OutputChain joined(file, pool, originals);
  if (!joined.start_existing(buddy)) return 1;
  const std::optional<std::int64_t> moved_bytes = join_items(file, *chain, joined);
  if (!moved_bytes) return 1;

  // The warm-start record, when the log covers the file or a crash point is set.
  StructuralChange change(file);
  const bool recorded = change.wants_record();
  // The free chain is looked at only when blocks are taken or given back.
  if ((recorded || pool.changed()) && !pool.read_head()) return 1;
  if (recorded) {
    const std::optional<WarmRecord> record = merge_record(file, pool, control_found, *chain, buddy);
    if (!record || !change.begin(*record, {})) return 1;
  }
  if (!write_merge(file, pool, originals, change, joined, last, buddy, before, after)) return 1;

  // Stamp.
  add_file_space(control_of(file), file.layout, joined.live_bytes() - *moved_bytes);
  trim_data_part(file, after.modulus);
  if (change.crash_point(94)) return 1;
  DBupdinfo30(file);
  change.finish();
  count_resize(false);
  return 0;
}

}  // namespace kestrune
