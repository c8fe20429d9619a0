// The group scan of hashed and dynamic files, and the cursor that routes every other type to its
// organisation's scan.
//
// A scan holds the READ latch (or the kind the descriptor asks for) of the group it is in from
// the call that enters the group to the call that leaves it; the group's items are read whole
// when the scan enters it. A dynamic file is walked in the order of its home groups as they were
// when the scan began, each followed by the groups that splits made from it since: a group not
// yet split at the start may send records to every group B, 2B, 3B... above it (B the base
// modulus at the start), a group already split only to 2B, 4B..., the odd multiples being its
// image's. Keys handed out from a home group are kept until the next home group, so that a record
// a split moved during the scan is not handed out twice.

#include "record/scan.h"

#include <cstring>
#include <map>
#include <utility>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "file/file_latches.h"
#include "file/groups/block.h"
#include "file/groups/record_format.h"
#include "file/groups/walk.h"
#include "file/header.h"
#include "file/open/organisation_scan.h"
#include "file/open/records.h"
#include "file/remote/layer_files.h"
#include "lock/latch.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/file.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/system_segment.h"
#include "platform/session/managed_file.h"

namespace kestrune {

ScanState SHd_global;

namespace {

constexpr int scan_start_counter = 13;
constexpr int item_mark9 = 9;

std::span<std::byte> control_of(FDESC& file) {
  return {file.t30, static_cast<std::size_t>(control_block_size(file.layout))};
}

std::int64_t control(FDESC& file, ControlValue which) {
  return get_control_value(control_of(file), file.layout, which);
}

int installation_max_key() { return DBshmseg ? DBshmseg->config.max_key : 255; }

/// Item flag `code` (1 to 13) of a flag word: bit 16 + code. The scan tests flags of every item,
/// so it reads the bits directly.
constexpr bool has_flag(const ItemHeader& header, int code) { return (header.flags >> (16 + code)) & 1; }

/// Maps the key and record just read out of the file's character set; what cannot be mapped is
/// handed out as it is, after a warning.
void map_out_of_file(FDESC& file, ScanState& s, bool keys_only) {
  int status = map_ok;
  std::string key = NLSSTRmap(s.key, file.rec_map, &status, map_mode::keep_marks);
  if (status == map_ok)
    s.key = std::move(key);
  else
    warning(msg::select_id_unmappable, s.key);
  if (keys_only || s.record.empty()) return;
  std::string record;
  if (map_record(s.record, file.rec_map, record))
    s.record = std::move(record);
  else
    warning(msg::scan_record_unmappable, s.key);
}

/// Keys and records of a scan with its own state are handed out in the internal character set.
void map_scanned(FDESC& file, ScanState& s, bool own_state, bool keys_only) {
  if (own_state && NLSon && file.rec_map && file.type != DBTYPE::DIR && file.type != DBTYPE::DIR1)
    map_out_of_file(file, s, keys_only);
}

}  // namespace

/// The group scan proper. A friend of the state, holding its steps.
struct GroupScan {
  ScanState& s;
  FDESC& file;
  int flags;
  bool keys_only;
  std::int64_t& count;
  // A record of this call was passed over by the filter: the call ends groups and the file as
  // one that handed it out would.
  bool passed_over = false;

  bool maintenance() const { return (flags & scan_flag::maintenance) != 0; }
  bool dynamic() const { return file.type == DBTYPE::DYNAMIC; }
  std::int64_t address_of(std::int64_t group) const { return file.first_group + group * file.group_size; }

  static int start(ScanState& s, FDESC& file, int flags) {
    s.end();
    s.file_ = &file;
    file.flags |= scan_file_flag::held;
    s.latch_kind_ = file.read_mode != 0 ? file.read_mode : latch_request::read;
    s.key_buffer_ = !(flags & scan_flag::maintenance) &&
                    (file.type == DBTYPE::DYNAMIC || !(flags & scan_flag::no_key_buffer));
    s.group_number_ = -1;
    s.walk_group_ = 0;
    s.split_image_ = false;
    s.finished_ = false;
    s.started_here_ = true;
    if (file.type != DBTYPE::DYNAMIC) {
      s.last_group_ = file.modulus - 1;
      return 0;
    }
    CriticalSection critical;
    const HeaderLatch latch(file, {});
    if (!latch.held()) {
      s.end();
      if (flags & scan_flag::maintenance) return scan_damage::not_latched;
      fatal(msg::header_latch_failed, file.path());
    }
    const std::span<std::byte> block = control_of(file);
    set_control_value(block, file.layout, ControlValue::scan_count,
                      get_control_value(block, file.layout, ControlValue::scan_count) + 1);
    s.registered_ = true;
    s.last_group_ = get_control_value(block, file.layout, ControlValue::current_modulus) - 1;
    s.base_modulus_ = get_control_value(block, file.layout, ControlValue::base_modulus);
    return 0;
  }

