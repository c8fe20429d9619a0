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

#include <utility>

#include "base/critical.h"
#include "base/fatal.h"
#include "base/msg.h"
#include "file/block.h"
#include "file/header.h"
#include "file/latch.h"
#include "file/organisation_scan.h"
#include "file/records.h"
#include "file/walk.h"
#include "lock/latch.h"
#include "os/file.h"
#include "platform/managed_file.h"
#include "platform/process_segment.h"
#include "platform/system_segment.h"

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

}  // namespace

/// The group scan proper. A friend of the state, holding its steps.
struct GroupScan {
  ScanState& s;
  FDESC& file;
  int flags;
  bool keys_only;
  std::int64_t& count;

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

  /// Hands out the next item of the current group, or the damage a maintenance walk noted there.
  std::optional<int> hand_out() {
    if (s.group_damage_ != 0 && s.pending_.empty()) {
      s.key.clear();
      s.record.clear();
      return std::exchange(s.group_damage_, 0);
    }
    if (s.pending_.empty()) return std::nullopt;
    ScannedItem item = std::move(s.pending_.front());
    s.pending_.pop_front();
    s.key = std::move(item.key);
    s.record = std::move(item.record);
    if (maintenance()) return item.damage;
    if (s.key_buffer_) s.keys_seen_.insert(s.key);
    return scan_result::key;
  }

