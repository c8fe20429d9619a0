#include "file/groups/walk.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/groups/block.h"
#include "os/file.h"

namespace kestrune {

namespace {

// A keyed read makes a walk for every record: the list of its blocks is kept from one walk to the
// next of the thread, so that a walk allocates it only when walks nest or it has to grow.
template <class Blocks>
Blocks& spare_blocks() {
  thread_local Blocks spare;
  return spare;
}

}  // namespace

GroupWalk::GroupWalk(FDESC& file, bool latched) : file_(file), latched_(latched), items_(file.layout) {
  blocks_.swap(spare_blocks<decltype(blocks_)>());
}

GroupWalk::~GroupWalk() {
  for (FileHandle* handle : pinned_)
    if (handle) handle->unpin();
  blocks_.clear();
  auto& spare = spare_blocks<decltype(blocks_)>();
  if (spare.capacity() < blocks_.capacity()) spare.swap(blocks_);
}

bool GroupWalk::load_in_place(Block& block) {
  FileHandle& handle = block_handle(file_, block.in_over);
  // Pinned first, so that the pointers of blocks seen before stay good if this one maps again.
  FileHandle*& pinned = pinned_[&handle == &file_.handle ? 0 : 1];
  if (!pinned) {
    handle.pin();
    pinned = &handle;
  }
  block.in_place = DBmapblok(file_, block.address, block.in_over);
  if (!block.in_place) return false;
  // The walk follows item links through the block, one cache miss after another; fetching the
  // whole block at once lets the misses overlap.
  for (std::int64_t at = 0; at < file_.group_size; at += 64) __builtin_prefetch(block.in_place + at);
  return true;
}

std::span<std::byte> GroupWalk::changeable(Block& block) {
  const std::size_t size = static_cast<std::size_t>(file_.group_size);
  if (block.in_place) {
    block.bytes.reset(new std::byte[size]);
    std::memcpy(block.bytes.get(), block.in_place, size);
    block.in_place = nullptr;
  }
  if (!block.fresh && !block.original) {
    block.original.reset(new std::byte[size]);
    std::memcpy(block.original.get(), block.bytes.get(), size);
  }
  return {block.bytes.get(), size};
}

std::optional<std::size_t> GroupWalk::find_block(std::int64_t address, bool in_over) const {
  for (std::size_t i = 0; i < blocks_.size(); ++i)
    if (blocks_[i].address == address && blocks_[i].in_over == in_over) return i;
  return std::nullopt;
}

bool GroupWalk::load_block(std::int64_t address, bool in_over) {
  if (const auto held = find_block(address, in_over)) {
    current_ = *held;
    file_.cur_block = address;
    return true;
  }
  Block block;
  block.address = address;
  block.in_over = in_over;
  if (!latched_ || !load_in_place(block)) {
    block.bytes.reset(new std::byte[static_cast<std::size_t>(file_.group_size)]);
    if (DBrblok(file_, address, in_over, {block.bytes.get(), static_cast<std::size_t>(file_.group_size)}) !=
        0)
      return false;
  }
  blocks_.push_back(std::move(block));
  current_ = blocks_.size() - 1;
  return true;
}

std::span<std::byte> GroupWalk::add_fresh_block(std::int64_t address, bool in_over) {
  forget_map();
  if (const auto held = find_block(address, in_over))
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(*held));
  Block block;
  block.address = address;
  block.in_over = in_over;
  block.bytes.reset(new std::byte[static_cast<std::size_t>(file_.group_size)]());
  block.dirty = true;
  block.fresh = true;
  blocks_.push_back(std::move(block));
  current_ = blocks_.size() - 1;
  item_ = 0;
  return {blocks_[current_].bytes.get(), static_cast<std::size_t>(file_.group_size)};
}

void GroupWalk::set_item(std::int64_t address, std::int64_t back) {
  item_ = static_cast<std::size_t>(address - block_address());
  blink = back;
}

inline bool GroupWalk::next_in_block(const ItemHeader& header, std::int64_t a) const {
  const std::int64_t end = block_address() + file_.group_size;
  return !header.flag(item_flag::forward_to_over) && header.forward > a && header.forward < end;
}

inline std::int64_t GroupWalk::size_of(const ItemHeader& header, std::int64_t a) const {
  return (next_in_block(header, a) ? header.forward : block_address() + file_.group_size) - a;
}