  template <class... A>
  [[noreturn]] void stop(const Message& message, const A&... args) {
    s.end();
    fatal(message, args...);
  }

  /// Whether the scan's filter decides the records on their bytes in the group: they are handed
  /// out as they lie there.
  bool decides_in_place() const {
    return s.filter_ && !maintenance() && !s.view_.active() && !(NLSon && file.rec_map);
  }

  /// Notes a key of the home group as met, so that a split image visited later does not hand
  /// it out again.
  void keep_handed(STR key) {
    if (!s.key_buffer_) return;
    s.handed_keys_.append(key);
    s.handed_keys_.push_back('\xFF');
    if (s.split_image_) s.seen_index_.emplace(key);
  }

  /// Hands out the next item of the current group, or the damage a maintenance walk noted there.
  /// Items that the filter refuses where they lie are passed over.
  std::optional<int> hand_out() {
    // Nothing that this loop runs changes the filter, the view or the file's map.
    const bool in_place_decided = decides_in_place();
    while (s.next_item_ < s.items_.size()) {
      const ScanState::Item item = s.items_[s.next_item_++];
      const std::span<const std::byte> block = s.blocks_[item.block].bytes;
      const STR id(reinterpret_cast<const char*>(block.data() + item.offset + item.key_at), item.key_length);
      std::optional<STR> in_place;
      s.filtered_ = false;
      if (in_place_decided) {
        in_place = keys_only ? std::optional<STR>(STR()) : record_in_place(item);
        if (in_place) {
          if (!s.filter_(s.filter_context_, id, *in_place)) {
            keep_handed(id);
            passed_over = true;
            continue;
          }
          s.filtered_ = true;
        }
      }
      s.key.assign(id);
      s.record.clear();
      int damage = item.damage;
      if (!keys_only && !(damage & scan_damage::bad_key)) {
        if (in_place)
          s.record.assign(*in_place);
        else
          damage |= assemble(item);
      }
      if (maintenance()) return damage;
      keep_handed(s.key);
      return scan_result::key;
    }
    if (s.group_damage_ != 0) {
      s.key.clear();
      s.record.clear();
      return std::exchange(s.group_damage_, 0);
    }
    return std::nullopt;
  }

  /// The record of an item as it lies in its block, as `assemble` gives it; nothing when it goes
  /// on in overflow buffers or its pad is damaged, which `assemble` reads or reports.
  std::optional<STR> record_in_place(const ScanState::Item& item) const {
    const std::span<const std::byte> block = s.blocks_[item.block].bytes;
    const ItemLayout items(file.layout);
    const ItemHeader header = items.read(block, item.offset);
    if (has_flag(header, item_flag::overflow) && items.overflow_count(block, item.offset) > 0)
      return std::nullopt;
    const std::size_t start = item.offset + items.header_size() + item.key_length + 1;
    const std::size_t end = item.offset + static_cast<std::size_t>(item.size);
    STR record(reinterpret_cast<const char*>(block.data() + start), end - start);
    if (!has_flag(header, item_flag::pad_trailer)) {
      while (!record.empty() && record.back() == '\xFF') record.remove_suffix(1);
      return record;
    }
    if (!has_flag(header, item_flag::padded)) return record;
    const std::int64_t pad = DBread_pads(block.subspan(start, end - start));
    if (pad > 0 && pad <= static_cast<std::int64_t>(record.size()) && pad <= file.group_size) {
      record.remove_suffix(static_cast<std::size_t>(pad));
      return record;
    }
    return std::nullopt;
  }

