#include "file/groups/space.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/file_latches.h"
#include "file/groups/block.h"
#include "file/groups/structural_change.h"
#include "file/header_io.h"
#include "lock/latch.h"
#include "os/file.h"

namespace kestrune {

namespace {

/// A free-chain change kept until the caller's finishing call: the header latch taken for it,
/// and the structural change that its warm-start record describes, which is stamped once the
/// caller's own blocks are written too.
struct PendingFinish {
  FDESC* file = nullptr;
  bool release_latch = false;
  std::unique_ptr<StructuralChange> change;
};

PendingFinish pending_allocation;
PendingFinish pending_release;

/// Gives the header latch back when the scope ends, whether the stamp went well or was fatal.
class LatchRelease {
 public:
  LatchRelease(FDESC& file, bool held) : file_(file), held_(held) {}
  ~LatchRelease() {
    if (held_) DBwsemv(file_, 0);
  }
  LatchRelease(const LatchRelease&) = delete;
  LatchRelease& operator=(const LatchRelease&) = delete;

 private:
  FDESC& file_;
  bool held_;
};

int finish(PendingFinish& pending, FDESC& file) {
  if (pending.file == nullptr) return 0;
  if (pending.file != &file) return -1;
  // Taken out first: a stamp that is fatal leaves nothing pending.
  const std::unique_ptr<StructuralChange> change = std::move(pending.change);
  const LatchRelease release(file, pending.release_latch);
  pending.file = nullptr;
  pending.release_latch = false;
  if (change) change->finish();
  return 0;
}

void finish_any(PendingFinish& pending) {
  if (pending.file) finish(pending, *pending.file);
}

void schedule(PendingFinish& pending, FDESC& file, bool release_latch) {
  if (pending.file && pending.file != &file) finish_any(pending);
  pending.file = &file;
  pending.release_latch = pending.release_latch || release_latch;
}

/// The warm-start codes of the overflow routines.
namespace overflow_code {
constexpr int release = 8, allocation = 9, allocation_after = 10;
}

/// Builds and logs the warm-start record of an overflow change and keeps the change pending.
/// Only a record's own chain is described (the repair deletes the record by its id): the chains
/// of callers without a record id are left to a crash as they are. False refuses the change
/// before anything is written.
bool begin_overflow_change(PendingFinish& pending, FDESC& file, int code, STR key, std::int64_t head,
                           const std::vector<std::int64_t>& listed, std::size_t size) {
  if (key.empty()) return true;
  auto change = std::make_unique<StructuralChange>(file);
  if (!change->wants_record()) return true;
  WarmRecord record(std::max(size, 24 + 8 * listed.size()), code);
  record.set64(8, head);
  record.set32(16, file.type == DBTYPE::DYNAMIC ? 1 : 0);
  record.set32(20, static_cast<std::int32_t>(listed.size()));
  for (std::size_t n = 0; n < listed.size(); ++n) record.set64(24 + 8 * n, listed[n]);
  if (!change->begin(record, code == overflow_code::allocation_after ? STR{} : key)) return false;
  pending.change = std::move(change);
  return true;
}

/// True when the pending change stops at crash point `n`, as if its process had died there.
bool stops_at(PendingFinish& pending, int n) { return pending.change && pending.change->crash_point(n); }

FileHandle& chain_handle(FDESC& file) {
  return file.type == DBTYPE::DYNAMIC && file.over_handle ? *file.over_handle : file.handle;
}

/// Takes the header WRITE latch for a free-chain change unless the process holds it. Returns
/// false when it is refused; `taken` tells whether this call took it.
bool latch_header(FDESC& file, STR key, bool& taken) {
  taken = false;
  if (T30zero_is_locked) return true;
  if (DBwsemp(file, 0, key, false) != lock_status::granted) return false;
  if (watchlock != 0 && watchlock != own_lock_signature()) return false;
  taken = true;
  return true;
}

/// The first item header of the block at `address` in `handle`.
std::optional<ItemHeader> read_first_item(FDESC& file, FileHandle& handle, std::int64_t address) {
  if (!usable(handle)) return std::nullopt;
  std::vector<std::byte> bytes(static_cast<std::size_t>(ItemLayout(file.layout).header_size()));
  const os::Result got =
      os::read_at(handle.fd(), {reinterpret_cast<char*>(bytes.data()), bytes.size()}, address);
  if (!got.ok() || got.value != static_cast<std::int64_t>(bytes.size())) {
    warning(msg::block_read_failed, address, handle.path(),
            got.ok() ? std::string("the file ends inside the block") : os::error_text(got.error));
    return std::nullopt;
  }
  return ItemLayout(file.layout).read(bytes, 0);
}

bool write_first_item(FDESC& file, FileHandle& handle, std::int64_t address, const ItemHeader& header) {
  if (!usable(handle)) return false;
  const ItemLayout items(file.layout);
  std::vector<std::byte> bytes(items.header_size());
  items.write(bytes, 0, header);
  const os::Result put =
      os::write_at(handle.fd(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, address);
  note_file_written(file);
  if (put.ok() && put.value == static_cast<std::int64_t>(bytes.size())) return true;
  warning(msg::block_write_failed, address, handle.path(),
          put.ok() ? std::string("the write was cut short") : os::error_text(put.error));
  return false;
}

std::int64_t file_end(FileHandle& handle) {
  if (!usable(handle)) return -1;
  os::FileInfo info;
  return os::file_info(handle.fd(), info).ok() ? info.size : -1;
}

/// How many buffers a chain may hold at most: one per block of the file, and a few more.
std::int64_t chain_limit(FDESC& file, FileHandle& handle) { return file_end(handle) / file.group_size + 2; }

}  // namespace

std::optional<std::int64_t> read_free_head(FDESC& file) {
  return read_header_field(file, chain_handle(file), header_field::free_head);
}

std::int64_t DBgetover(FDESC& file, int count, STR key, std::int64_t block) {
  const std::vector<std::int64_t> chain = take_overflow_buffers(file, count, key, block);
  return chain.empty() ? 0 : chain.front();
}

namespace {

// Up to `count` buffers from the head of the free chain, in chain order; `next` becomes the link
// after the last one taken. Nothing, after a warning, when a buffer of the chain is in use or the
// chain runs longer than the file could hold.
std::optional<std::vector<std::int64_t>> free_buffers(FDESC& file, FileHandle& handle, std::int64_t head,
                                                      int count, std::int64_t& next) {
  std::vector<std::int64_t> buffers;
  std::int64_t link = head;
  const std::int64_t limit = chain_limit(file, handle);
  while (static_cast<int>(buffers.size()) < count && link != 0) {
    const std::optional<ItemHeader> first = read_first_item(file, handle, link);
    if (!first) return std::nullopt;
    if (file.revision >= 266 && !first->flag(item_flag::free)) {
      warning(msg::din_free_block_in_use, handle.path(), link);
      return std::nullopt;
    }
    if (static_cast<std::int64_t>(buffers.size()) > limit) {
      warning(msg::din_free_block_in_use, handle.path(), link);
      return std::nullopt;
    }
    buffers.push_back(link);
    link = first->forward;
  }
  next = link;
  return buffers;
}

// Writes `missing` new free buffers beyond `end`, the last one made first, each linked to the one
// before and the first to `chain`. A failed write truncates the file back to `end`.
bool write_new_buffers(FDESC& file, FileHandle& handle, std::int64_t end, int missing, std::int64_t chain) {
  std::vector<std::byte> bytes(static_cast<std::size_t>(file.group_size));
  const ItemLayout items(file.layout);
  for (int i = 0; i < missing; ++i) {
    const std::int64_t at = end + static_cast<std::int64_t>(i) * file.group_size;
    items.write(bytes, 0, {chain, file.group_size, *with_flag(0, item_flag::free, 1)});
    const os::Result put =
        os::write_at(handle.fd(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, at);
    note_file_written(file);
    if (!put.ok()) {
      warning(msg::block_write_failed, at, handle.path(), os::error_text(put.error));
      (void)os::truncate_file(handle.fd(), end);
      note_truncation();
      return false;
    }
    chain = at;
    if (i == 0 && stops_at(pending_allocation, 22)) return false;
  }
  return !stops_at(pending_allocation, 23);
}

// The buffers taken leave the free chain: its head moves past them, then the last of them is cut
// from the rest.
bool unlink_taken(FDESC& file, FileHandle& handle, const std::vector<std::int64_t>& taken, int missing,
                  std::int64_t new_head) {
  if (!taken.empty() || missing == 0) {
    if (!write_header_field(file, handle, header_field::free_head, new_head)) {
      warning(msg::block_write_failed, 0, handle.path(),
              std::string("the free chain head cannot be written"));
      return false;
    }
    if (stops_at(pending_allocation, 24)) return false;
  }
  if (taken.empty()) return true;
  const std::int64_t last = taken.back();
  const std::optional<ItemHeader> first = read_first_item(file, handle, last);
  if (!first) return false;
  ItemHeader cut = *first;
  cut.forward = 0;
  if (!write_first_item(file, handle, last, cut)) return false;
  return !stops_at(pending_allocation, 25);
}

}  // namespace

std::vector<std::int64_t> take_overflow_buffers(FDESC& file, int count, STR key, std::int64_t block) {
  finish_any(pending_allocation);
  FileHandle& handle = chain_handle(file);
  bool taken = false;
  if (!latch_header(file, key, taken)) return {};
  std::vector<std::int64_t> result;
  const auto done = [&](bool ok) {
    if (taken || pending_allocation.change) schedule(pending_allocation, file, taken);
    if (!ok) result.clear();
    return result;
  };

  const std::optional<std::int64_t> head = read_free_head(file);
  if (!head) return done(false);
  std::int64_t new_head = 0;
  const std::optional<std::vector<std::int64_t>> taken_buffers =
      free_buffers(file, handle, *head, count, new_head);
  if (!taken_buffers) return done(false);
  const int missing = count - static_cast<int>(taken_buffers->size());
  const std::int64_t end = missing > 0 ? file_end(handle) : 0;
  if (end < 0) return done(false);
  // A 32-bit file stays below 2 GB: its last block may not end there.
  if (missing > 0 && !file.wide() &&
      end + static_cast<std::int64_t>(missing) * file.group_size >= 0x80000000LL) {
    warning(msg::file_size_limit, handle.path());
    return done(false);
  }
  // The chain handed out: the new buffers (the last one made first), then the taken ones.
  std::vector<std::int64_t> chain_order;
  for (int i = missing - 1; i >= 0; --i)
    chain_order.push_back(end + static_cast<std::int64_t>(i) * file.group_size);
  chain_order.insert(chain_order.end(), taken_buffers->begin(), taken_buffers->end());
  const bool after_block = block != 0;
  const std::vector<std::int64_t> listed =
      after_block ? std::vector<std::int64_t>{block, chain_order.empty() ? 0 : chain_order.front()}
                  : chain_order;
  if (!begin_overflow_change(pending_allocation, file,
                             after_block ? overflow_code::allocation_after : overflow_code::allocation, key,
                             new_head, listed, 32 + 8 * static_cast<std::size_t>(count)))
    return done(false);
  if (stops_at(pending_allocation, 21)) return done(false);

  // New buffers go beyond the end first, where nothing refers to them; then the taken ones leave
  // the free chain; only then is the last taken one cut from the rest of the chain.
  const std::int64_t chain = taken_buffers->empty() ? 0 : taken_buffers->front();
  if (missing > 0 && !write_new_buffers(file, handle, end, missing, chain)) return done(false);
  if (!unlink_taken(file, handle, *taken_buffers, missing, new_head)) return done(false);
  result = chain_order;
  return done(true);
}

bool overflow_crash_point(int n) { return stops_at(pending_allocation, n); }

int DBrelover(FDESC& file, std::int64_t first, STR key) {
  finish_any(pending_release);
  if (first == 0) return 0;
  FileHandle& handle = chain_handle(file);
  // The chain is read whole before anything changes, so that the warm-start record can list it.
  std::vector<std::int64_t> chain;
  const std::int64_t limit = chain_limit(file, handle);
  for (std::int64_t at = first; at != 0;) {
    if (static_cast<std::int64_t>(chain.size()) > limit || at < file.first_group ||
        (at - file.first_group) % file.group_size != 0) {
      warning(msg::back_link_broken, handle.path());
      return -1;
    }
    const std::optional<ItemHeader> header = read_first_item(file, handle, at);
    if (!header) return -1;
    chain.push_back(at);
    at = header->forward;
  }
  bool taken = false;
  if (!latch_header(file, key, taken)) return -1;
  const auto finished = [&](int result) {
    if (taken || pending_release.change) schedule(pending_release, file, taken);
    return result;
  };
  const std::optional<std::int64_t> head = read_free_head(file);
  if (!head) return finished(-1);
  if (!begin_overflow_change(pending_release, file, overflow_code::release, key, *head, chain, 0))
    return finished(-1);
  for (const std::int64_t at : chain) {
    std::optional<ItemHeader> header = read_first_item(file, handle, at);
    if (!header) return finished(-1);
    header->flags = *with_flag(header->flags, item_flag::free, 1);
    if (!write_first_item(file, handle, at, *header)) return finished(-1);
  }
  if (stops_at(pending_release, 61)) return finished(-1);
  std::optional<ItemHeader> tail = read_first_item(file, handle, chain.back());
  if (!tail) return finished(-1);
  tail->forward = *head;
  if (!write_first_item(file, handle, chain.back(), *tail)) return finished(-1);
  if (stops_at(pending_release, 62)) return finished(-1);
  if (!write_header_field(file, handle, header_field::free_head, first)) return finished(-1);
  return finished(0);
}

int Post_DBgetover(FDESC& file) { return finish(pending_allocation, file); }
int Post_DBrelover(FDESC& file) { return finish(pending_release, file); }

bool DBalloc(GroupWalk& walk, std::int64_t need) {
  FDESC& file = walk.file();
  const ItemLayout& items = walk.items();
  const std::int64_t h = static_cast<std::int64_t>(items.header_size());
  const std::int64_t wanted = need + h;
  const bool dynamic = file.type == DBTYPE::DYNAMIC;

  std::optional<FreeSpot> candidate;
  const bool best_noted = walk.best_item.address != 0;
  if (best_noted) {
    candidate = walk.best_item;
  } else {
    // A compaction or a new buffer changes more of the group than the walk's map follows.
    walk.forget_map();
    if (!walk.search_on(need, candidate)) return false;
  }

  if (!candidate) {
    // A new buffer at the end of the chain; the walk stands on the chain's last item.
    const std::int64_t last_block = walk.block_address();
    const bool last_in_data = dynamic && !walk.in_over();
    const std::int64_t added = DBgetover(file, 1, {}, last_block);
    if (added == 0) {
      Post_DBgetover(file);
      return false;
    }
    ItemHeader last = walk.item();
    last.forward = added;
    items.write(walk.block(), walk.item_offset(), last);
    walk.touch();
    std::span<std::byte> fresh = walk.add_fresh_block(added, dynamic);
    std::uint32_t flags = *with_flag(0, item_flag::free, 1);
    if (last_in_data) flags = *with_flag(flags, item_flag::back_in_data, 1);
    items.write(fresh, 0, {0, file.group_size ^ last_block, flags});
    Post_DBgetover(file);
    candidate = FreeSpot{added, file.group_size, last_block, dynamic};
  }

  if (!walk.load_block(block_of(file, candidate->address), candidate->in_over)) return false;
  walk.set_item(candidate->address, candidate->back);
  ItemHeader spot = walk.item();
  const std::int64_t a = candidate->address;
  const std::int64_t size = candidate->size;
  const bool back_in_data = spot.flag(item_flag::back_in_data);
  if (best_noted) walk.took_best_item(wanted, size - h >= wanted);
  if (size - h < wanted) {
    spot.flags = *with_flag(0, item_flag::forward_to_over, spot.flag(item_flag::forward_to_over));
  } else {
    const std::int64_t rest_at = a + wanted;
    std::uint32_t rest_flags = *with_flag(0, item_flag::free, 1);
    rest_flags = *with_flag(rest_flags, item_flag::forward_to_over, spot.flag(item_flag::forward_to_over));
    const ItemHeader rest{spot.forward, (size - wanted) ^ a, rest_flags};
    const std::int64_t end = walk.block_address() + file.group_size;
    if (!spot.flag(item_flag::forward_to_over) && spot.forward > a && spot.forward < end) {
      const std::size_t next_at = static_cast<std::size_t>(spot.forward - walk.block_address());
      ItemHeader next = items.read(walk.block(), next_at);
      next.size_xor_back = next.size_xor_back ^ a ^ rest_at;
      items.write(walk.block(), next_at, next);
    }
    items.write(walk.block(), static_cast<std::size_t>(rest_at - walk.block_address()), rest);
    spot = {rest_at, wanted ^ candidate->back, 0};
  }
  spot.flags = *with_flag(spot.flags, item_flag::back_in_data, back_in_data);
  items.write(walk.block(), walk.item_offset(), spot);
  walk.touch();
  walk.best_item = {0, file.group_size, 0, false};
  return true;
}

FreedItem DBdelitem(GroupWalk& walk, std::int64_t need) {
  walk.forget_map();
  const ItemLayout& items = walk.items();
  const std::int64_t h = static_cast<std::int64_t>(items.header_size());
  const std::int64_t base = walk.block_address();
  const std::int64_t end = base + walk.file().group_size;
  std::span<std::byte> bytes = walk.block();
  std::int64_t a = walk.item_address();
  std::int64_t back = walk.blink;
  ItemHeader header = walk.item();
  std::int64_t size = header.size_xor_back ^ back;
  FreedItem freed{size,
                  header.flag(item_flag::overflow) ? items.overflow_address(bytes, walk.item_offset()) : 0};

  std::uint32_t flags = *with_flag(0, item_flag::free, 1);
  flags = *with_flag(flags, item_flag::back_in_data, header.flag(item_flag::back_in_data));
  flags = *with_flag(flags, item_flag::forward_to_over, header.flag(item_flag::forward_to_over));
  header.flags = flags;

  const auto at = [&](std::int64_t address) { return static_cast<std::size_t>(address - base); };
  const auto inside = [&](std::int64_t address, std::int64_t after) {
    return address > after && address < end;
  };
  // Absorb a free item after this one.
  if (!header.flag(item_flag::forward_to_over) && inside(header.forward, a)) {
    const ItemHeader next = items.read(bytes, at(header.forward));
    if (next.flag(item_flag::free)) {
      const std::int64_t next_at = header.forward;
      const std::int64_t next_size = next.size_xor_back ^ a;
      size += next_size;
      header.forward = next.forward;
      header.flags =
          *with_flag(header.flags, item_flag::forward_to_over, next.flag(item_flag::forward_to_over));
      if (!next.flag(item_flag::forward_to_over) && inside(next.forward, next_at)) {
        ItemHeader after = items.read(bytes, at(next.forward));
        after.size_xor_back ^= next_at ^ a;
        items.write(bytes, at(next.forward), after);
      }
    }
  }
  header.size_xor_back = size ^ back;
  // Let a free item before this one absorb it.
  if (!header.flag(item_flag::back_in_data) && back >= base && back < a) {
    ItemHeader prev = items.read(bytes, at(back));
    if (prev.flag(item_flag::free)) {
      const std::int64_t prev_size = a - back;
      const std::int64_t prev_back = prev.size_xor_back ^ prev_size;
      prev.forward = header.forward;
      prev.flags =
          *with_flag(prev.flags, item_flag::forward_to_over, header.flag(item_flag::forward_to_over));
      if (!header.flag(item_flag::forward_to_over) && inside(header.forward, a)) {
        ItemHeader after = items.read(bytes, at(header.forward));
        after.size_xor_back ^= a ^ back;
        items.write(bytes, at(header.forward), after);
      }
      size += prev_size;
      prev.size_xor_back = size ^ prev_back;
      header = prev;
      a = back;
      back = prev_back;
    }
  }
  items.write(bytes, at(a), header);
  walk.set_item(a, back);
  walk.touch();
  walk.block_free += freed.size;
  walk.cisiz = size;
  if (need != 0 && size >= need + h) walk.best_item = {a, size, back, walk.in_over()};
  return freed;
}

}  // namespace kestrune