inline bool GroupWalk::check_back_link(const ItemHeader& header, std::int64_t size) {
  const std::int64_t computed = header.size_xor_back ^ size;
  if (computed == blink && size >= static_cast<std::int64_t>(items_.header_size())) return true;
  displayBadBlink(in_over() ? file_.over_handle->path() : file_.path(), computed, blink, block_address());
  warning(msg::back_link_broken, file_.path());
  return false;
}

inline void GroupWalk::note_free(std::int64_t a, std::int64_t size, std::int64_t need) {
  cisiz = size;
  block_free += size;
  // Ties go to the later item.
  if (size >= need && size <= best_item.size) best_item = {a, size, blink, in_over()};
}

inline void GroupWalk::weigh_block() {
  if (block_free >= need_size && block_free <= best_block.free)
    best_block = {block_address(), block_free, sbbbk, in_over()};
}

bool GroupWalk::too_many_blocks() {
  // A damaged link can close the chain on itself; no chain is longer than the file.
  const auto limit = [&] {
    std::int64_t bytes = 0;
    os::FileInfo info;
    if (os::file_info(file_.handle.fd(), info).ok()) bytes += info.size;
    if (file_.over_handle && os::file_info(file_.over_handle->fd(), info).ok()) bytes += info.size;
    return bytes / file_.group_size + 1;
  };
  return ++blocks_walked_ > 64 && blocks_walked_ > limit();
}

bool GroupWalk::step_to_block(std::int64_t forward) {
  const bool aligned = forward >= file_.first_group && (forward - file_.first_group) % file_.group_size == 0;
  if (!aligned || too_many_blocks()) {
    displayBadBlink(in_over() ? file_.over_handle->path() : file_.path(), forward, block_address(),
                    block_address());
    warning(msg::back_link_broken, file_.path());
    return false;
  }
  blink = block_address();
  sbbbk = block_address();
  count_file_activity(file_, file_counter::overflow_blocks_walked);
  if (!load_block(forward, file_.type == DBTYPE::DYNAMIC)) return false;
  item_ = 0;
  block_free = 0;
  return true;
}

WalkResult GroupWalk::find(std::int64_t group, STR key, std::int64_t need, bool mapping) {
  blocks_.clear();
  primary_ = group;
  map_.pending_id.reset();
  return mapping ? walk_and_map(key, need) : walk_from_primary(key, need);
}

namespace {

std::size_t id_hash(std::string_view id) { return std::hash<std::string_view>{}(id); }

}  // namespace

WalkResult GroupWalk::find_again(STR key, std::int64_t need) {
  // The record of the id found absent last has been placed since (or the run has ended).
  if (map_.valid && map_.pending_id)
    map_.ids.insert(std::lower_bound(map_.ids.begin(), map_.ids.end(), *map_.pending_id), *map_.pending_id);
  map_.pending_id.reset();
  // An id holding 0xFF could match a record's id followed by its data: only the walk can tell.
  if (map_.valid && std::memchr(key.data(), 0xFF, key.size()) == nullptr) {
    const std::size_t id = id_hash(key);
    if (!map_holds(id))
      if (const std::optional<WalkResult> absent = absent_from_map(need)) {
        map_.pending_id = id;
        return *absent;
      }
  }
  return walk_and_map(key, need);
}

WalkResult GroupWalk::walk_and_map(STR key, std::int64_t need) {
  const bool plain = std::memchr(key.data(), 0xFF, key.size()) == nullptr;
  const WalkResult result = walk_from_primary(key, need, plain);
  if (map_.valid) map_.pending_id = id_hash(key);
  return result;
}

void GroupWalk::map_id(std::span<const std::byte> block, const ItemHeader& header, std::int64_t size) {
  // A record's id runs from the start of its data to the first 0xFF: a key without 0xFF matches
  // the record exactly when it equals those bytes.
  const std::size_t start =
      item_ + (header.flag(item_flag::overflow) ? items_.extension_offset() : items_.header_size());
  const std::size_t end = item_ + static_cast<std::size_t>(size);
  const void* stop = start < end ? std::memchr(block.data() + start, 0xFF, end - start) : nullptr;
  // An item whose id cannot be told leaves the map unable to say that an id is absent.
  if (!stop) {
    map_.unmappable = true;
    return;
  }
  const auto* first = reinterpret_cast<const char*>(block.data() + start);
  map_.ids.push_back(id_hash({first, static_cast<std::size_t>(static_cast<const char*>(stop) - first)}));
}