  /// Reads the record of an item into the state. 0, or the damage bits of a maintenance walk;
  /// any other scan stops with a fatal error on damage.
  int assemble(const ScanState::Item& item) {
    const ScanState::Block& held = s.blocks_[item.block];
    const std::span<const std::byte> block = held.bytes;
    const ItemLayout items(file.layout);
    const ItemHeader header = items.read(block, item.offset);
    if (has_flag(header, item_flag::overflow) && items.overflow_count(block, item.offset) > 0) {
      // The record goes on in overflow buffers: assembled as a keyed read does.
      GroupWalk walk(file);
      if (walk.load_block(held.address, held.in_over)) {
        walk.set_item(held.address + item.offset, item.back);
        if (group_read(walk, s.record) == 0) return 0;
      }
      s.record.clear();
      if (maintenance()) return scan_damage::overflow_unreadable;
      stop(msg::scan_item_damaged, file.path());
    }
    const std::size_t start = item.offset + items.header_size() + item.key_length + 1;
    const std::size_t end = item.offset + static_cast<std::size_t>(item.size);
    s.record.assign(reinterpret_cast<const char*>(block.data() + start), end - start);
    if (!has_flag(header, item_flag::pad_trailer)) {
      while (!s.record.empty() && s.record.back() == '\xFF') s.record.pop_back();
      return 0;
    }
    if (!has_flag(header, item_flag::padded)) return 0;
    const std::int64_t pad = DBread_pads(block.subspan(start, end - start));
    if (pad > 0 && pad <= static_cast<std::int64_t>(s.record.size()) && pad <= file.group_size) {
      s.record.resize(s.record.size() - static_cast<std::size_t>(pad));
      return 0;
    }
    s.record.clear();
    if (maintenance()) return scan_damage::bad_pad;
    const std::string path = file.path();
    s.end();
    warning(msg::pad_damaged, path);
    fatal(msg::scan_item_damaged, path);
  }

  /// Leaves the group the scan holds: writes back the blocks a maintenance walk restamped, then
  /// releases its latch.
  void leave_group() {
    if (maintenance()) file.flags &= ~scan_file_flag::take_all;
    for (std::size_t i = 0; i < s.blocks_used_; ++i) {
      ScanState::Block& block = s.blocks_[i];
      if (!block.dirty) continue;
      block.dirty = false;
      if (DBwblok(file, block.address, block.in_over, block.bytes) != BlockWrite::written)
        s.group_damage_ |= scan_damage::write_back;
    }
    s.blocks_used_ = 0;
    s.items_.clear();
    s.next_item_ = 0;
    s.in_group_ = false;
    if (s.latched_group_ != 0) {
      (void)DBrsemv(file, s.latched_group_, {}, s.latch_kind_);
      s.latched_group_ = 0;
    }
  }

  /// Moves to the next group to visit; false at the end of the file.
  bool advance() {
    s.saved_group_number_ = s.group_number_;
    s.saved_walk_group_ = s.walk_group_;
    if (s.group_number_ < 0) {
      s.group_number_ = s.walk_group_ = 0;
      s.split_image_ = false;
      return s.group_number_ <= s.last_group_;
    }
    if (dynamic()) {
      const std::int64_t modulus = control(file, ControlValue::current_modulus);
      const std::int64_t base = s.base_modulus_;
      const std::int64_t home = s.group_number_;
      const bool split_at_start = home >= base || home + base <= s.last_group_;
      const std::int64_t next = s.walk_group_ + (split_at_start ? 2 * base : base);
      if (base > 0 && next < modulus) {
        s.walk_group_ = next;
        s.split_image_ = true;
        return true;
      }
    }
    ++s.group_number_;
    s.walk_group_ = s.group_number_;
    s.split_image_ = false;
    return s.group_number_ <= s.last_group_;
  }

  /// Latches the group being visited. Nothing when it is latched, else the result to return.
  std::optional<int> latch_group(bool wait) {
    const std::int64_t group = address_of(s.walk_group_);
    const LOCKSTATUS got = group_request(file, group, {}, s.latch_kind_, wait);
    if (got == lock_status::granted) {
      s.latched_group_ = group;
      return std::nullopt;
    }
    if (const std::optional<std::int32_t> holder = holder_signature(got); holder && !wait) {
      if (!(file.flags & scan_file_flag::quiet_busy)) warning(msg::record_locked_by, *holder);
      s.group_number_ = s.saved_group_number_;
      s.walk_group_ = s.saved_walk_group_;
      return scan_result::busy;
    }
    DBlock_error(got, false);
    if (maintenance()) {
      s.end();
      return scan_damage::not_latched;
    }
    stop(msg::group_latch_failed, group, file.path());
  }

