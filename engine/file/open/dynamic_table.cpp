#include "file/open/dynamic_table.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/file_latches.h"
#include "file/header_io.h"
#include "os/process/process.h"
#include "platform/segments/semaphore.h"
#include "platform/segments/system_segment.h"

namespace kestrune {

namespace {

constexpr std::string_view area_name = "dynamic files";

std::size_t area_size(const ConfigRecord& config) {
  return sizeof(T30Counts) + sizeof(T30Entry) * static_cast<std::size_t>(std::max(config.dynamic_files, 1));
}

const bool registered = register_system_area({area_name, area_size, nullptr});

/// The table of a process that shares it with nobody.
std::vector<std::byte>& private_table() {
  static std::vector<std::byte> table(area_size(default_config()));
  return table;
}

struct Table {
  T30Counts* counts;
  std::span<T30Entry> entries;
};

Table table() {
  std::span<std::byte> area = DBshmseg ? system_area(area_name) : std::span<std::byte>();
  if (area.size() < sizeof(T30Counts)) area = private_table();
  const std::size_t n = (area.size() - sizeof(T30Counts)) / sizeof(T30Entry);
  return {reinterpret_cast<T30Counts*>(area.data()),
          {reinterpret_cast<T30Entry*>(area.data() + sizeof(T30Counts)), n}};
}

bool is_free(const T30Entry& entry) { return entry.device == 0 && entry.inode == 0; }

// A process killed while it held the table semaphore can leave an entry claimed or freed halfway
// and the counters apart from the entries. A claim names the file last, device then inode, and a
// release takes the last reference before the name: an entry cut short in either has no inode
// (no file has inode 0) or no reference. No descriptor refers to it, and its control block is in
// the file's header (copied from it by the claim, written back by the close before the release),
// so it is freed. The counters are then made those of the entries again.
void repair_table(Table& t) {
  T30Counts counted;
  for (T30Entry& entry : t.entries) {
    if (is_free(entry)) continue;
    if (entry.inode == 0 || entry.references <= 0) {
      entry.device = entry.inode = 0;
      entry.references = 0;
      continue;
    }
    ++counted.entries;
    counted.references += entry.references;
  }
  *t.counts = counted;
}

/// The table semaphore, when the table is shared. Taken from a holder that died, the table is
/// first put right.
class TableGuard {
 public:
  TableGuard() {
    if (!DBshmseg || system_area(area_name).empty()) return;
    guard_.emplace(semaphore_numbers().dynamic_files());
    if (guard_->taken() != SemTaken::recovered) return;
    Table t = table();
    repair_table(t);
  }

