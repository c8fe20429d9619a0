#include "fileorg/dynamic/resize_common.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/messages/error_log.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/trace/trace_ring.h"
#include "file/file_latches.h"
#include "file/groups/block.h"
#include "file/open/dynamic_table.h"
#include "fileorg/resize.h"
#include "lock/latch.h"
#include "platform/segments/system_segment.h"

namespace kestrune {
namespace {

// The installation's counters of completed splits and merges.
struct Counters {
  std::atomic<std::uint64_t> splits;
  std::atomic<std::uint64_t> merges;
};
constexpr std::string_view counters_name = "resize counters";
std::size_t counters_size(const ConfigRecord&) { return sizeof(Counters); }
const bool counters_registered = register_system_area({counters_name, counters_size, nullptr});

Counters& counters() {
  static Counters own{};
  const std::span<std::byte> area = DBshmseg ? system_area(counters_name) : std::span<std::byte>();
  return area.size() >= sizeof(Counters) ? *reinterpret_cast<Counters*>(area.data()) : own;
}

}  // namespace

std::span<std::byte> control_of(FDESC& file) {
  return {file.t30, static_cast<std::size_t>(control_block_size(file.layout))};
}

std::int64_t control_value(FDESC& file, ControlValue which) {
  return get_control_value(control_of(file), file.layout, which);
}

void set_control(FDESC& file, ControlValue which, std::int64_t value) {
  set_control_value(control_of(file), file.layout, which, value);
}

std::optional<Shape> current_shape(FDESC& file, const char* what) {
  Shape shape{control_value(file, ControlValue::current_modulus),
              control_value(file, ControlValue::base_modulus), control_value(file, ControlValue::next_split),
              static_cast<int>(control_value(file, ControlValue::hash_type))};
  if (shape.base_modulus < 1 || shape.modulus < shape.base_modulus ||
      shape.modulus >= 2 * shape.base_modulus || !phash(shape.hash_type))
    return std::nullopt;
  const std::int64_t expected = shape.modulus - shape.base_modulus + 1;
  if (shape.next_split != expected) {
    dbtrace_printf(
        "Corrupted nexsplit pointer detected and corrected during %s on file %n. old value =  %s, new value "
        "= %s \n",
        std::string(what), file.path(), std::to_string(shape.next_split), std::to_string(expected));
    shape.next_split = expected;
    const ShapeChange change(file);
    set_control(file, ControlValue::next_split, expected);
  }
  return shape;
}

void store_shape(FDESC& file, const Shape& shape) {
  const ShapeChange change(file);
  set_control(file, ControlValue::next_split, shape.next_split);
  set_control(file, ControlValue::current_modulus, shape.modulus);
  set_control(file, ControlValue::base_modulus, shape.base_modulus);
}

std::int64_t group_address(const FDESC& file, std::int64_t g) {
  return file.first_group + g * file.group_size;
}

std::int64_t group_of_hash(const FDESC& file, const Shape& shape, std::uint64_t hash) {
  return group_address(file, dynamic_group_number(static_cast<std::uint32_t>(hash), shape.where()));
}

std::int64_t group_of_key(const FDESC& file, const Shape& shape, STR key) {
  return group_of_hash(file, shape, phash(shape.hash_type)(key));
}

RecordRoute route_by(const FDESC& file, const Shape& shape) {
  return [&file, shape](std::uint64_t hash, STR) {
    return static_cast<std::uint64_t>(group_of_hash(file, shape, hash));
  };
}

ResizeLatches::~ResizeLatches() {
  latch_try_only = false;
  for (auto group = held_.rbegin(); group != held_.rend(); ++group) DBwsemv(file_, *group);
}

bool ResizeLatches::take(std::int64_t group) {
  latch_try_only = true;
  const LOCKSTATUS status = DBwsemp(file_, group, {}, false);
  latch_try_only = false;
  // Latched elsewhere, refused by another process's file lock, or a full table: the caller
  // tries again later rather than wait here holding the header latch.
  if (status != lock_status::granted) return false;
  held_.push_back(group);
  return true;
}

ResizeBlocks::Originals originals_of(const ReadChain& chain, const ResizeBlocks& pool) {
  return [&chain, &pool](std::int64_t address) -> std::optional<std::vector<std::byte>> {
    for (const ChainBlock& block : chain.blocks)
      if (block.in_over && block.address == address) return block.original;
    return pool.free_block_original(address);
  };
}

void plan_writes(BlockWrites& writes, std::span<OutputChain* const> chains) {
  for (OutputChain* chain : chains)
    for (ChainBlock& b : chain->blocks()) writes.add(b.address, b.in_over, b.bytes, b.original);
}

void put32(std::vector<std::byte>& record, std::size_t at, std::uint32_t value) {
  std::memcpy(record.data() + at, &value, 4);
}

void put64(std::vector<std::byte>& record, std::size_t at, std::uint64_t value) {
  std::memcpy(record.data() + at, &value, 8);
}

std::vector<std::byte> warm_start_head(const FDESC& file, int code, const ResizeBlocks& pool,
                                       std::span<const std::byte> found, std::size_t fixed) {
  std::vector<std::byte> record(fixed);
  put32(record, 0, static_cast<std::uint32_t>(code));
  put64(record, 8, static_cast<std::uint64_t>(pool.head()));
  const std::vector<std::int64_t>& taken = pool.taken();
  if (code == 13 || taken.size() <= 2) {
    if (!taken.empty()) put64(record, 16, static_cast<std::uint64_t>(taken[0]));
    if (taken.size() > 1) put64(record, 24, static_cast<std::uint64_t>(taken[1]));
  }
  put64(record, 32, static_cast<std::uint64_t>(pool.first_released()));
  std::copy(found.begin(), found.end(), record.begin() + 40);
  // The scan count is kept only in shared memory.
  set_control_value(std::span<std::byte>(record.data() + 40, found.size()), file.layout,
                    ControlValue::scan_count, 0);
  put32(record, 96, static_cast<std::uint32_t>(file.group_size));
  return record;
}

bool both_open(FDESC& file) {
  for (FileHandle* handle : {&file.handle, file.over_handle.get()}) {
    const int error = handle ? handle->check() : ENOENT;
    if (error == 0) continue;
    warning(msg::file_reopen_failed, handle ? handle->path() : file.path(), reopen_failure(error));
    return false;
  }
  return true;
}

void resize_trace(const char* format, ...) {
  if (TRACElock <= 1) return;
  char text[100];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  TRACEentry().set(text);
}

void count_resize(bool split) { (split ? counters().splits : counters().merges).fetch_add(1); }

ResizeCounts resize_counts() { return {counters().splits.load(), counters().merges.load()}; }

}  // namespace kestrune