  /// Whether a maintenance walk takes the item, restamping it as the flags ask.
  bool take_by_stamp(ItemHeader& header, bool& changed) {
    if (has_flag(header, item_mark9)) {
      header.flags = *with_flag(header.flags, item_mark9, 0);
      changed = true;
      if (!(flags & scan_flag::clear_mark9)) {
        s.group_damage_ |= scan_damage::marked;
        file.flags |= scan_file_flag::take_all;
      }
    }
    const int stamp = get_flag(header.flags, item_flag::two_bit_code).value_or(0);
    if (!(file.flags & scan_file_flag::take_all)) {
      if ((flags & scan_flag::stamped_3) && stamp != 3) return false;
      if ((flags & scan_flag::stamped_2_or_3) && stamp < 2) return false;
    }
    if (!(flags & scan_flag::keep_stamps)) {
      const int now = (flags & scan_flag::stamped_3) ? 2 : (flags & scan_flag::stamped_2_or_3) ? 1 : 0;
      if (now != stamp) {
        header.flags = *with_flag(header.flags, item_flag::two_bit_code, now);
        changed = true;
      }
    }
    return true;
  }

  /// Notes one item in use of the current block: a maintenance walk restamps it first, and a
  /// split image leaves out what its home group handed out already.
  void take_item(std::uint32_t block_index, std::size_t offset, std::int64_t size, std::int64_t back) {
    ScanState::Block& held = s.blocks_[block_index];
    const ItemLayout items(file.layout);
    ItemHeader header = items.read(held.bytes, offset);
    if (maintenance()) {
      ++count;
      bool changed = false;
      const bool taken = take_by_stamp(header, changed);
      if (changed) {
        items.write(held.bytes, offset, header);
        held.dirty = true;
      }
      if (!taken) return;
    }
    // The id runs to the first 0xFF inside the item.
    const std::size_t key_at =
        has_flag(header, item_flag::overflow) ? items.extension_offset() : items.header_size();
    const std::size_t start = offset + key_at;
    const std::size_t end = std::min(offset + static_cast<std::size_t>(size), held.bytes.size());
    const auto* bytes = reinterpret_cast<const char*>(held.bytes.data());
    const void* stop_at = start < end ? std::memchr(bytes + start, 0xFF, end - start) : nullptr;
    const std::size_t length = stop_at ? static_cast<const char*>(stop_at) - (bytes + start) : end - start;
    if (!stop_at || static_cast<std::int64_t>(length) > file.max_key) {
      if (maintenance()) {
        s.items_.push_back({block_index, static_cast<std::uint32_t>(offset), size, back, 0,
                            scan_damage::bad_key, static_cast<std::uint32_t>(key_at)});
        return;
      }
      const std::string path = file.path();
      const std::int64_t group = address_of(s.walk_group_);
      const std::string shown(bytes + start, std::min<std::size_t>(length, 58));
      s.end();
      warning(msg::scan_key_damaged, path, group, shown);
      fatal(msg::scan_item_damaged, path);
    }
    if (static_cast<int>(length) > installation_max_key() && !maintenance()) {
      s.end();
      fatal(msg::key_over_limit, static_cast<int>(length), installation_max_key());
    }
    if (s.split_image_ && s.key_buffer_ && s.seen_index_.contains(std::string(bytes + start, length))) return;
    s.items_.push_back({block_index, static_cast<std::uint32_t>(offset), size, back,
                        static_cast<std::uint32_t>(length), 0, static_cast<std::uint32_t>(key_at)});
  }

  /// Reads the block at `address` into the next block of the state; false when it cannot.
  bool read_block(std::int64_t address, bool in_over, std::uint32_t& index) {
    if (s.blocks_used_ == s.blocks_.size()) s.blocks_.emplace_back();
    ScanState::Block& block = s.blocks_[s.blocks_used_];
    block.address = address;
    block.in_over = in_over;
    block.dirty = false;
    block.bytes.resize(static_cast<std::size_t>(file.group_size));
    if (DBrblok(file, address, in_over, block.bytes) != 0) return false;
    index = static_cast<std::uint32_t>(s.blocks_used_++);
    return true;
  }