  /// Leaves the group the scan holds: writes back what a maintenance walk changed, then
  /// releases its latch.
  void leave_group() {
    if (s.walk_ && maintenance()) {
      file.flags &= ~scan_file_flag::take_all;
      if (s.walk_->commit() != 0) s.group_damage_ |= scan_damage::write_back;
    }
    s.walk_.reset();
    s.pending_.clear();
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

  /// Latches the group being visited. 0, or the result to return.
  std::optional<int> latch_group(bool wait) {
    const std::int64_t group = address_of(s.walk_group_);
    const int got = DBrsemp(file, group, {}, s.latch_kind_, wait);
    if (got == 0) {
      s.latched_group_ = group;
      return std::nullopt;
    }
    if (got > 0 && !wait) {
      if (!(file.flags & scan_file_flag::quiet_busy)) warning(msg::record_locked_by, got);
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

  /// The size of the item at `a` in the walk's current block.
  std::int64_t item_size(const ItemHeader& header, std::int64_t a) const {
    const std::int64_t end = s.walk_->block_address() + file.group_size;
    if (!header.flag(item_flag::forward_to_over) && header.forward > a && header.forward < end)
      return header.forward - a;
    return end - a;
  }

  /// Whether a maintenance walk takes the item, restamping it as the flags ask.
  bool take_by_stamp(ItemHeader& header, GroupWalk& walk) {
    if (header.flag(item_mark9)) {
      header.flags = *with_flag(header.flags, item_mark9, 0);
      walk.touch();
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
        walk.touch();
      }
    }
    return true;
  }

  /// The key of the item at the walk's current position, or nothing when it is damaged.
  std::optional<std::string> key_of(const ItemHeader& header, std::int64_t size) {
    const GroupWalk& walk = *s.walk_;
    const std::span<std::byte> block = s.walk_->block();
    const std::size_t start =
        walk.item_offset() +
        (header.flag(item_flag::overflow) ? walk.items().extension_offset() : walk.items().header_size());
    const std::size_t end = std::min(walk.item_offset() + static_cast<std::size_t>(size), block.size());
    std::string key;
    for (std::size_t i = start; i < end; ++i) {
      if (block[i] == std::byte{0xFF}) return key;
      key.push_back(static_cast<char>(block[i]));
    }
    return std::nullopt;
  }

  /// Reads one item in use into the pending items. False when the group must not be read on.
  bool take_item(ItemHeader header, std::int64_t a, std::int64_t size) {
    GroupWalk& walk = *s.walk_;
    int damage = 0;
    if (maintenance()) {
      ++count;
      const bool taken = take_by_stamp(header, walk);
      walk.items().write(walk.block(), walk.item_offset(), header);
      if (!taken) return true;
    }
    std::optional<std::string> key = key_of(header, size);
    if (!key || static_cast<std::int64_t>(key->size()) > file.max_key) {
      if (maintenance()) {
        s.pending_.push_back({key.value_or(""), {}, scan_damage::bad_key});
        return true;
      }
      const std::string shown = key.value_or("").substr(0, 58);
      const std::string path = file.path();
      const std::int64_t group = address_of(s.walk_group_);
      s.end();
      warning(msg::scan_key_damaged, path, group, shown);
      fatal(msg::scan_item_damaged, path);
    }
    if (static_cast<int>(key->size()) > installation_max_key() && !maintenance()) {
      const auto length = static_cast<int>(key->size());
      s.end();
      fatal(msg::key_over_limit, length, installation_max_key());
    }
    if (s.split_image_ && s.key_buffer_ && s.keys_seen_.contains(*key)) return true;
    std::string record;
    if (!keys_only) {
      walk.set_item(a, walk.blink);
      if (group_read(walk, record) != 0) {
        if (!maintenance()) {
          const std::string path = file.path();
          s.end();
          fatal(msg::scan_item_damaged, path);
        }
        damage |= scan_damage::overflow_unreadable;
      }
    }
    s.pending_.push_back({std::move(*key), std::move(record), damage});
    return true;
  }

  /// Reads the items of the group being visited into the pending items. A maintenance walk
  /// notes damage and stops there; any other scan stops with a fatal error.
  void read_group() {
    s.walk_ = std::make_unique<GroupWalk>(file);
    GroupWalk& walk = *s.walk_;
    s.in_group_ = true;
    const std::int64_t group = address_of(s.walk_group_);
    if (!walk.load_block(group, false)) {
      if (maintenance()) {
        s.group_damage_ |= scan_damage::group_unreadable;
        return;
      }
      stop(msg::block_read_failed, group, file.path(), std::string("the scan stops"));
    }
    walk.set_item(group, 0);
    std::int64_t blocks = 0;
    for (;;) {
      const std::int64_t a = walk.item_address();
      const ItemHeader header = walk.item();
      const std::int64_t size = item_size(header, a);
      if ((header.size_xor_back ^ size) != walk.blink ||
          size < static_cast<std::int64_t>(walk.items().header_size())) {
        displayBadBlink(walk.in_over() ? file.over_handle->path() : file.path(), header.size_xor_back ^ size,
                        walk.blink, walk.block_address());
        if (maintenance()) {
          s.group_damage_ |= scan_damage::back_link;
          return;
        }
        stop(msg::back_link_broken, file.path());
      }
      if (!header.flag(item_flag::free) && !take_item(header, a, size)) return;
      if (header.forward == 0) return;
      const std::int64_t end = walk.block_address() + file.group_size;
      if (!header.flag(item_flag::forward_to_over) && header.forward > a && header.forward < end) {
        walk.set_item(header.forward, a);
        continue;
      }
      // The chain goes on in another block.
      const std::int64_t forward = header.forward;
      const bool aligned = forward >= file.first_group && (forward - file.first_group) % file.group_size == 0;
      const std::int64_t previous = walk.block_address();
      if (!aligned || ++blocks > chain_limit()) {
        displayBadBlink(file.path(), forward, previous, previous);
        if (maintenance()) {
          s.group_damage_ |= scan_damage::back_link;
          return;
        }
        stop(msg::back_link_broken, file.path());
      }
      if (!walk.load_block(forward, dynamic())) {
        if (maintenance()) {
          s.group_damage_ |= scan_damage::group_unreadable;
          return;
        }
        stop(msg::block_read_failed, forward, file.path(), std::string("the scan stops"));
      }
      walk.set_item(forward, previous);
    }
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
    const int got = DBrsemp(file, group, {}, s.latch_kind_, true);
    if (got != 0) {
      s.end();
      DBlock_error(got, true);
    }
    s.latched_group_ = group;
    read_group();
  }

  int next(int mode) {
    const bool started = std::exchange(s.started_here_, false);
    for (;;) {
      if (const std::optional<int> handed = hand_out()) return *handed;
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
      if (!s.split_image_) s.keys_seen_.clear();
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

  int run(int mode) {
    switch (mode) {
      case scan_mode::release:
        if (s.latched_group_ != 0 && !s.pending_.empty()) {
          (void)DBrsemv(file, s.latched_group_, {}, s.latch_kind_);
          s.latched_group_ = 0;
          s.pending_.clear();
          s.walk_.reset();
          s.in_group_ = false;
        }
        return 0;
      case scan_mode::next_restart:
        if (file.flags & scan_file_flag::restart_group) {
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

ScanState::ScanState() = default;
ScanState::~ScanState() { end(); }

void ScanState::end() {
  other_.reset();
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
  walk_.reset();
  pending_.clear();
  keys_seen_.clear();
  in_group_ = false;
  group_damage_ = 0;
  group_number_ = -1;
  file_ = nullptr;
  critical.leave();
}

int DBscan(FDESC& file, int mode, STR& key, STR& record, int flags, bool keys_only, std::int64_t& count,
           ScanState* state) {
  ScanState& s = state ? *state : SHd_global;
  if (!file.in_use) fatal(msg::file_not_open);
  key = {};
  record = {};
  if (mode == scan_mode::end) {
    s.end();
    return scan_result::ended;
  }
  // A directory file has no OS file of its own: its records are opened one by one.
  if (!is_directory_type(file.type) &&
      (file.handle.check() != 0 || (file.over_handle && file.over_handle->check() != 0)))
    fatal(msg::file_reopen_failed, file.path(), std::string("the file cannot be opened again"));
  if (mode == scan_mode::start) count_file_activity(file, scan_start_counter);
  int result = scan_result::end;
  if (is_grouped_type(file.type)) {
    if (mode == scan_mode::start) {
      if (const int failed = GroupScan::start(s, file, flags); failed != 0) return failed;
      mode = scan_mode::next;
    } else if (s.file_ != &file) {
      return scan_result::end;
    }
    GroupScan scan{s, file, flags, keys_only, count};
    result = scan.run(mode);
  } else if (const OrganisationScanMaker maker = organisation_scan(file.type)) {
    if (mode == scan_mode::start) {
      s.end();
      s.other_ = maker(file);
      if (!s.other_) return scan_result::end;
    } else if (!s.other_) {
      return scan_result::end;
    }
    result = s.other_->next(mode, s.key, s.record, flags, keys_only);
  } else if (mode == scan_mode::start) {
    warning(msg::scan_type_unsupported, file.path(), file.type);
  }
  if (result == scan_result::key || result > 0) {
    key = s.key;
    record = s.record;
  }
  db_op_code = op_code::none;
  return result;
}

}  // namespace kestrune