std::optional<WalkResult> GroupWalk::absent_from_map(std::int64_t need) {
  // The map is checked against the blocks: every free item where it says, and the chain's end.
  const auto header_at = [&](std::size_t block, std::int64_t address) {
    const Block& held = blocks_[map_.chain[block]];
    return items_.read(seen(held), static_cast<std::size_t>(address - held.address));
  };
  for (const ChainMap::MappedFree& free : map_.free) {
    const ItemHeader header = header_at(free.block, free.address);
    if (!header.flag(item_flag::free) || (header.size_xor_back ^ free.size) != free.back) return std::nullopt;
  }
  if (header_at(map_.chain.size() - 1, map_.last).forward != 0) return std::nullopt;
  if (items_.read(seen(blocks_[map_.chain.front()]), 0).flag(item_flag::moved)) return WalkResult::moved;

  // The walk's state at the chain's last item, as `walk_from_primary` leaves it for an absent id.
  blocks_walked_ = 0;
  blink = sbbbk = block_free = cisiz = 0;
  best_item = {0, file_.group_size, 0, false};
  best_block = {0, file_.group_size, 0, false};
  need_size = need + static_cast<std::int64_t>(items_.header_size());
  std::size_t free = 0;
  for (std::size_t n = 0; n < map_.chain.size(); ++n) {
    if (n > 0) {
      weigh_block();
      blink = sbbbk = block_address();
      ++blocks_walked_;
      count_file_activity(file_, file_counter::overflow_blocks_walked);
      block_free = 0;
    }
    current_ = map_.chain[n];
    file_.cur_block = block_address();
    for (; free < map_.free.size() && map_.free[free].block == n; ++free) {
      blink = map_.free[free].back;
      note_free(map_.free[free].address, map_.free[free].size, need_size);
    }
  }
  item_ = static_cast<std::size_t>(map_.last - block_address());
  blink = map_.last_back;
  return WalkResult::absent;
}

void GroupWalk::took_best_item(std::int64_t wanted, bool split) {
  if (!map_.valid) return;
  const auto in_current = [&](std::size_t block) { return map_.chain[block] == current_; };
  const auto taken = std::find_if(map_.free.begin(), map_.free.end(), [&](const ChainMap::MappedFree& free) {
    return free.address == best_item.address && in_current(free.block);
  });
  if (taken == map_.free.end() || taken->size != best_item.size) {
    forget_map();
    return;
  }
  const std::size_t chain_block = taken->block;
  const std::int64_t at = taken->address;
  if (!split) {
    // The whole free item is the new item; the chain's items stand as they were.
    map_.free.erase(taken);
    return;
  }
  // The rest of the free item follows the new item, and the next item's back link names it.
  const ItemHeader spot = items_.read(bytes(), static_cast<std::size_t>(at - block_address()));
  const bool next_here = !spot.flag(item_flag::forward_to_over) && spot.forward > at &&
                         spot.forward < block_address() + file_.group_size;
  const std::int64_t rest = at + wanted;
  taken->address = rest;
  taken->size -= wanted;
  taken->back = at;
  const bool last_here = map_.chain.size() - 1 == chain_block;
  if (next_here) {
    for (ChainMap::MappedFree& free : map_.free)
      if (free.block == chain_block && free.address == spot.forward) free.back = rest;
    if (last_here && map_.last == spot.forward) map_.last_back = rest;
  }
  if (last_here && map_.last == at) {
    map_.last = rest;
    map_.last_back = at;
  }
}

WalkResult GroupWalk::walk_from_primary(STR key, std::int64_t need, bool mapping) {
  const std::int64_t group = primary_;
  map_.valid = false;
  if (mapping) {
    map_.chain.clear();
    map_.free.clear();
    map_.ids.clear();
    map_.unmappable = false;
  }
  blocks_walked_ = 0;
  blink = sbbbk = block_free = cisiz = 0;
  best_item = {0, file_.group_size, 0, false};
  best_block = {0, file_.group_size, 0, false};
  need_size = need + static_cast<std::int64_t>(items_.header_size());
  if (!load_block(group, false)) return WalkResult::failed;
  item_ = 0;
  if (item().flag(item_flag::moved)) return WalkResult::moved;
  if (items_.wide()) return mapping ? walk_chain<true, true>(key) : walk_chain<true, false>(key);
  return mapping ? walk_chain<false, true>(key) : walk_chain<false, false>(key);
}