  /// Reads the chain of the group being visited and notes its items in use. A maintenance walk
  /// notes damage and stops there; any other scan stops with a fatal error.
  void read_group() {
    s.in_group_ = true;
    s.items_.clear();
    s.next_item_ = 0;
    s.blocks_used_ = 0;
    if (s.split_image_ && s.key_buffer_) {
      // The keys of the home group and its images so far, looked up by the items of this one.
      s.seen_index_.clear();
      for (std::size_t at = 0; at < s.handed_keys_.size();) {
        const std::size_t end = s.handed_keys_.find('\xFF', at);
        s.seen_index_.emplace(s.handed_keys_, at, end - at);
        at = end + 1;
      }
    }
    const std::int64_t group = address_of(s.walk_group_);
    const ItemLayout items(file.layout);
    const auto header_size = static_cast<std::int64_t>(items.header_size());
    std::uint32_t index = 0;
    if (!read_block(group, false, index)) return unreadable(group);
    std::int64_t address = group, back = 0, blocks = 0;
    for (;;) {
      const ScanState::Block& block = s.blocks_[index];
      const std::size_t offset = static_cast<std::size_t>(address - block.address);
      const ItemHeader header = items.read(block.bytes, offset);
      const std::int64_t end = block.address + file.group_size;
      const bool next_in_block =
          !has_flag(header, item_flag::forward_to_over) && header.forward > address && header.forward < end;
      const std::int64_t size = next_in_block ? header.forward - address : end - address;
      if ((header.size_xor_back ^ size) != back || size < header_size) {
        displayBadBlink(block.in_over ? file.over_handle->path() : file.path(), header.size_xor_back ^ size,
                        back, block.address);
        return damaged();
      }
      if (!has_flag(header, item_flag::free)) take_item(index, offset, size, back);
      if (header.forward == 0) return;
      if (next_in_block) {
        back = address;
        address = header.forward;
        continue;
      }
      // The chain goes on in another block: the first item there links back to this block.
      const std::int64_t forward = header.forward;
      const bool aligned = forward >= file.first_group && (forward - file.first_group) % file.group_size == 0;
      if (!aligned || (++blocks > 64 && blocks > chain_limit())) {
        displayBadBlink(file.path(), forward, block.address, block.address);
        return damaged();
      }
      back = block.address;
      if (!read_block(forward, dynamic(), index)) return unreadable(forward);
      address = forward;
    }
  }

  void unreadable(std::int64_t address) {
    if (maintenance()) {
      s.group_damage_ |= scan_damage::group_unreadable;
      return;
    }
    stop(msg::block_read_failed, address, file.path(), std::string("the scan stops"));
  }

  void damaged() {
    if (maintenance()) {
      s.group_damage_ |= scan_damage::back_link;
      return;
    }
    stop(msg::back_link_broken, file.path());
  }

  /// No chain is longer than the file has blocks.
  std::int64_t chain_limit() const {
    std::int64_t bytes = 0;
    os::FileInfo info;
    if (os::file_info(file.handle.fd(), info).ok()) bytes += info.size;
    if (file.over_handle && os::file_info(file.over_handle->fd(), info).ok()) bytes += info.size;
    return bytes / file.group_size + 1;
  }

  /// Latches and reads the group being visited again, after a pause: keys already handed out
  /// from its home group are not handed out again.
  void reread() {
    leave_group();
    s.split_image_ = true;
    const std::int64_t group = address_of(s.walk_group_);
    const LOCKSTATUS got = group_request(file, group, {}, s.latch_kind_, true);
    if (got != lock_status::granted) {
      s.end();
      DBlock_error(got, true);
    }
    s.latched_group_ = group;
    read_group();
  }

  int next(int mode) {
    bool started = std::exchange(s.started_here_, false);
    // A scan that let go of its group goes on where it was, under the latch again.
    if (std::exchange(s.released_, false)) {
      CriticalSection critical;
      reread();
      critical.leave();
    }
    for (;;) {
      if (const std::optional<int> handed = hand_out()) return *handed;
      if (passed_over) started = false;
      CriticalSection critical;
      if (s.latched_group_ != 0 || s.in_group_) {
        if (mode != scan_mode::next_restart) leave_group();
        if (s.group_damage_ != 0) continue;
        if ((file.flags & scan_file_flag::one_group) && !started) {
          critical.leave();
          return scan_result::group_end;
        }
      }
      if (!advance()) {
        leave_group();
        s.finished_ = true;
        critical.leave();
        return started || mode == scan_mode::resume_incremental ? scan_result::empty : scan_result::end;
      }
      if (const std::optional<int> refused = latch_group(!(file.flags & scan_file_flag::no_wait))) {
        critical.leave();
        return *refused;
      }
      if (!s.split_image_) s.handed_keys_.clear();
      if (mode == scan_mode::position_next_group || mode == scan_mode::resume_incremental) {
        (void)DBrsemv(file, s.latched_group_, {}, s.latch_kind_);
        s.latched_group_ = 0;
        file.cur_block = address_of(s.walk_group_);
        critical.leave();
        return scan_result::positioned;
      }
      read_group();
      critical.leave();
    }
  }

