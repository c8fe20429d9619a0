#include "platform/segments/system_segment.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/messages/message.h"
#include "base/msg.h"
#include "os/file.h"
#include "os/shared/shared.h"
#include "platform/home.h"
#include "platform/lasting.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/segment.h"
#include "platform/segments/semaphore.h"
#include "platform/segments/start_gate.h"
#include "platform/segments/task_lock.h"

namespace kestrune {

ShmControlBlock* DBshmseg = nullptr;

namespace {

constexpr std::uint32_t control_magic = 0x4B535953;  // "KSYS"
// Raised by hand when a field changes its meaning; a control block of another size (a field
// added or removed) gives another version by itself.
constexpr std::uint32_t layout_revision = 1;
constexpr std::uint32_t layout_version = layout_revision << 24 | sizeof(ShmControlBlock);
static_assert(sizeof(ShmControlBlock) < (1u << 24));
constexpr std::size_t alignment = 64;

std::size_t aligned(std::size_t n) { return (n + alignment - 1) / alignment * alignment; }

std::vector<SystemArea>& registered_areas() {
  static std::vector<SystemArea> areas;
  return areas;
}

SharedSegment& system_segment() {
  static Lasting<SharedSegment> segment;
  return segment.get();
}

SemaphoreNumbers numbers_of(const ConfigRecord& config) {
  return SemaphoreNumbers{config.fsemnum, config.usemnum, config.psemnum};
}

// Where each table of the segment lies, from the configuration alone, so that the size and the
// layout always agree.
struct Places {
  std::size_t holders, task_locks, signatures, phantoms;
  std::vector<std::size_t> areas;
  std::size_t end;
};

Places places_of(const ConfigRecord& config) {
  Places p;
  std::size_t at = aligned(sizeof(ShmControlBlock));
  p.holders = at;
  at = aligned(at + sizeof(SemHolder) * static_cast<std::size_t>(numbers_of(config).count()));
  p.task_locks = at;
  at = aligned(at + sizeof(TaskLockOwner) * static_cast<std::size_t>(std::max(config.psemnum, 0)));
  p.signatures = at;
  at = aligned(at + sizeof(SignatureEntry) * (signature_keys + 1));
  p.phantoms = at;
  at = aligned(at + sizeof(SignatureEntry) * (phantom_slots + 1));
  for (const SystemArea& area : registered_areas()) {
    p.areas.push_back(at);
    at = aligned(at + area.size(config));
  }
  p.end = at;
  return p;
}

void print_startup(const Message& message, std::initializer_list<MessageArg> args) {
  const std::string text =
      format_message(message.text, std::span<const MessageArg>(args.begin(), args.size()));
  std::fputs(text.c_str(), stderr);
}

std::string system_segment_name() { return segment_path(segment_key::system).value_or("the system segment"); }

bool layout_failed = false;

}  // namespace

bool register_system_area(const SystemArea& area) {
  registered_areas().push_back(area);
  return true;
}

std::span<std::byte> system_area(std::string_view name) {
  if (!DBshmseg) return {};
  for (int i = 0; i < DBshmseg->area_count; ++i) {
    const AreaPlace& place = DBshmseg->areas[static_cast<std::size_t>(i)];
    if (name == std::string_view(place.name.data())) {
      auto* base = reinterpret_cast<std::byte*>(DBshmseg);
      return std::span<std::byte>(base + place.offset, place.size);
    }
  }
  return {};
}

std::size_t DBshm_calcsize(const ConfigRecord& config) { return places_of(config).end; }

void shm_layout_init(std::byte* base, std::size_t size, const ConfigRecord& config, std::string_view home,
                     bool relayout) {
  auto* control = reinterpret_cast<ShmControlBlock*>(base);
  const Places p = places_of(config);
  control->size = size;
  if (!relayout) control->creator_pid = os::process_id();
  control->config = config;
  std::fill(control->home.begin(), control->home.end(), '\0');
  const std::size_t home_bytes = std::min(home.size(), control->home.size() - 2);
  std::copy_n(home.begin(), home_bytes, control->home.begin());
  control->home[home_bytes] = '/';
  control->holders_offset = p.holders;
  control->semaphore_count = numbers_of(config).count();
  control->task_locks_offset = p.task_locks;
  control->signatures_offset = p.signatures;
  control->phantoms_offset = p.phantoms;
  if (!relayout) {
    // A new segment's bytes are zero: its counters, control words and signature tables start
    // empty as they are.
    if (!control->process_table_lock.init().ok() ||
        create_semaphore_table(reinterpret_cast<SemHolder*>(base + p.holders), control->semaphore_count) !=
            0) {
      layout_failed = true;
      return;
    }
  }
  const std::vector<SystemArea>& areas = registered_areas();
  control->area_count = static_cast<int>(std::min(areas.size(), control->areas.size()));
  for (int i = 0; i < control->area_count; ++i) {
    const SystemArea& area = areas[static_cast<std::size_t>(i)];
    AreaPlace& place = control->areas[static_cast<std::size_t>(i)];
    place.name.fill('\0');
    std::copy_n(area.name.begin(), std::min(area.name.size(), place.name.size() - 1), place.name.begin());
    place.offset = p.areas[static_cast<std::size_t>(i)];
    place.size = area.size(config);
    if (area.lay_out) area.lay_out(base + place.offset, place.size, config, relayout);
  }
  control->layout_version = layout_version;
  control->magic = control_magic;
}

namespace {

// Whether a segment in use can be read as this build lays segments out. The copy's counts place
// every table: they must give the size the segment was made with and the places recorded, or its
// semaphores would be looked for past its end. Every area record must lie inside the segment, with a
// terminated name, or its owner would be handed bytes past the mapping. A segment laid out by another build
// of the engine, with another control block, other tables or other areas, fails the same tests.
bool layout_sound(const ShmControlBlock& control, std::size_t size) {
  if (size < sizeof(ShmControlBlock) || control.magic != control_magic ||
      control.layout_version != layout_version || control.size != size || config_problem(control.config) ||
      DBshm_calcsize(control.config) != size)
    return false;
  const Places p = places_of(control.config);
  if (control.holders_offset != p.holders || control.task_locks_offset != p.task_locks ||
      control.signatures_offset != p.signatures || control.phantoms_offset != p.phantoms ||
      control.semaphore_count != numbers_of(control.config).count())
    return false;
  if (control.area_count < 0 || control.area_count > static_cast<int>(control.areas.size())) return false;
  for (int i = 0; i < control.area_count; ++i) {
    const AreaPlace& place = control.areas[static_cast<std::size_t>(i)];
    if (std::find(place.name.begin(), place.name.end(), '\0') == place.name.end()) return false;
    if (place.offset < sizeof(ShmControlBlock) || place.offset > size || place.size > size - place.offset)
      return false;
  }
  return true;
}

AttachStatus attach_system_segment(const ConfigRecord* config) {
  const std::optional<std::string_view> home = getzehome(0);
  if (!home) {
    print_startup(msg::dbs_no_home, {});
    return AttachStatus::no_home;
  }
  const std::string home_path(*home);
  SharedSegment& segment = system_segment();
  layout_failed = false;
  sema_log_open();  // the gate is traced when its trace file exists as the process attaches
  SegmentStatus status;
  if (config) {
    const ConfigRecord copy = *config;
    status = segment.open(
        segment_key::system, DBshm_calcsize(copy), true,
        [&](std::byte* data, std::size_t size) { shm_layout_init(data, size, copy, home_path, false); });
  } else {
    // Without a configuration only a segment that others hold can be joined.
    status = segment.open(segment_key::system, 0, false);
  }
  const std::string name = system_segment_name();
  switch (status) {
    case SegmentStatus::ok: break;
    case SegmentStatus::no_home: print_startup(msg::dbs_no_home, {}); return AttachStatus::no_home;
    case SegmentStatus::busy:
      print_startup(msg::dbs_gate_busy, {run_directory(home_path).value_or(home_path) + "/gate"});
      return AttachStatus::gate_busy;
    case SegmentStatus::no_gate:
      print_startup(msg::dbs_gate_failed, {run_directory(home_path).value_or(home_path) + "/gate",
                                           os::error_text(segment.error())});
      return AttachStatus::gate_busy;
    case SegmentStatus::absent:
      print_startup(msg::dbs_config_unreadable, {home_path + "/.zeconfig"});
      return AttachStatus::bad_config;
    case SegmentStatus::damaged:
      print_startup(msg::dbs_segment_damaged, {name});
      return AttachStatus::damaged_segment;
    case SegmentStatus::failed:
      print_startup(msg::dbs_segment_create, {name, os::error_text(segment.error())});
      return AttachStatus::segment_failed;
  }
  auto* control = reinterpret_cast<ShmControlBlock*>(segment.data());
  if (layout_failed) {
    print_startup(msg::dbs_semaphores, {name});
    segment.close();
    return AttachStatus::segment_failed;
  }
  if (!layout_sound(*control, segment.size())) {
    print_startup(msg::dbs_segment_damaged, {name});
    segment.close();
    return AttachStatus::damaged_segment;
  }
  DBshmseg = control;
  open_semaphore_table(reinterpret_cast<SemHolder*>(segment.data() + control->holders_offset),
                       numbers_of(control->config));
  return AttachStatus::ok;
}

}  // namespace

AttachStatus library_attach_with(const ConfigRecord* config) {
  if (DBshmseg) return AttachStatus::ok;
  return attach_system_segment(config);
}

AttachStatus library_attach() {
  if (DBshmseg) return AttachStatus::ok;
  const std::optional<std::string_view> home = getzehome(0);
  if (!home) {
    print_startup(msg::dbs_no_home, {});
    return AttachStatus::no_home;
  }
  ConfigRecord config;
  const std::string path = std::string(*home) + "/.zeconfig";
  if (config_file_read(config, path) != ConfigRead::ok || config_problem(config))
    return attach_system_segment(nullptr);
  return attach_system_segment(&config);
}

void library_detach() {
  semaphore_table_close();
  DBshmseg = nullptr;
  system_segment().close();
}

bool library_attached() { return DBshmseg != nullptr; }

int ze_dll_main(int reason) {
  switch (reason) {
    case 1: return library_attach() == AttachStatus::ok ? 1 : 0;
    case 0: library_detach(); return 1;
    default: return 1;
  }
}

}  // namespace kestrune