template <bool Wide, bool Mapping>
WalkResult GroupWalk::walk_chain(STR key) {
  constexpr auto header_size = static_cast<std::int64_t>(ItemLayout::header_size_of(Wide));
  constexpr auto extension_offset = static_cast<std::int64_t>(ItemLayout::extension_offset_of(Wide));
  const auto key_size = static_cast<std::int64_t>(key.size());
  for (;;) {
    if constexpr (Mapping) map_.chain.push_back(current_);
    // The block's bytes and bounds hold until the walk steps to the next block; the item and its
    // back link are kept in the loop and written back to the walk wherever it stops or calls out.
    const std::byte* const block = bytes().data();
    const std::int64_t start = block_address();
    const std::int64_t end = start + file_.group_size;
    std::size_t item = item_;
    std::int64_t back = blink;
    const auto settle = [&] {
      item_ = item;
      blink = back;
    };
    ItemHeader header;
    for (;;) {
      const std::int64_t a = start + static_cast<std::int64_t>(item);
      header = ItemLayout::read_at<Wide>(block + item);
      const bool in_block =
          !header.flag(item_flag::forward_to_over) && header.forward > a && header.forward < end;
      const std::int64_t size = (in_block ? header.forward : end) - a;
      if ((header.size_xor_back ^ size) != back || size < header_size) {
        settle();
        if (!check_back_link(header, size)) return WalkResult::failed;
      }
      if (header.flag(item_flag::free)) {
        settle();
        if constexpr (Mapping) map_.free.push_back({a, size, back, map_.chain.size() - 1});
        note_free(a, size, need_size);
      } else {
        // Most ids of a group end elsewhere or begin otherwise: the byte after the key's length and
        // the first byte turn them away before the whole comparison.
        const std::int64_t id_at = header.flag(item_flag::overflow) ? extension_offset : header_size;
        if (id_at + key_size + 1 <= size) {
          const std::byte* id = block + item + id_at;
          if (id[key_size] == std::byte{0xFF} &&
              (key.empty() ||
               (id[0] == static_cast<std::byte>(key[0]) && std::memcmp(id, key.data(), key.size()) == 0))) {
            settle();
            return WalkResult::found;
          }
        }
        if constexpr (Mapping) {
          settle();
          map_id(bytes(), header, size);
        }
      }
      if (header.forward == 0) {
        settle();
        if constexpr (Mapping) {
          map_.last = a;
          map_.last_back = back;
          std::sort(map_.ids.begin(), map_.ids.end());
          map_.valid = !map_.unmappable;
        }
        return WalkResult::absent;
      }
      if (!in_block) break;
      back = a;
      item = static_cast<std::size_t>(header.forward - start);
    }
    settle();
    weigh_block();
    if (!step_to_block(header.forward)) return WalkResult::failed;
  }
}

bool GroupWalk::search_on(std::int64_t need, std::optional<FreeSpot>& candidate) {
  need_size = need + static_cast<std::int64_t>(items_.header_size());
  for (;;) {
    const ItemHeader here = item();
    const std::int64_t a = item_address();
    if (here.forward == 0) break;
    if (next_in_block(here, a)) {
      blink = a;
      item_ = static_cast<std::size_t>(here.forward - block_address());
    } else {
      const BestBlock before = best_block;
      weigh_block();
      if (best_block.address != before.address || best_block.in_over != before.in_over) {
        if (!DBcompact()) return false;
        candidate = best_item;
        return true;
      }
      if (!step_to_block(here.forward)) return false;
    }
    const ItemHeader next = item();
    const std::int64_t size = size_of(next, item_address());
    if (!check_back_link(next, size)) return false;
    if (next.flag(item_flag::free)) {
      cisiz = size;
      block_free += size;
      if (size >= need_size && size <= best_item.size) {
        best_item = {item_address(), size, blink, in_over()};
        candidate = best_item;
        return true;
      }
    }
  }
  weigh_block();
  if (best_block.address != 0) {
    if (!DBcompact()) return false;
    candidate = best_item;
  }
  return true;
}

