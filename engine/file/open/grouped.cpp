// Records of static hashed and dynamic files: each key hashes to a group, a chain of blocks
// whose items hold the records (see docs/file-formats.md).

#include <bit>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "file/file_latches.h"
#include "file/groups/block.h"
#include "file/groups/record_format.h"
#include "file/groups/space.h"
#include "file/groups/walk.h"
#include "file/hash.h"
#include "file/header_io.h"
#include "file/moved_group.h"
#include "file/open/dynamic_table.h"
#include "file/open/index_map.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "lock/latch.h"
#include "lock/records/release.h"

namespace kestrune {

namespace {

DynamicResize* resize = nullptr;

constexpr int lock_wait_budget = 1200;

std::span<std::byte> control_of(FDESC& file) {
  return {file.t30, static_cast<std::size_t>(control_block_size(file.layout))};
}

}  // namespace

void set_dynamic_resize(DynamicResize* r) { resize = r; }

std::int64_t group_of(FDESC& file, STR key) {
  if (file.type == DBTYPE::DYNAMIC) {
    const LinearHash where = linear_hash_of(file);
    file.last_hash = static_cast<std::int64_t>(phash(where.hash_type)(key));
    return file.first_group +
           dynamic_group_number(static_cast<std::uint32_t>(file.last_hash), where) * file.group_size;
  }
  const std::uint64_t hash = phash(file.type)(key);
  return static_group_address(static_cast<std::uint32_t>(hash), file.modulus, file.first_group,
                              file.group_size);
}

std::uint64_t group_order(FDESC& file, STR key) {
  if (file.type != DBTYPE::DYNAMIC) return static_cast<std::uint64_t>(group_of(file, key));
  // A dynamic file's group is the hash modulo B or 2B, B its base modulus, which doubles and
  // halves as the file splits and merges: B is an odd number b times a power of two. Keys sorted
  // by their hash modulo b, then by the bits of the hash over b from the lowest up, lie together
  // by their remainder modulo every b times a power of two, and so by every group they can have.
  const LinearHash where = linear_hash_of(file);
  const std::uint32_t hash = static_cast<std::uint32_t>(phash(where.hash_type)(key)) & 0x7FFFFFFFu;
  std::uint64_t odd = where.base_modulus > 0 ? static_cast<std::uint64_t>(where.base_modulus) : 1;
  odd >>= std::countr_zero(odd);
  const auto above = static_cast<std::uint32_t>(hash / odd);
  std::uint32_t reversed = 0;
  for (std::uint32_t bits = above, n = 0; n < 32; ++n, bits >>= 1) reversed = (reversed << 1) | (bits & 1);
  return (static_cast<std::uint64_t>(hash % odd) << 32) | reversed;
}

std::int64_t group_of_last_hash(FDESC& file) {
  const LinearHash where = linear_hash_of(file);
  return file.first_group +
         dynamic_group_number(static_cast<std::uint32_t>(file.last_hash), where) * file.group_size;
}

namespace {

/// Follows a group that a resize moved: the file named by header field 94 now holds it, or,
/// when that field is empty, the resize has finished and the file is opened afresh. Returns the
/// descriptor to go on with, or null with `status` 7.
/// Sets `keep_locks_at_close` for a scope.
class KeepLocksAtClose {
 public:
  KeepLocksAtClose() : was_(keep_locks_at_close) { keep_locks_at_close = true; }
  ~KeepLocksAtClose() { keep_locks_at_close = was_; }
  KeepLocksAtClose(const KeepLocksAtClose&) = delete;
  KeepLocksAtClose& operator=(const KeepLocksAtClose&) = delete;