  /// The next record the transaction wrote that the file's scan did not meet, or the end.
  static int hand_out_added(ScanState& s, STR& key, STR& record, bool keys_only) {
    std::optional<std::string> added = s.view_.next_added(keys_only ? nullptr : &s.record);
    db_op_code = op_code::none;
    if (!added) return scan_result::end;
    s.key = std::move(*added);
    if (keys_only) s.record.clear();
    key = s.key;
    record = s.record;
    return scan_result::key;
  }

  int run(int mode) {
    switch (mode) {
      case scan_mode::release:
        // Only a scan that remembers the keys it handed out can take up its group again without
        // repeating them; one that cannot keeps its latch.
        if (s.latched_group_ != 0 && s.next_item_ < s.items_.size() && s.key_buffer_) {
          (void)DBrsemv(file, s.latched_group_, {}, s.latch_kind_);
          s.latched_group_ = 0;
          s.items_.clear();
          s.next_item_ = 0;
          s.blocks_used_ = 0;
          s.in_group_ = false;
          s.released_ = true;
        }
        return 0;
      case scan_mode::next_restart:
        if (file.flags & scan_file_flag::restart_group) {
          // The group is read again from its start: a latch let go before is not taken up
          // again where it was.
          s.released_ = false;
          s.group_number_ = s.saved_group_number_;
          s.walk_group_ = s.saved_walk_group_;
          leave_group();
          file.flags &= ~scan_file_flag::restart_group;
        }
        return next(mode);
      case scan_mode::reposition:
        if (s.finished_) return scan_result::end;
        reread();
        return scan_result::positioned;
      case scan_mode::resume_incremental:
        if (s.finished_) return scan_result::end;
        reread();
        return next(scan_mode::position_next_group);
      case scan_mode::position_next_group:
      case scan_mode::next: return next(mode);
      default: return scan_result::end;
    }
  }
};

namespace {

// The scan states of this process, for `release_scan_latches`.
std::vector<ScanState*>& live_scans() {
  static std::vector<ScanState*> scans;
  return scans;
}

}  // namespace

ScanState::ScanState() { live_scans().push_back(this); }
ScanState::~ScanState() {
  end();
  std::erase(live_scans(), this);
}

void release_scan_latches() {
  for (ScanState* scan : live_scans()) {
    if (!scan->running() || !is_grouped_type(scan->file()->type)) continue;
    STR key, record;
    std::int64_t count = 0;
    (void)DBscan(*scan->file(), scan_mode::release, key, record, 0, true, count, scan);
  }
}

void end_scan_of(const FDESC& file) {
  if (SHd_global.file() == &file) SHd_global.end();
}

void ScanState::end() {
  released_ = false;
  other_.reset();
  view_.clear();
  if (!file_) return;
  FDESC& file = *file_;
  CriticalSection critical;
  file.flags &= ~(scan_file_flag::held | scan_file_flag::one_group);
  if (latched_group_ != 0) (void)DBrsemv(file, latched_group_, {}, latch_kind_);
  latched_group_ = 0;
  if (registered_ && file.t30) {
    const HeaderLatch latch(file, {});
    const std::span<std::byte> block = control_of(file);
    const std::int64_t scans = get_control_value(block, file.layout, ControlValue::scan_count);
    if (scans > 0) set_control_value(block, file.layout, ControlValue::scan_count, scans - 1);
  }
  registered_ = false;
  blocks_used_ = 0;
  items_.clear();
  next_item_ = 0;
  handed_keys_.clear();
  seen_index_.clear();
  in_group_ = false;
  group_damage_ = 0;
  group_number_ = -1;
  file_ = nullptr;
  critical.leave();
}

namespace {

/// The scans of files of other hosts: the server keeps each under a token; the key and record
/// handed out live here until the scan's next call.
struct RemoteScan {
  int token = 0;
  std::string key, record;
};
std::map<const ScanState*, RemoteScan>& remote_scans() {
  static std::map<const ScanState*, RemoteScan> scans;
  return scans;
}

int remote_scan(FDESC& file, int mode, STR& key, STR& record, int flags, bool keys_only, std::int64_t& count,
                const ScanState* state) {
  RemoteScan& scan = remote_scans()[state];
  if (mode == scan_mode::end && scan.token == 0) {
    remote_scans().erase(state);
    return scan_result::ended;
  }
  if (mode != scan_mode::start && mode != scan_mode::end && scan.token == 0) return scan_result::end;
  if (mode == scan_mode::start) scan.token = 0;
  std::int64_t latched = 0;
  scan.key.assign(key);
  const int result =
      netDBscan(file, mode, scan.key, scan.record, flags, keys_only, count, scan.token, latched);
  if (mode == scan_mode::end || result < 0) {
    const int ended = mode == scan_mode::end ? scan_result::ended : result;
    remote_scans().erase(state);
    return ended;
  }
  key = scan.key;
  record = scan.record;
  return result;
}

}  // namespace

int DBscan(FDESC& file, int mode, STR& key, STR& record, int flags, bool keys_only, std::int64_t& count,
           ScanState* state) {
  ScanState& s = state ? *state : SHd_global;
  s.filtered_ = false;
  if (!file.in_use) fatal(msg::file_not_open);
  if (file.remote) return remote_scan(file, mode, key, record, flags, keys_only, count, &s);
  key = {};
  record = {};
  if (mode == scan_mode::end) {
    s.end();
    return scan_result::ended;
  }
  // A directory file has no OS file of its own: its records are opened one by one.
  if (!is_directory_type(file.type) && file.type != DBTYPE::XMLDATA &&
      (file.handle.check() != 0 || (file.over_handle && file.over_handle->check() != 0)))
    fatal(msg::file_reopen_failed, file.path(), std::string("the file cannot be opened again"));
  if (mode == scan_mode::start) count_file_activity(file, scan_start_counter);
  // The records the transaction wrote that the file does not hold, once the file's own are out.
  if (mode != scan_mode::start && s.view_.adding()) {
    if (mode == scan_mode::release) return 0;
    if (mode == scan_mode::reposition) return scan_result::positioned;
    return GroupScan::hand_out_added(s, key, record, keys_only);
  }
  const bool viewed = !(flags & (scan_flag::maintenance | scan_flag::as_stored));
  const bool starting = mode == scan_mode::start;
  int result = scan_result::end;
  if (is_grouped_type(file.type)) {
    if (mode == scan_mode::start) {
      if (const int failed = GroupScan::start(s, file, flags); failed != 0) return failed;
      if (viewed) s.view_.begin(file);
      mode = scan_mode::next;
    } else if (s.file_ != &file) {
      return scan_result::end;
    }
    GroupScan scan{s, file, flags, keys_only, count};
    for (result = scan.run(mode); result == scan_result::key; result = scan.run(mode)) {
      map_scanned(file, s, state != nullptr, keys_only);
      if (s.view_.pass(s.key, keys_only ? nullptr : &s.record)) break;
      if (mode == scan_mode::resume_incremental) mode = scan_mode::position_next_group;
    }
  } else if (const OrganisationScanMaker maker = organisation_scan(file.type)) {
    if (mode == scan_mode::start) {
      s.end();
      s.other_ = maker(file);
      if (!s.other_) return scan_result::end;
      if (viewed) s.view_.begin(file);
    } else if (!s.other_) {
      return scan_result::end;
    }
    for (result = s.other_->next(mode, s.key, s.record, flags, keys_only); result == scan_result::key;
         result = s.other_->next(scan_mode::next, s.key, s.record, flags, keys_only)) {
      map_scanned(file, s, state != nullptr, keys_only);
      if (s.view_.pass(s.key, keys_only ? nullptr : &s.record)) break;
    }
  } else if (mode == scan_mode::start) {
    warning(msg::scan_type_unsupported, file.path(), file.type);
  }
  if ((result == scan_result::end || result == scan_result::empty) && s.view_.active()) {
    s.view_.start_adding();
    if (const int added = GroupScan::hand_out_added(s, key, record, keys_only); added == scan_result::key)
      return added;
  }
  // A start that the transaction's deletes left with nothing ends as an empty file does.
  if (starting && s.view_.active() && result == scan_result::end) result = scan_result::empty;
  if (result == scan_result::key || result > 0) {
    key = s.key;
    record = s.record;
  }
  db_op_code = op_code::none;
  return result;
}

}  // namespace kestrune