 private:
  std::optional<SemaphoreGuard> guard_;
};

T30Entry* entry_of(FDESC& file) {
  if (!file.t30) return nullptr;
  return reinterpret_cast<T30Entry*>(file.t30 - offsetof(T30Entry, control));
}

std::atomic_ref<std::uint32_t> shape_word(std::uint32_t& word) {
  return std::atomic_ref<std::uint32_t>(word);
}

}  // namespace

LinearHash linear_hash_of(FDESC& file) {
  const std::span<const std::byte> control{file.t30,
                                           static_cast<std::size_t>(control_block_size(file.layout))};
  const auto read = [&] {
    return LinearHash{get_control_value(control, file.layout, ControlValue::base_modulus),
                      get_control_value(control, file.layout, ControlValue::next_split),
                      static_cast<int>(get_control_value(control, file.layout, ControlValue::hash_type))};
  };
  T30Entry* entry = entry_of(file);
  if (!entry) return read();
  const std::atomic_ref<std::uint32_t> changes = shape_word(entry->shape_changes);
  std::int64_t since = -1;
  for (int tries = 0;; ++tries) {
    const std::uint32_t before = changes.load(std::memory_order_acquire);
    const LinearHash shape = read();
    std::atomic_thread_fence(std::memory_order_acquire);
    if (before % 2 == 0 && changes.load(std::memory_order_relaxed) == before) return shape;
    if (tries < 100) continue;
    // A change is three stores long. One that stays open for a second is a writer killed inside
    // it: the mark is taken off, so that it holds up no reader again, and the values stand as
    // they are (callers hash again under the group latch).
    if (since < 0) since = os::tick_ms();
    if (os::tick_ms() - since > 1000) {
      std::uint32_t open = before;
      if (open % 2 != 0) changes.compare_exchange_strong(open, open + 1);
      return shape;
    }
    os::yield();
  }
}

ShapeChange::ShapeChange(FDESC& file) : word_(nullptr) {
  T30Entry* entry = entry_of(file);
  if (!entry) return;
  word_ = &entry->shape_changes;
  shape_word(*word_).fetch_add(1, std::memory_order_acq_rel);
  std::atomic_thread_fence(std::memory_order_release);
}

ShapeChange::~ShapeChange() {
  if (word_) shape_word(*word_).fetch_add(1, std::memory_order_release);
}

std::byte* t30base_attach(FDESC& file, const FileHeader& header) {
  (void)registered;
  const TableGuard guard;
  Table t = table();
  const std::span<const std::byte> from_header = header.control_block();
  T30Entry* free_slot = nullptr;
  for (T30Entry& entry : t.entries) {
    if (entry.device == file.device && entry.inode == file.inode && (entry.device | entry.inode) != 0) {
      // While the entry lives its control block is the file's: the header may lag behind a
      // split or merge of another process, and taking it would undo that change.
      ++entry.references;
      ++t.counts->references;
      return entry.control;
    }
    if (!free_slot && is_free(entry)) free_slot = &entry;
  }
  if (!free_slot) {
    warning(msg::dynamic_table_full);
    return nullptr;
  }
  std::memset(free_slot->control, 0, control_block_bytes);
  std::memcpy(free_slot->control, from_header.data(), from_header.size());
  set_control_value({free_slot->control, from_header.size()}, header.layout(), ControlValue::scan_count, 0);
  free_slot->references = 1;
  free_slot->layout = static_cast<std::int32_t>(header.layout());
  free_slot->shape_changes = 0;
  // The name goes in last, the inode after the device, so that an entry whose claim was cut
  // short has none or no inode (see `repair_table`).
  std::atomic_signal_fence(std::memory_order_seq_cst);
  free_slot->device = file.device;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  free_slot->inode = file.inode;
  ++t.counts->entries;
  ++t.counts->references;
  return free_slot->control;
}

void DBupdinfo30(FDESC& file) {
  if (!file.t30 || !file.writable()) return;
  if (file.handle.check() != 0) {
    warning(msg::file_reopen_failed, file.path(), std::string("it is no longer where it was opened"));
    warning(msg::dynamic_info_not_saved, file.path());
    warning(msg::text_as_given,
            "DBupdinfo30 call to MFcheck failed!\nDynamic File info not dumped to file!\n");
    return;
  }
  const std::size_t n = static_cast<std::size_t>(control_block_size(file.layout));
  std::vector<std::byte> image(file.t30, file.t30 + n);
  set_control_value(image, file.layout, ControlValue::scan_count, 0);
  const HeaderLatch latch(file, {});
  if (!latch.held()) return;
  std::vector<std::byte> stored(n);
  if (read_header_bytes(file, file.handle, header_field::control_block, stored) && stored == image) return;
  (void)write_header_bytes(file, file.handle, header_field::control_block, image);
}

namespace {

// The file's entry when its control block lies in the table this process maps now. A descriptor
// kept from before the process joined the installation afresh (a child that inherited it) points
// into a mapping that is gone: it has no entry here, and closing it touches nothing.
T30Entry* mapped_entry_of(FDESC& file) {
  if (!file.t30) return nullptr;
  const Table t = table();
  const auto at = reinterpret_cast<std::uintptr_t>(file.t30);
  const auto first = reinterpret_cast<std::uintptr_t>(t.entries.data());
  if (at < first || at >= first + t.entries.size_bytes()) return nullptr;
  return entry_of(file);
}

}  // namespace

void DBupdinfo30_locked(FDESC& file) {
  T30Entry* entry = mapped_entry_of(file);
  if (!entry) {
    file.t30 = nullptr;
    return;
  }
  const HeaderLatch latch(file, {});
  if (!latch.held()) return;
  const bool was_locked = T30zero_is_locked;
  T30zero_is_locked = true;
  {
    const TableGuard guard;
    if (entry->device == file.device && entry->inode == file.inode) {
      DBupdinfo30(file);
      Table t = table();
      --t.counts->references;
      if (--entry->references <= 0) {
        // The reference goes before the name: a release cut short leaves an entry with none.
        entry->references = 0;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        entry->inode = 0;
        entry->device = 0;
        --t.counts->entries;
      }
    }
  }
  file.t30 = nullptr;
  T30zero_is_locked = was_locked;
}

bool t30base_has(std::uint64_t device, std::uint64_t inode) {
  const TableGuard guard;
  for (const T30Entry& entry : table().entries)
    if (entry.device == device && entry.inode == inode && (device | inode) != 0) return true;
  return false;
}

T30Counts t30base_counts() {
  const TableGuard guard;
  return *table().counts;
}

}  // namespace kestrune