 private:
  bool was_;
};

FDESC* resolve_moved(FDESC& file, int& status) {
  std::vector<std::byte> field(
      static_cast<std::size_t>(field_position(file.layout, header_field::resize_redirect)->size));
  if (group_request(file, 0, {}, latch_request::read, true) != lock_status::granted)
    fatal(msg::header_latch_failed, file.path());
  // The field is read where the layout keeps it, whatever the group size.
  const bool read = read_header_bytes(file, file.handle, header_field::resize_redirect, field);
  (void)DBrsemv(file, 0, {}, latch_request::read);
  if (!read) {
    status = read_status::unreadable;
    return nullptr;
  }
  std::string target(reinterpret_cast<const char*>(field.data()), field.size());
  target.resize(std::strlen(target.c_str()));
  int open = 0;
  if (!target.empty()) {
    if (!file.linked) {
      auto redirect = std::make_unique<FDESC>();
      if (!DBopen(*redirect, target, open, open_flag::closable)) {
        warning(msg::file_reopen_failed, target,
                std::string("the file a resize moved records to cannot be opened"));
        status = read_status::unreadable;
        return nullptr;
      }
      file.linked = std::move(redirect);
    }
    return file.linked.get();
  }
  // The resize has finished. A descriptor opened more than once goes on through its redirect,
  // which its other users may be reading through, until it is closed.
  if (file.linked && file.open_count > 1) return file.linked.get();
  // Otherwise the descriptor takes the file as it now is, and the locks taken through it go on
  // through the file reopened in its place.
  const KeepLocksAtClose keep;
  std::string path = file.path();
  if (file.type == DBTYPE::DYNAMIC) path.resize(path.size() - std::strlen("/DATA.30"));
  if (file.linked && file.open_count <= 1) {
    std::unique_ptr<FDESC> next = std::move(file.linked);
    DBclose(file);
    file = std::move(*next);
    fdlist_rebind(next.get(), &file);
    return &file;
  }
  FDESC* answer = &file;
  if (file.open_count > 1) {
    file.linked = std::make_unique<FDESC>();
    answer = file.linked.get();
  } else {
    DBclose(file);
  }
  if (!DBopen(*answer, path, open, open_flag::closable)) {
    warning(msg::file_reopen_failed, path, std::string("the resized file cannot be opened"));
    status = read_status::unreadable;
    return nullptr;
  }
  return answer;
}

std::string grouped_read(FDESC& file, STR key, int& status) {
  for (;;) {
    // Signals wait while a latch is held; they are delivered once it is released.
    CriticalSection critical;
    const std::int64_t group = group_of(file, key);
    if (group_request(file, group, key, latch_request::read, false) != lock_status::granted)
      fatal(msg::header_latch_failed, file.path());
    // A split in another process can move the key between hashing and latching; the key's hash
    // stays, only the group it leads to is worked out again.
    if (file.type == DBTYPE::DYNAMIC && group_of_last_hash(file) != group) {
      (void)DBrsemv(file, group, {}, latch_request::read);
      continue;
    }
    GroupWalk walk(file, true);  // under the group's latch
    std::string record;
    const WalkResult found = walk.find(group, key, 0);
    if (found == WalkResult::moved) {
      (void)DBrsemv(file, group, {}, latch_request::read);
      const MovedGroupFollow follow;
      FDESC* to = follow.too_deep() ? nullptr : resolve_moved(file, status);
      if (!to || DBread_check(*to, {}, CheckMode::read) != ReadCheck::ok) {
        status = read_status::unreadable;
        return {};
      }
      return group_read_by_type(*to, key, status);
    }
    if (found == WalkResult::failed)
      status = read_status::unreadable;
    else if (found == WalkResult::absent)
      status = read_status::not_found;
    else if (group_read(walk, record) != 0) {
      // What was assembled before the damage is no record.
      record.clear();
      status = read_status::unreadable;
    } else
      status = read_status::found;
    if (DBrsemv(file, group, {}, latch_request::read) != lock_status::granted) {
      record.clear();
      status = read_status::latch;
    }
    db_op_code = op_code::none;
    critical.leave();
    return record;
  }
}

/// Takes the group's WRITE latch for `key`, waiting behind another process's update lock.
/// Returns the group, or nothing when the operation gives up (result 2).
struct LatchedGroup {
  std::int64_t group = 0;
  bool own_lock = false;  // this process holds the record's update lock
};

std::optional<LatchedGroup> latch_group(FDESC& file, STR key, int flags, int* status,
                                        std::optional<CriticalSection>& critical) {
  int budget = lock_wait_budget;
  for (;;) {
    const std::int64_t group = group_of(file, key);
    if (DBwsemp(file, group, key, false) != lock_status::granted) return std::nullopt;
    LatchedGroup latched{group, false};
    if (watchlock == own_lock_signature() && watchlock != 0) {
      if (status) *status = write_status::lock_met;
      latched.own_lock = true;
      count_file_activity(file, file_counter::own_lock_writes);
    } else if (watchlock != 0) {
      if ((flags & write_flag::no_wait) || budget == 0) {
        if (status) *status = write_status::lock_met;
        return std::nullopt;
      }
      if (budget == lock_wait_budget) count_file_activity(file, file_counter::lock_waits);
      --budget;
      // Signals are delivered while the write waits without its latch.
      critical->leave();
      critical.reset();
      std::this_thread::sleep_for(std::chrono::seconds(1));
      critical.emplace();
      continue;
    }
    if (file.type == DBTYPE::DYNAMIC && group_of(file, key) != group) {
      DBwsemv(file, group);
      continue;
    }
    return latched;
  }
}

void release_group(FDESC& file, const LatchedGroup& latched, STR key, int flags) {
  if (latched.own_lock && !(flags & write_flag::keep_lock))
    (void)DBwsemu(file, latched.group, key);
  else
    DBwsemv(file, latched.group);
}

/// Rewrites header field 82 or 4 from the descriptor's copy, under the header latch.
void write_marker(FDESC& file, STR key, int field, std::int64_t value) {
  const HeaderLatch latch(file, key);
  if (latch.held()) (void)write_header_field(file, file.handle, field, value);
}

/// Adds the change of item bytes to a dynamic file's space, then splits or merges it when its
/// load has passed a threshold.
// The file's load in per cent of its groups' bytes, from values that may be changing.
std::uint64_t load_now(FDESC& file, std::uint64_t space) {
  const std::span<std::byte> control = control_of(file);
  const std::int64_t modulus = peek_control_value(control, file.layout, ControlValue::current_modulus);
  const auto per_cent =
      static_cast<std::uint64_t>(file.group_size) * static_cast<std::uint64_t>(modulus) / 100;
  return per_cent ? space / per_cent : 0;
}

// Whether the load calls for a merge (a delete or a shrinking write) or a split (a growing write).
bool resize_due(FDESC& file, std::uint64_t load, std::int64_t delta, bool deleting) {
  const std::span<std::byte> control = control_of(file);
  const auto split =
      static_cast<std::uint64_t>(get_control_value(control, file.layout, ControlValue::split_load));
  const auto merge =
      static_cast<std::uint64_t>(get_control_value(control, file.layout, ControlValue::merge_load));
  return ((deleting || delta < 0) && load < merge) || (!deleting && delta > 0 && load > split);
}

void resize_check(FDESC& file, STR key, std::int64_t delta, bool deleting) {
  // The change of file space is added in one atomic step, so that writers need not queue on the
  // header latch for it; the latch is taken only when the load has crossed a threshold, and the
  // load is then weighed again under it.
  const auto space = static_cast<std::uint64_t>(add_file_space(control_of(file), file.layout, delta));
  if (!resize || !resize_due(file, load_now(file, space), delta, deleting)) return;
  const int passes = deleting ? 10 : 11;
  for (int pass = 0; pass < passes; ++pass) {
    int rc = 0;
    {
      const HeaderLatch latch(file, key);
      if (!latch.held()) return;
      const bool was_locked = T30zero_is_locked;
      T30zero_is_locked = true;
      const std::span<std::byte> control = control_of(file);
      const auto space_now =
          static_cast<std::uint64_t>(get_control_value(control, file.layout, ControlValue::file_space));
      const std::uint64_t load = load_now(file, space_now);
      if (resize_due(file, load, delta, deleting))
        rc = (deleting || delta < 0) ? resize->DBmerget30(file) : resize->DBsplit30(file);
      T30zero_is_locked = was_locked;
    }
    if (rc != -3) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

/// The two-bit stamp of a new item.
int item_stamp(const FDESC& file) {
  if (!(file.sql_flags & 0x10)) return DBBFLG;
  return file.sql_flags & 1 ? 0 : file.sql_flags & 2 ? 1 : 2;
}

/// Ends the piece `[data_end, piece_end)` of `piece` with its pad and sets flag 5 as it needs.
void pad_piece(std::span<std::byte> block, std::size_t data_end, std::size_t piece_end, int revision,
               ItemHeader& header) {
  const std::span<std::byte> pad = block.subspan(data_end, piece_end - data_end);
  if (revision >= pad_trailer_revision)
    DBwrite_pads(pad, revision);
  else
    std::fill(pad.begin(), pad.end(), std::byte{0xFF});
  header.flags = *with_flag(header.flags, item_flag::padded, pad.empty() ? 0 : 1);
}

/// A record put into the walk's blocks in memory: what writing it leaves to do.
struct PlacedRecord {
  std::int64_t delta = 0;           // item bytes allocated less those freed
  std::int64_t old_overflow = 0;    // the old record's buffers, given back once the new item is written
  std::vector<std::int64_t> chain;  // the buffers taken for the record
  GroupWalk::BlockAt item_block;    // the block that holds the new item
};

/// Puts the record into the walk's group in memory: in place, or in a new item (and overflow
/// buffers). False when no room could be had, with nothing changed in the file.
bool stage_record(GroupWalk& walk, WalkResult found, STR key, STR record, const RecordPlan& plan,
                  PlacedRecord& placed) {
  FDESC& file = walk.file();
  const ItemLayout& items = walk.items();
  const auto h = static_cast<std::int64_t>(items.header_size());
  const bool dynamic = file.type == DBTYPE::DYNAMIC;
  bool in_place = false;
  if (found == WalkResult::found) {
    const ItemHeader old = walk.item();
    in_place = !plan.large && !old.flag(item_flag::overflow) && h + plan.need <= walk.item_size();
    if (!in_place) {
      const FreedItem freed = DBdelitem(walk, plan.need);
      placed.old_overflow = freed.overflow_first;
      placed.delta -= freed.size;
    }
  }
  if (!in_place) {
    if (!DBalloc(walk, plan.need)) return false;
    placed.delta += walk.item_size();
  }
  const std::int64_t item_size = walk.item_size();
  const std::int64_t buffers = plan.large
                                   ? overflow_buffers(file, static_cast<std::int64_t>(key.size()),
                                                      static_cast<std::int64_t>(record.size()), item_size)
                                   : 0;
  if (!dynamic && plan.large) count_file_activity(file, file_counter::large_writes);

  std::vector<std::int64_t>& chain = placed.chain;
  if (buffers > 0) {
    chain = take_overflow_buffers(file, static_cast<int>(buffers), key, 0);
    if (chain.empty()) {
      Post_DBgetover(file);
      return false;
    }
  }
  ItemHeader header = walk.item();
  std::uint32_t flags = header.flags;
  flags = *with_flag(flags, item_flag::two_bit_code, item_stamp(file));
  flags = *with_flag(flags, item_flag::pad_trailer, file.revision >= pad_trailer_revision);
  flags = *with_flag(flags, item_flag::overflow, buffers > 0);
  flags = *with_flag(flags, item_flag::all_in_buffers, 0);
  flags = *with_flag(flags, item_flag::free, 0);
  header.flags = flags;

  std::span<std::byte> block = walk.block();
  const std::size_t at = walk.item_offset();
  const std::int64_t primary_block = walk.block_address();
  placed.item_block = {primary_block, walk.in_over()};
  if (buffers > 0) items.set_overflow(block, at, chain.front(), static_cast<std::int32_t>(buffers));
  std::size_t pos = at + (buffers > 0 ? items.extension_offset() : items.header_size());
  const std::size_t item_end = at + static_cast<std::size_t>(item_size);
  std::memcpy(block.data() + pos, key.data(), key.size());
  pos += key.size();
  block[pos++] = std::byte{0xFF};
  std::size_t copied = std::min(record.size(), item_end - pos);
  std::memcpy(block.data() + pos, record.data(), copied);
  pos += copied;
  if (buffers == 0)
    pad_piece(block, pos, item_end, file.revision, header);
  else
    header.flags = *with_flag(header.flags, item_flag::padded, 0);
  items.write(block, at, header);
  walk.touch();

  std::int64_t previous = primary_block;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    std::span<std::byte> buffer = walk.add_fresh_block(chain[i], dynamic);
    const std::size_t room = static_cast<std::size_t>(file.group_size) - items.header_size();
    const std::size_t n = std::min(record.size() - copied, room);
    std::memcpy(buffer.data() + items.header_size(), record.data() + copied, n);
    copied += n;
    std::uint32_t buffer_flags = *with_flag(0, item_flag::overflow_buffer, 1);
    buffer_flags = *with_flag(buffer_flags, item_flag::pad_trailer, file.revision >= pad_trailer_revision);
    ItemHeader piece{i + 1 < chain.size() ? chain[i + 1] : 0, file.group_size ^ previous, buffer_flags};
    if (i + 1 == chain.size())
      pad_piece(buffer, items.header_size() + n, buffer.size(), file.revision, piece);
    items.write(buffer, 0, piece);
    previous = chain[i];
  }
  return true;
}

/// Gives back the buffers of the records a written group no longer names.
void release_old_overflow(FDESC& file, const PlacedRecord& placed, STR key) {
  if (placed.old_overflow == 0) return;
  (void)DBrelover(file, placed.old_overflow, key);
  Post_DBrelover(file);
}

/// Puts the record into the walk's group: in place, or in a new item (and overflow buffers),
/// and writes the group. Returns `written`, or the failure with the file as it was: `failed`, or
/// the failed block write's own result.
WriteResult place_record(GroupWalk& walk, WalkResult found, STR key, STR record, const RecordPlan& plan,
                         std::int64_t& stored_delta) {
  FDESC& file = walk.file();
  PlacedRecord placed;
  if (!stage_record(walk, found, key, record, plan, placed)) return WriteResult::failed;
  const std::vector<std::int64_t>& chain = placed.chain;
  // A crash point stops the write as a crash would: the record's blocks unwritten, or written
  // and not yet stamped.
  if (!chain.empty() && overflow_crash_point(26)) return WriteResult::failed;
  const int rc = walk.commit(placed.item_block.address, placed.item_block.in_over);
  if (rc == 0 && !chain.empty() && overflow_crash_point(27)) return WriteResult::failed;
  Post_DBgetover(file);
  if (rc != 0) {
    // The group is as it was; the buffers taken for the record go back to the free chain.
    if (!chain.empty()) (void)DBrelover(file, chain.front(), key);
    Post_DBrelover(file);
    return write_result_of(rc);
  }
  stored_delta = placed.delta;
  release_old_overflow(file, placed, key);
  return WriteResult::written;
}

/// Marks an SQL table changed at its first write since the mark was cleared.
void mark_table_changed(FDESC& file, STR key) {
  if (file.sql_time != 0 && !(file.sql_flags & sql_flag::changed)) {
    file.sql_flags |= sql_flag::changed;
    write_marker(file, key, header_field::sql_flags, file.sql_flags);
  }
}

// A resize moved the group, which the caller has released: `operation` goes on in the file the
// group went to, once that file allows it (its refusal is the result), with the move counted
// while it runs; `refused` when the moves run too deep or the file cannot be opened.
template <typename Operation>
WriteResult in_moved_file(FDESC& file, STR key, CheckMode mode, Operation operation) {
  int ignored = 0;
  const MovedGroupFollow follow;
  FDESC* to = follow.too_deep() ? nullptr : resolve_moved(file, ignored);
  if (!to) return WriteResult::refused;
  if (const ReadCheck check = DBread_check(*to, key, mode); check != ReadCheck::ok)
    return write_result_of(check);
  return operation(*to);
}

WriteResult grouped_write(FDESC& file, STR key, STR record, int flags, int& status) {
  std::optional<CriticalSection> critical(std::in_place);
  const std::optional<LatchedGroup> latched = latch_group(file, key, flags, &status, critical);
  if (!latched) {
    db_op_code = op_code::none;
    return WriteResult::locked;
  }
  const RecordPlan plan =
      plan_record(file, static_cast<std::int64_t>(key.size()), static_cast<std::int64_t>(record.size()));
  if (plan.large && file.type == DBTYPE::DYNAMIC) count_file_activity(file, file_counter::large_writes);
  GroupWalk walk(file, true);  // under the group's WRITE latch
  std::int64_t delta = 0;
  WriteResult result = WriteResult::failed;
  const WalkResult found = walk.find(latched->group, key, plan.need);
  if (found == WalkResult::moved) {
    release_group(file, *latched, key, flags);
    return in_moved_file(file, key, CheckMode::write,
                         [&](FDESC& to) { return group_write_by_type(to, key, record, flags, status); });
  }
  // The indexes need the record as it was; one that cannot be read is not replaced.
  std::optional<std::string> old;
  bool old_unreadable = false;
  if (found == WalkResult::found && indexes_enabled(file)) {
    old.emplace();
    old_unreadable = group_read(walk, *old) != 0;
  }
  if (found != WalkResult::failed && !old_unreadable)
    result = place_record(walk, found, key, record, plan, delta);
  // Only a stored record is indexed.
  if (result == WriteResult::written) {
    if (index_after_change(file, key, record, old) != 0) result = WriteResult::indexes_behind;
    record_changed = true;
  }

  mark_table_changed(file, key);
  release_group(file, *latched, key, flags);
  if (file.type == DBTYPE::DYNAMIC && delta != 0) resize_check(file, key, delta, false);
  db_op_code = op_code::none;
  critical->leave();
  return result;
}

/// A record of a group's run, put into the walk and not yet written.
struct StagedWrite {
  std::size_t index = 0;
  PlacedRecord placed;
  std::optional<std::string> old;  // the record as it was, for the indexes
};

/// The records of a group's run staged in its walk, and how many of the run's writes were tried.
struct StagedRun {
  std::vector<StagedWrite> writes;
  std::size_t tried = 0;
  bool moved = false;  // a resize moved the first record's group: nothing is staged
};

// The one-record writer, for a large record or a group that a resize moved.
std::size_t write_alone(FDESC& file, const GatheredRecord& write, int flags, WriteOutcome& outcome) {
  int status = 0;
  outcome.result = grouped_write(file, write.key, write.record, flags, status);
  outcome.changed = record_changed;
  return 1;
}

// Whether a record after the first joins the run: one the caller holds locked, not large, of the
// run's group, and with room in the block that the run fills.
bool joins_run(FDESC& file, const GatheredRecord& write, const RecordPlan& plan, std::int64_t run_bytes,
               std::int64_t group) {
  return write.lock != GatheredRecord::Lock::none && !plan.large &&
         run_bytes + plan.need <= file.group_size && group_of(file, write.key) == group;
}

// Stages `write` where the walk found its place; false when it cannot be placed.
bool stage_write(FDESC& file, GroupWalk& walk, WalkResult found, const GatheredRecord& write,
                 const RecordPlan& plan, StagedWrite& staged) {
  // The indexes need the record as it was; one that cannot be read is not replaced.
  bool old_unreadable = false;
  if (found == WalkResult::found && indexes_enabled(file)) {
    staged.old.emplace();
    old_unreadable = group_read(walk, *staged.old) != 0;
  }
  return found != WalkResult::failed && !old_unreadable &&
         stage_record(walk, found, write.key, write.record, plan, staged.placed);
}

// Stages the run that begins with the first of `writes` in the walk of its latched group. A
// record that cannot be placed ends the run with outcome `failed`.
StagedRun stage_run(FDESC& file, GroupWalk& walk, std::int64_t group, std::span<const GatheredRecord> writes,
                    const RecordPlan& first_plan, std::span<WriteOutcome> outcomes) {
  StagedRun run;
  std::int64_t run_bytes = 0;
  for (std::size_t n = 0; n < writes.size(); ++n) {
    const GatheredRecord& write = writes[n];
    const RecordPlan plan = n == 0 ? first_plan
                                   : plan_record(file, static_cast<std::int64_t>(write.key.size()),
                                                 static_cast<std::int64_t>(write.record.size()));
    WalkResult found = WalkResult::failed;
    if (n == 0) {
      // The chain is mapped for the records that follow, when any may join the run.
      found = walk.find(group, write.key, plan.need, writes.size() > 1);
      if (found == WalkResult::moved) {
        run.moved = true;
        return run;
      }
    } else {
      if (!joins_run(file, write, plan, run_bytes, group)) break;
      found = walk.find_again(write.key, plan.need);
      if (found == WalkResult::moved) break;
      if (write.lock == GatheredRecord::Lock::record)
        count_file_activity(file, file_counter::own_lock_writes);
    }
    run.tried = n + 1;
    StagedWrite next{n, {}, std::nullopt};
    if (!stage_write(file, walk, found, write, plan, next)) {
      outcomes[n].result = WriteResult::failed;
      break;
    }
    run_bytes += plan.need;
    run.writes.push_back(std::move(next));
    // A block taken for the group is written before another is taken.
    if (walk.holds_fresh_block()) break;
  }
  return run;
}

// Writes the group's changed blocks once for every staged record, then, when they are written,
// frees the overflow that each left and updates the indexes. The walk's result: 0, or its
// failure, which leaves the group as it was and is each staged record's result.
int commit_run(FDESC& file, GroupWalk& walk, std::span<const GatheredRecord> writes,
               const std::vector<StagedWrite>& staged, std::span<WriteOutcome> outcomes) {
  std::vector<GroupWalk::BlockAt> item_blocks;
  item_blocks.reserve(staged.size());
  for (const StagedWrite& write : staged) item_blocks.push_back(write.placed.item_block);
  const int rc = staged.empty() ? 0 : walk.commit(item_blocks);
  Post_DBgetover(file);
  for (const StagedWrite& write : staged) {
    WriteOutcome& outcome = outcomes[write.index];
    const GatheredRecord& given = writes[write.index];
    if (rc != 0) {
      // The group is as it was.
      outcome.result = write_result_of(rc);
      continue;
    }
    release_old_overflow(file, write.placed, given.key);
    // Only a stored record is indexed.
    if (index_after_change(file, given.key, given.record, write.old) != 0)
      outcome.result = WriteResult::indexes_behind;
    outcome.changed = true;
    record_changed = true;
  }
  return rc;
}

/// Writes the first of `writes` and those after it that lie in its group, under one latch with
/// one walk and one write of the group's changed blocks. The run ends before a record the caller
/// does not hold locked, a large record, one of another group, or once the records staged fill a
/// block; after a record whose room took a new overflow block; at a record that cannot be
/// placed, which fails with those before it written. Returns how many writes were tried.
std::size_t write_group_run(FDESC& file, std::span<const GatheredRecord> writes, int flags,
                            std::span<WriteOutcome> outcomes) {
  const GatheredRecord& first = writes.front();
  const RecordPlan first_plan = plan_record(file, static_cast<std::int64_t>(first.key.size()),
                                            static_cast<std::int64_t>(first.record.size()));
  if (first_plan.large) return write_alone(file, first, flags, outcomes[0]);
  std::optional<CriticalSection> critical(std::in_place);
  int status = 0;
  const std::optional<LatchedGroup> latched = latch_group(file, first.key, flags, &status, critical);
  if (!latched) {
    db_op_code = op_code::none;
    outcomes[0].result = WriteResult::locked;
    return 1;
  }
  GroupWalk walk(file, true);  // under the group's WRITE latch
  const StagedRun run = stage_run(file, walk, latched->group, writes, first_plan, outcomes);
  if (run.moved) {
    // The one-record writer follows the group to where a resize moved it.
    release_group(file, *latched, first.key, flags);
    return write_alone(file, first, flags, outcomes[0]);
  }
  const int rc = commit_run(file, walk, writes, run.writes, outcomes);
  mark_table_changed(file, first.key);
  release_group(file, *latched, first.key, flags);
  if (rc == 0 && file.type == DBTYPE::DYNAMIC)
    for (const StagedWrite& write : run.writes)
      if (write.placed.delta != 0) resize_check(file, writes[write.index].key, write.placed.delta, false);
  db_op_code = op_code::none;
  critical->leave();
  return run.tried;
}

std::size_t grouped_write_several(FDESC& file, std::span<const GatheredRecord> writes, int flags,
                                  std::span<WriteOutcome> outcomes) {
  std::size_t done = 0;
  while (done < writes.size()) {
    const std::size_t tried = write_group_run(file, writes.subspan(done), flags, outcomes.subspan(done));
    for (std::size_t n = done; n < done + tried; ++n)
      if (outcomes[n].result != WriteResult::written) return done + tried;
    done += tried;
  }
  return done;
}

WriteResult grouped_delete(FDESC& file, STR key, int flags) {
  std::optional<CriticalSection> critical(std::in_place);
  const std::optional<LatchedGroup> latched = latch_group(file, key, flags, nullptr, critical);
  if (!latched) return WriteResult::locked;
  GroupWalk walk(file, true);  // under the group's WRITE latch
  const WalkResult found = walk.find(latched->group, key, 0);
  if (found == WalkResult::moved) {
    release_group(file, *latched, key, flags);
    return in_moved_file(file, key, CheckMode::remove,
                         [&](FDESC& to) { return group_delete_by_type(to, key, flags); });
  }
  if (found == WalkResult::failed) {
    release_group(file, *latched, key, flags);
    return WriteResult::failed;
  }
  std::int64_t delta = 0;
  WriteResult result = WriteResult::written;
  if (found == WalkResult::found) {
    std::optional<std::string> old;
    if (indexes_enabled(file)) {
      old.emplace();
      if (group_read(walk, *old) != 0) {
        release_group(file, *latched, key, flags);
        return WriteResult::failed;
      }
    }
    const FreedItem freed = DBdelitem(walk, 0);
    delta -= freed.size;
    // The group's head item notes that the group has had a delete.
    bool first_delete = false;
    if (walk.load_block(latched->group, false)) {
      ItemHeader head = walk.items().read(walk.bytes(), 0);
      first_delete = !head.flag(item_flag::group_deleted);
      if (first_delete) {
        head.flags = *with_flag(head.flags, item_flag::group_deleted, 1);
        walk.items().write(walk.block(), 0, head);
        walk.touch();
      }
    }
    result = walk.commit(latched->group, false) == 0 ? WriteResult::written : WriteResult::failed;
    if (result == WriteResult::written) {
      if (freed.overflow_first != 0) {
        (void)DBrelover(file, freed.overflow_first, key);
        Post_DBrelover(file);
      }
      if (first_delete) {
        file.sql_flags |= sql_flag::changed;
        write_marker(file, key, header_field::sql_flags, file.sql_flags);
      }
      // The delete is whole; an index left stale makes it report the failure.
      if (index_after_change(file, key, std::nullopt, old) != 0) result = WriteResult::indexes_behind;
      record_changed = true;
    } else {
      delta = 0;
    }
  }
  release_group(file, *latched, key, flags);
  if (file.type == DBTYPE::DYNAMIC) resize_check(file, key, delta, true);
  critical->leave();
  return result;
}

}  // namespace

FDESC* t30_read_open(FDESC& file, int& status) { return resolve_moved(file, status); }

int group_read(GroupWalk& walk, std::string& result) {
  FDESC& file = walk.file();
  const ItemLayout& items = walk.items();
  const ItemHeader header = walk.item();
  const std::span<const std::byte> block = walk.bytes();
  const std::size_t at = walk.item_offset();
  std::int64_t size = walk.item_size() - static_cast<std::int64_t>(items.header_size());
  std::int32_t count = 0;
  std::size_t data = at + items.header_size();
  if (header.flag(item_flag::overflow) && items.overflow_count(block, at) > 0) {
    count = items.overflow_count(block, at);
    data = at + items.extension_offset();
    size -= overflow_extension_size(file);
    count_file_activity(file, file_counter::overflow_reads);
  }
  // Skip the record id and its 0xFF.
  while (size > 0 && block[data] != std::byte{0xFF}) {
    ++data;
    --size;
  }
  if (size <= 0) {
    warning(msg::pad_damaged, file.path());
    return -1;
  }
  ++data;
  --size;
  if (header.flag(item_flag::all_in_buffers) && count > 0) size = 0;
  result.assign(reinterpret_cast<const char*>(block.data() + data), static_cast<std::size_t>(size));
  std::size_t last_piece_length = static_cast<std::size_t>(size);
  bool last_padded = header.flag(item_flag::padded);

  const bool dynamic = file.type == DBTYPE::DYNAMIC;
  // Most records have no overflow buffers: the buffer is had only for those that do.
  std::vector<std::byte> buffer(count > 0 ? static_cast<std::size_t>(file.group_size) : 0);
  std::int64_t address = items.overflow_address(block, at);
  std::int64_t previous = walk.block_address();
  const std::size_t room = static_cast<std::size_t>(file.group_size) - items.header_size();
  for (std::int32_t i = 0; i < count; ++i) {
    if (address == 0) {
      // The chain ends before the item's count of buffers.
      displayBadBlink(dynamic ? file.over_handle->path() : file.path(), 0, previous, previous);
      warning(msg::back_link_broken, file.path());
      return -1;
    }
    if (DBrblok(file, address, dynamic, buffer) != 0) return -1;
    const ItemHeader piece = items.read(buffer, 0);
    if ((!dynamic || i > 0) && (piece.size_xor_back ^ file.group_size) != previous) {
      displayBadBlink(dynamic ? file.over_handle->path() : file.path(), piece.size_xor_back ^ file.group_size,
                      previous, address);
      warning(msg::back_link_broken, file.path());
      return -1;
    }
    result.append(reinterpret_cast<const char*>(buffer.data() + items.header_size()), room);
    last_piece_length = room;
    last_padded = piece.flag(item_flag::padded);
    previous = address;
    address = piece.forward;
  }
  if (header.flag(item_flag::pad_trailer)) {
    if (last_padded) {
      const std::span<const std::byte> piece(
          reinterpret_cast<const std::byte*>(result.data()) + result.size() - last_piece_length,
          last_piece_length);
      const std::int64_t pad = DBread_pads(piece);
      if (pad <= 0) {
        warning(msg::pad_damaged, file.path());
        return -1;
      }
      result.resize(result.size() - static_cast<std::size_t>(pad));
    }
  } else {
    while (!result.empty() && result.back() == '\xFF') result.pop_back();
  }
  return 0;
}

void register_grouped_organisations() {
  const Organisation grouped{grouped_read, grouped_write, grouped_delete, grouped_write_several};
  for (int type = DBTYPE::first_hashed; type <= DBTYPE::last_hashed; ++type)
    register_organisation(type, grouped);
  register_organisation(DBTYPE::DYNAMIC, grouped);
}

}  // namespace kestrune
