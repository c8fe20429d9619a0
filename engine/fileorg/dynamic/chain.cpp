#include "fileorg/dynamic/chain.h"

#include <algorithm>
#include <cstring>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/groups/block.h"
#include "file/groups/record_format.h"
#include "os/file.h"

namespace kestrune {
namespace {

/// No chain is longer than its files have blocks: a damaged link cannot loop for ever.
std::int64_t chain_limit(FDESC& file) {
  std::int64_t bytes = 0;
  os::FileInfo info;
  if (usable(file.handle) && os::file_info(file.handle.fd(), info).ok()) bytes += info.size;
  if (file.over_handle && usable(*file.over_handle) && os::file_info(file.over_handle->fd(), info).ok())
    bytes += info.size;
  return bytes / file.group_size + 2;
}

const std::string& path_of(const FDESC& file, bool in_over) {
  return in_over && file.over_handle ? file.over_handle->path() : file.path();
}

bool damaged(const FDESC& file, bool in_over, std::int64_t computed, std::int64_t expected,
             std::int64_t block) {
  displayBadBlink(path_of(file, in_over), computed, expected, block);
  warning(msg::back_link_broken, file.path());
  return false;
}

std::uint32_t set(std::uint32_t flags, int code, bool on) { return *with_flag(flags, code, on ? 1 : 0); }

}  // namespace

std::optional<ReadChain> read_chain(FDESC& file, std::int64_t group) {
  const ItemLayout items(file.layout);
  const auto h = static_cast<std::int64_t>(items.header_size());
  std::optional<std::int64_t> limit;  // looked up only for a chain long enough to be doubtful
  ReadChain chain;
  std::int64_t address = group, previous_block = 0;
  bool in_over = false;
  for (std::int64_t n = 0;; ++n) {
    if (n > 64 && !limit) limit = chain_limit(file);
    if (limit && n > *limit) {
      damaged(file, in_over, address, previous_block, previous_block);
      return std::nullopt;
    }
    ChainBlock block{address, in_over, std::vector<std::byte>(static_cast<std::size_t>(file.group_size)), {}};
    if (DBrblok(file, address, in_over, block.bytes) != 0) return std::nullopt;
    block.original = block.bytes;
    chain.blocks.push_back(std::move(block));
    const std::vector<std::byte>& bytes = chain.blocks.back().bytes;
    const std::int64_t end = address + file.group_size;
    std::int64_t a = address, back = n == 0 ? 0 : previous_block, next = 0;
    for (;;) {
      const auto offset = static_cast<std::size_t>(a - address);
      const ItemHeader header = items.read(bytes, offset);
      const bool in_block =
          !header.flag(item_flag::forward_to_over) && header.forward > a && header.forward < end;
      const std::int64_t size = in_block ? header.forward - a : end - a;
      if ((header.size_xor_back ^ size) != back || size < h) {
        damaged(file, in_over, header.size_xor_back ^ size, back, address);
        return std::nullopt;
      }
      if (header.flag(item_flag::group_deleted)) chain.delete_mark = true;
      if (!header.flag(item_flag::free)) {
        const std::size_t start =
            offset + (header.flag(item_flag::overflow) ? items.extension_offset() : items.header_size());
        const std::size_t stop = offset + static_cast<std::size_t>(size);
        std::size_t k = start;
        while (k < stop && bytes[k] != std::byte{0xFF}) ++k;
        if (k >= stop) {
          warning(msg::pad_damaged, file.path());
          return std::nullopt;
        }
        chain.items.push_back({chain.blocks.size() - 1, offset, size, header,
                               std::string(reinterpret_cast<const char*>(bytes.data() + start), k - start)});
      }
      if (!in_block) {
        next = header.forward;
        break;
      }
      back = a;
      a = header.forward;
    }
    if (next == 0) return chain;
    if (next < file.first_group || (next - file.first_group) % file.group_size != 0) {
      damaged(file, true, next, address, address);
      return std::nullopt;
    }
    previous_block = address;
    address = next;
    in_over = true;
  }
}

ItemCopy moving_copy(const FDESC& file, const ReadChain& chain, const LiveItem& item, bool keep_delete_mark) {
  const std::vector<std::byte>& block = chain.blocks[item.block].bytes;
  const ItemLayout items(file.layout);
  ItemCopy copy;
  copy.bytes.assign(
      block.begin() + static_cast<std::ptrdiff_t>(item.offset),
      block.begin() + static_cast<std::ptrdiff_t>(item.offset + static_cast<std::size_t>(item.size)));
  const ItemHeader& header = item.header;
  copy.overflow = header.flag(item_flag::overflow);
  std::uint32_t flags = 0;
  for (const int code : {4, 5, 7, 10})
    if (header.flag(code)) flags = set(flags, code, true);
  flags = *with_flag(flags, item_flag::two_bit_code, *get_flag(header.flags, item_flag::two_bit_code));
  if (keep_delete_mark && header.flag(item_flag::group_deleted))
    flags = set(flags, item_flag::group_deleted, true);
  if (header.flag(item_flag::padded) && !copy.overflow) {
    // The pad lies after the record id's 0xFF; a pad of 4 bytes or more keeps only the rest.
    const std::size_t record_at = items.header_size() + item.key.size() + 1;
    const std::span<const std::byte> record(copy.bytes.data() + record_at, copy.bytes.size() - record_at);
    std::int64_t pad = 0;
    if (header.flag(item_flag::pad_trailer)) {
      pad = DBread_pads(record);
    } else {
      while (pad < static_cast<std::int64_t>(record.size()) &&
             record[record.size() - 1 - static_cast<std::size_t>(pad)] == std::byte{0xFF})
        ++pad;
    }
    if (pad >= 4) {
      copy.bytes.resize(copy.bytes.size() - static_cast<std::size_t>(pad - pad % 4));
      if (pad % 4 == 0) {
        flags = set(flags, item_flag::padded, false);
      } else if (header.flag(item_flag::pad_trailer)) {
        DBwrite_pads(std::span<std::byte>(copy.bytes).last(static_cast<std::size_t>(pad % 4)), file.revision);
      }
    }
  }
  copy.flags = flags;
  return copy;
}

void OutputChain::start_empty(std::int64_t address, std::optional<std::vector<std::byte>> original) {
  ChainBlock block{address, false, std::vector<std::byte>(static_cast<std::size_t>(file_.group_size)),
                   std::move(original)};
  items_.write(block.bytes, 0,
               {0, file_.group_size, set(set(0, item_flag::free, true), item_flag::forward_to_over, true)});
  blocks_.push_back(std::move(block));
  at_ = 0;
  free_ = file_.group_size;
  back_ = 0;
  existing_tail_ = false;
}

bool OutputChain::start_existing(std::int64_t address) {
  ChainBlock block{address, false, std::vector<std::byte>(static_cast<std::size_t>(file_.group_size)), {}};
  if (DBrblok(file_, address, false, block.bytes) != 0) return false;
  block.original = block.bytes;
  blocks_.push_back(std::move(block));
  existing_ = 1;
  return compact_current();
}

bool OutputChain::compact_current() {
  ChainBlock& block = blocks_.back();
  const std::int64_t base = block.address;
  const std::int64_t group_size = file_.group_size;
  const auto h = static_cast<std::int64_t>(items_.header_size());
  const bool primary = !block.in_over;
  const std::int64_t back_in = primary ? 0 : blocks_[blocks_.size() - 2].address;
  const bool had_first_mark = !primary && items_.read(block.bytes, 0).flag(item_flag::back_in_data);

  std::vector<std::byte> out(block.bytes.size());
  std::int64_t pos = 0, new_pos = 0, out_link = 0, prev_old = back_in, prev_new = back_in;
  std::int64_t before_last = back_in;
  std::optional<std::int64_t> last_kept;
  while (pos < group_size) {
    ItemHeader header = items_.read(block.bytes, static_cast<std::size_t>(pos));
    const std::int64_t size = header.size_xor_back ^ prev_old;
    if (size < h || pos + size > group_size) return damaged(file_, block.in_over, size, prev_old, base);
    if (pos + size == group_size) out_link = header.forward;
    if (!header.flag(item_flag::free)) {
      std::memcpy(out.data() + new_pos, block.bytes.data() + pos, static_cast<std::size_t>(size));
      header.forward = base + new_pos + size;
      header.size_xor_back = size ^ prev_new;
      header.flags =
          set(set(header.flags, item_flag::forward_to_over, false), item_flag::back_in_data, false);
      items_.write(out, static_cast<std::size_t>(new_pos), header);
      before_last = prev_new;
      prev_new = base + new_pos;
      last_kept = new_pos;
      new_pos += size;
    }
    prev_old = base + pos;
    pos += size;
  }
  const std::int64_t trailing = group_size - new_pos;
  if (trailing > 0) {
    items_.write(out, static_cast<std::size_t>(new_pos),
                 {out_link, trailing ^ prev_new, set(0, item_flag::free, true)});
    at_ = static_cast<std::size_t>(new_pos);
    free_ = trailing;
    back_ = prev_new;
  } else {
    ItemHeader last = items_.read(out, static_cast<std::size_t>(*last_kept));
    last.forward = out_link;
    items_.write(out, static_cast<std::size_t>(*last_kept), last);
    at_ = static_cast<std::size_t>(*last_kept);
    free_ = 0;
    back_ = before_last;
  }
  if (primary) {
    ItemHeader last = items_.read(out, at_);
    last.flags = set(last.flags, item_flag::forward_to_over, true);
    items_.write(out, at_, last);
  }
  if (had_first_mark) {
    ItemHeader first = items_.read(out, 0);
    first.flags = set(first.flags, item_flag::back_in_data, true);
    items_.write(out, 0, first);
  }
  block.bytes = std::move(out);
  existing_tail_ = out_link != 0;
  return true;
}

std::int64_t OutputChain::rest_of_existing() const { return existing_tail_ ? current().forward : 0; }

bool OutputChain::next_block() {
  if (existing_tail_) {
    const std::int64_t next = current().forward;
    if (next < file_.first_group || (next - file_.first_group) % file_.group_size != 0)
      return damaged(file_, true, next, block_address(), block_address());
    ChainBlock block{next, true, std::vector<std::byte>(static_cast<std::size_t>(file_.group_size)), {}};
    if (DBrblok(file_, next, true, block.bytes) != 0) return false;
    block.original = block.bytes;
    blocks_.push_back(std::move(block));
    ++existing_;
    return compact_current();
  }
  const std::int64_t added = pool_.t30_block_get();
  if (added == 0) return false;
  ItemHeader here = current();
  here.forward = added;
  items_.write(blocks_.back().bytes, at_, here);
  const std::int64_t previous = block_address();
  ChainBlock block{added, true, std::vector<std::byte>(static_cast<std::size_t>(file_.group_size)),
                   original_of_(added)};
  items_.write(block.bytes, 0,
               {0, file_.group_size ^ previous,
                set(set(0, item_flag::free, true), item_flag::back_in_data, blocks_.size() == 1)});
  blocks_.push_back(std::move(block));
  at_ = 0;
  free_ = file_.group_size;
  back_ = previous;
  return true;
}

bool OutputChain::append(const ItemCopy& copy) {
  const auto h = static_cast<std::int64_t>(items_.header_size());
  const auto s = static_cast<std::int64_t>(copy.bytes.size());
  while (!(s <= free_ && (!copy.overflow || s == free_ || s <= free_ - h)))
    if (!next_block()) return false;

  std::vector<std::byte>& bytes = blocks_.back().bytes;
  const std::int64_t a = block_address() + static_cast<std::int64_t>(at_);
  const ItemHeader slot = current();
  std::uint32_t flags = set(copy.flags, item_flag::back_in_data, slot.flag(item_flag::back_in_data));
  std::memcpy(bytes.data() + at_ + items_.header_size(), copy.bytes.data() + items_.header_size(),
              copy.bytes.size() - items_.header_size());
  if (free_ - s < h) {
    // The copy takes the whole tail: what is left over becomes its padding.
    const std::int64_t left = free_ - s;
    if (left > 0) {
      const std::span<std::byte> item(bytes.data() + at_, static_cast<std::size_t>(free_));
      if (get_flag(flags, item_flag::pad_trailer).value_or(0)) {
        const std::size_t record_at = items_.header_size();
        const std::int64_t pad = get_flag(flags, item_flag::padded).value_or(0)
                                     ? DBread_pads(std::span<const std::byte>(
                                           item.data() + record_at, static_cast<std::size_t>(s) - record_at))
                                     : 0;
        DBwrite_pads(item.last(static_cast<std::size_t>(pad + left)), file_.revision);
      } else {
        std::fill(item.end() - left, item.end(), std::byte{0xFF});
      }
      flags = set(flags, item_flag::padded, true);
    }
    flags = set(flags, item_flag::forward_to_over, slot.flag(item_flag::forward_to_over));
    items_.write(bytes, at_, {slot.forward, free_ ^ back_, flags});
    live_bytes_ += free_;
    free_ = 0;
    return true;
  }
  items_.write(bytes, at_, {a + s, s ^ back_, flags});
  const std::size_t rest = at_ + static_cast<std::size_t>(s);
  items_.write(bytes, rest,
               {slot.forward, (free_ - s) ^ a,
                set(set(0, item_flag::free, true), item_flag::forward_to_over,
                    slot.flag(item_flag::forward_to_over))});
  live_bytes_ += s;
  at_ = rest;
  free_ -= s;
  back_ = a;
  return true;
}

}  // namespace kestrune