bool GroupWalk::DBcompact() {
  forget_map();
  if (best_block.address != block_address() || best_block.in_over != in_over())
    if (!load_block(best_block.address, best_block.in_over)) return false;
  const std::int64_t base = block_address();
  const std::int64_t group_size = file_.group_size;
  const std::size_t h = items_.header_size();
  std::span<std::byte> bytes = block();
  const bool dynamic = file_.type == DBTYPE::DYNAMIC;
  const bool had_back_in_data = dynamic && in_over() && items_.read(bytes, 0).flag(item_flag::back_in_data);

  std::vector<std::byte> out(bytes.size());
  std::int64_t prev_old = best_block.before;
  std::int64_t prev_new = best_block.before;
  std::int64_t pos = 0, new_pos = 0, out_link = 0;
  std::optional<std::int64_t> last_kept;
  std::int64_t before_last_kept = best_block.before;
  while (pos < group_size) {
    ItemHeader header = items_.read(bytes, static_cast<std::size_t>(pos));
    const std::int64_t size = header.size_xor_back ^ prev_old;
    if (size < static_cast<std::int64_t>(h) || pos + size > group_size) {
      displayBadBlink(in_over() ? file_.over_handle->path() : file_.path(), size ^ header.size_xor_back,
                      prev_old, base);
      warning(msg::back_link_broken, file_.path());
      return false;
    }
    if (pos + size == group_size) out_link = header.forward;
    if (!header.flag(item_flag::free)) {
      std::memcpy(out.data() + new_pos, bytes.data() + pos, static_cast<std::size_t>(size));
      header.forward = base + new_pos + size;
      header.size_xor_back = size ^ prev_new;
      header.flags = *with_flag(header.flags, item_flag::forward_to_over, 0);
      items_.write(out, static_cast<std::size_t>(new_pos), header);
      before_last_kept = prev_new;
      prev_new = base + new_pos;
      last_kept = new_pos;
      new_pos += size;
    }
    prev_old = base + pos;
    pos += size;
  }
  const std::int64_t trailing = group_size - new_pos;
  std::size_t last_item = 0;
  if (trailing > 0) {
    const ItemHeader free_item{out_link, trailing ^ prev_new, *with_flag(0, item_flag::free, 1)};
    items_.write(out, static_cast<std::size_t>(new_pos), free_item);
    best_item = {base + new_pos, trailing, prev_new, in_over()};
    last_item = static_cast<std::size_t>(new_pos);
  } else {
    ItemHeader last = items_.read(out, static_cast<std::size_t>(*last_kept));
    last.forward = out_link;
    items_.write(out, static_cast<std::size_t>(*last_kept), last);
    last_item = static_cast<std::size_t>(*last_kept);
    best_item = {0, group_size, 0, false};
  }
  if (dynamic && !in_over()) {
    ItemHeader last = items_.read(out, last_item);
    last.flags = *with_flag(last.flags, item_flag::forward_to_over, 1);
    items_.write(out, last_item, last);
  }
  if (had_back_in_data) {
    ItemHeader first = items_.read(out, 0);
    first.flags = *with_flag(first.flags, item_flag::back_in_data, 1);
    items_.write(out, 0, first);
  }
  std::copy(out.begin(), out.end(), bytes.begin());
  touch();
  item_ = last_item;
  blink = trailing > 0 ? prev_new : before_last_kept;
  block_free = trailing;
  count_file_activity(file_, file_counter::compactions);
  return true;
}

int GroupWalk::commit(std::optional<std::int64_t> first_address, bool first_in_over) {
  if (!first_address) return commit(std::span<const BlockAt>{});
  const BlockAt first{*first_address, first_in_over};
  return commit(std::span<const BlockAt>(&first, 1));
}

int GroupWalk::commit(std::span<const BlockAt> first_blocks) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < blocks_.size(); ++i)
    if (blocks_[i].dirty && blocks_[i].fresh) order.push_back(i);
  for (const BlockAt& at : first_blocks)
    if (const auto first = find_block(at.address, at.in_over);
        first && blocks_[*first].dirty && !blocks_[*first].fresh &&
        std::find(order.begin(), order.end(), *first) == order.end())
      order.push_back(*first);
  for (std::size_t i = 0; i < blocks_.size(); ++i)
    if (blocks_[i].dirty && std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);

  std::vector<std::size_t> written;
  for (const std::size_t i : order) {
    Block& block = blocks_[i];
    if (const BlockWrite rc = DBwblok(file_, block.address, block.in_over, seen(block));
        rc != BlockWrite::written) {
      // Put back what this operation already changed, so that the file is as it was.
      for (const std::size_t w : written)
        if (!blocks_[w].fresh && blocks_[w].original)
          (void)DBwblok(file_, blocks_[w].address, blocks_[w].in_over,
                        {blocks_[w].original.get(), static_cast<std::size_t>(file_.group_size)});
      return static_cast<int>(rc);
    }
    written.push_back(i);
  }
  for (const std::size_t i : written) {
    blocks_[i].dirty = false;
    blocks_[i].fresh = false;
    blocks_[i].original.reset();  // kept again at the next change
  }
  return 0;
}

}  // namespace kestrune
