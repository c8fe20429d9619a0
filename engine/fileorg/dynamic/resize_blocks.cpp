#include "fileorg/dynamic/resize_blocks.h"

#include "base/messages/error_log.h"
#include "file/groups/block.h"
#include "file/groups/space.h"
#include "file/header.h"
#include "file/item.h"
#include "os/file.h"

namespace kestrune {

void ResizeBlocks::t30_blocks_reset() {
  taken_.clear();
  released_.clear();
  head_found_ = head_ = 0;
  head_read_ = false;
  start_end_ = tentative_end_ = 0;
  first_released_ = 0;
  free_originals_.clear();
}

std::optional<std::vector<std::byte>> ResizeBlocks::free_block_original(std::int64_t address) const {
  const auto found = free_originals_.find(address);
  if (found == free_originals_.end()) return std::nullopt;
  return found->second;
}

bool ResizeBlocks::read_head() {
  if (head_read_) return true;
  const std::optional<std::int64_t> head = read_free_head(file_);
  if (!head) return false;
  head_found_ = head_ = *head;
  head_read_ = true;
  return true;
}

std::int64_t ResizeBlocks::t30_block_get() {
  if (!released_.empty()) {
    const std::int64_t top = released_.back();
    released_.pop_back();
    return top;
  }
  if (!read_head()) return 0;
  if (head_ != 0) {
    std::vector<std::byte> block(static_cast<std::size_t>(file_.group_size));
    if (DBrblok(file_, head_, true, block) != 0) return 0;
    const ItemHeader first = ItemLayout(file_.layout).read(block, 0);
    if (!first.flag(item_flag::free)) {
      dbtrace_printf("The free chain of %s names block %s, which is in use.", file_.over_handle->path(),
                     std::to_string(head_));
      return 0;
    }
    taken_.push_back(head_);
    const std::int64_t got = head_;
    free_originals_[got] = std::move(block);
    head_ = first.forward;
    return got;
  }
  if (tentative_end_ == 0) {
    os::FileInfo info;
    const bool known = usable(*file_.over_handle) && os::file_info(file_.over_handle->fd(), info).ok();
    if (!known || (info.size - file_.first_group) % file_.group_size != 0) {
      dbtrace_printf("Incorrect file end:%s when expending the file while doing split/merge on file %n\n",
                     known ? std::to_string(info.size) : std::string("-1"), file_.path());
      return 0;
    }
    // A 32-bit file stays below 2 GB.
    if (!file_.wide() && info.size + file_.group_size > 0x80000000LL) return 0;
    start_end_ = tentative_end_ = info.size;
  } else {
    tentative_end_ += file_.group_size;
    if (!file_.wide() && tentative_end_ + file_.group_size > 0x80000000LL) return 0;
  }
  taken_.push_back(tentative_end_);
  return tentative_end_;
}

bool ResizeBlocks::t30_extend() {
  if (tentative_end_ <= 0) return true;
  const std::vector<std::byte> zero(static_cast<std::size_t>(file_.group_size));
  for (std::int64_t at = start_end_; at <= tentative_end_; at += file_.group_size) {
    if (DBwblok(file_, at, true, zero) != BlockWrite::written) {
      dbtrace_printf("Expending file %s error, split/merge failed.\n", file_.path());
      return false;
    }
  }
  return true;
}

void ResizeBlocks::t30_free_chain_write(BlockWrites& writes, const Originals& original_of) {
  const ItemLayout items(file_.layout);
  for (auto at = released_.rbegin(); at != released_.rend(); ++at) {
    std::vector<std::byte> block(static_cast<std::size_t>(file_.group_size));
    items.write(block, 0, {head_, 0, *with_flag(0, item_flag::free, 1)});
    // A released block belonged to a chain the change rewrites: a failed change puts it back.
    writes.add(*at, true, std::move(block), original_of(*at));
    head_ = *at;
  }
  writes.add_field(true, header_field::free_head, head_, head_found_);
  released_.clear();
}

}  // namespace kestrune
