#include "file/groups/walk.h"

#include <algorithm>
#include <cstring>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/groups/block.h"
#include "os/file.h"

namespace kestrune {

GroupWalk::GroupWalk(FDESC& file, bool latched) : file_(file), latched_(latched), items_(file.layout) {}

GroupWalk::~GroupWalk() {
  for (FileHandle* handle : pinned_)
    if (handle) handle->unpin();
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

inline bool GroupWalk::key_matches(const ItemHeader& header, std::int64_t size, STR key) const {
  const std::size_t start =
      header.flag(item_flag::overflow) ? items_.extension_offset() : items_.header_size();
  if (static_cast<std::int64_t>(start + key.size() + 1) > size) return false;
  const std::byte* id = bytes().data() + item_ + start;
  // Most ids of a group end elsewhere or begin otherwise: those two bytes turn them away before
  // the whole comparison.
  if (id[key.size()] != std::byte{0xFF}) return false;
  return key.empty() ||
         (id[0] == static_cast<std::byte>(key[0]) && std::memcmp(id, key.data(), key.size()) == 0);
}

WalkResult GroupWalk::find(std::int64_t group, STR key, std::int64_t need) {
  blocks_.clear();
  primary_ = group;
  return walk_from_primary(key, need);
}

WalkResult GroupWalk::find_again(STR key, std::int64_t need) { return walk_from_primary(key, need); }

WalkResult GroupWalk::walk_from_primary(STR key, std::int64_t need) {
  const std::int64_t group = primary_;
  blocks_walked_ = 0;
  blink = sbbbk = block_free = cisiz = 0;
  best_item = {0, file_.group_size, 0, false};
  best_block = {0, file_.group_size, 0, false};
  need_size = need + static_cast<std::int64_t>(items_.header_size());
  if (!load_block(group, false)) return WalkResult::failed;
  item_ = 0;
  if (item().flag(item_flag::moved)) return WalkResult::moved;
  for (;;) {
    // The block's bytes and bounds hold until the walk steps to the next block.
    const std::span<const std::byte> block = bytes();
    const std::int64_t start = block_address();
    const std::int64_t end = start + file_.group_size;
    ItemHeader header;
    for (;;) {
      const std::int64_t a = start + static_cast<std::int64_t>(item_);
      header = items_.read(block, item_);
      const bool in_block =
          !header.flag(item_flag::forward_to_over) && header.forward > a && header.forward < end;
      const std::int64_t size = (in_block ? header.forward : end) - a;
      if (!check_back_link(header, size)) return WalkResult::failed;
      if (header.flag(item_flag::free))
        note_free(a, size, need_size);
      else if (key_matches(header, size, key))
        return WalkResult::found;
      if (header.forward == 0) return WalkResult::absent;
      if (!in_block) break;
      blink = a;
      item_ = static_cast<std::size_t>(header.forward - start);
    }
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
