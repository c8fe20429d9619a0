#include "platform/segments/process_segment.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "base/memory/heap.h"
#include "base/messages/message.h"
#include "base/msg.h"
#include "base/process/settings.h"
#include "os/file.h"
#include "os/files/file_mode.h"
#include "os/process_ids.h"
#include "os/shared/shared.h"
#include "platform/home.h"
#include "platform/lasting.h"
#include "platform/segments/kernel_names.h"
#include "platform/segments/process_table.h"
#include "platform/segments/segment.h"
#include "platform/segments/semaphore.h"
#include "platform/segments/system_segment.h"
#include "platform/segments/task_lock.h"

namespace kestrune {

int Mypid = 0;
int signature = 0;
int NET_signature = 0;
int _NETflag = 1;
int net_default_wait = 600;
int job_leader = 0;
int Pmemkey = -1;
int Cshmkey = 0;
ProcessSegment* Pshmseg = nullptr;
std::byte* Cshmseg = nullptr;
int _FSEMNUM = 0, _USEMNUM = 0, _PSEMNUM = 0, _ULFKNUM = 0, _ULOKNUM = 0, RUCHUNK = 0, _MAXRLOCK = 0;
int SELBUF_MAX = 0, JOINBUF_MAX = 0;
int euroOn = 0, termEuroOn = 0, systemEuro = 0, terminalEuro = 0;
int clientEuro = 0, clientEuroOn = 0;

namespace {

constexpr std::uint32_t process_magic = 0x4B505247;  // "KPRG"
constexpr int catalog_tries = 400;
constexpr std::size_t alignment = 64;

struct ProcessState {
  SharedSegment process_segment;
  SharedSegment catalog;
  bool owns_key = false;   // this process put the job into the hashed table
  bool owns_slot = false;  // this process put the job into the phantom table
  int saved_attach_state = 0;
  std::uint64_t generation = 0;
};

ProcessState& state() {
  static Lasting<ProcessState> lasting;
  ProcessState& s = lasting.get();
  if (s.generation != os::fork_generation()) {
    s.owns_key = s.owns_slot = false;  // a child of `fork` did not claim its parent's key
    s.generation = os::fork_generation();
  }
  return s;
}

std::vector<ProcessArea>& process_areas() {
  static std::vector<ProcessArea> areas;
  return areas;
}

std::size_t aligned(std::size_t n) { return (n + alignment - 1) / alignment * alignment; }

bool env_set(const char* name) { return std::getenv(name) != nullptr; }

bool nozelongpid() {
  static const bool set = env_set("NOZELONGPID");
  return set;
}

int zeuno_increment() {
  static const int increment = [] {
    const char* text = std::getenv("ZEUNO_INCREMENT");
    return text ? std::atoi(text) : 0;
  }();
  return increment;
}

void print_startup(const Message& message, std::initializer_list<MessageArg> args) {
  const std::string text =
      format_message(message.text, std::span<const MessageArg>(args.begin(), args.size()));
  std::fputs(text.c_str(), stderr);
}

SignatureEntry* hashed_table() {
  if (!DBshmseg) return nullptr;
  return reinterpret_cast<SignatureEntry*>(reinterpret_cast<std::byte*>(DBshmseg) +
                                           DBshmseg->signatures_offset);
}

SignatureEntry* phantom_table() {
  if (!DBshmseg) return nullptr;
  return reinterpret_cast<SignatureEntry*>(reinterpret_cast<std::byte*>(DBshmseg) +
                                           DBshmseg->phantoms_offset);
}

// The signature that entry `key` stands for: the key itself, or minus a phantom slot.
bool entry_alive(const SignatureEntry& entry, int sig) {
  const int pid = entry.live_pid.load();
  if (pid > 0 && os::process_alive(pid)) return true;
  return signature_alive(sig);
}

void claim(SignatureEntry& entry, int job, const ProcessIdentity& who) {
  entry.live_pid.store(who.pid);
  entry.live_group.store(who.process_group);
  entry.job.store(job);
}

void release(SignatureEntry& entry) {
  entry.job.store(0);
  entry.live_pid.store(0);
  entry.live_group.store(0);
}

// Task locks that a dead job left under a key now given to another job are free again.
void free_task_locks_of(int key) {
  for (int n = 0; n < _PSEMNUM; ++n) {
    if (task_lock_owner(n) != static_cast<std::uint16_t>(key)) continue;
    SemaphoreGuard guard(semaphore_numbers().task(n));
    auto* owners = reinterpret_cast<TaskLockOwner*>(reinterpret_cast<std::byte*>(DBshmseg) +
                                                    DBshmseg->task_locks_offset);
    std::uint16_t expected = static_cast<std::uint16_t>(key);
    owners[n].owner.compare_exchange_strong(expected, 0);
  }
}

// Looks for the job's existing entry along its probe sequence, as far as any entry was ever
// placed, before claiming the first free one, so that a job keeps its signature after a
// colliding job has left. On the way, the entries of dead jobs that stand before the first free
// entry are freed.
int probe(SignatureEntry* table, int size, std::int32_t& reach, int start, int job,
          const ProcessIdentity& who, int sign, bool& claimed) {
  claimed = false;
  int first_free = 0, free_distance = 0;
  for (int n = 0; n < size && (n <= reach || !first_free); ++n) {
    const int k = (start - 1 + n) % size + 1;
    SignatureEntry& entry = table[k];
    const int held = entry.job.load();
    if (held == job) return k;
    if (first_free) continue;
    if (held == 0 || !entry_alive(entry, sign * k)) {
      if (held != 0) release(entry);
      first_free = k;
      free_distance = n;
    }
  }
  if (!first_free) return 0;
  claim(table[first_free], job, who);
  reach = std::max(reach, free_distance);
  claimed = true;
  return first_free;
}

int ze_sig_hash(int sig, const ProcessIdentity& who) {
  int start = sig % 32768;
  if (start == 0) start = 1;
  SemaphoreGuard guard(semaphore_numbers().signatures());
  bool claimed = false;
  const int key =
      probe(hashed_table(), signature_keys, DBshmseg->signature_reach, start, sig, who, 1, claimed);
  if (key == 0) return 0;
  LogProcessExecutable(fmt::format("*** ze_sig_hash: process group pid = {} hash key = {}", sig, key));
  state().owns_key = claimed;
  if (claimed) free_task_locks_of(key);
  return key;
}

int phantom_slot(int sig, const ProcessIdentity& who) {
  const int start = (-sig) % phantom_slots + 1;
  SemaphoreGuard guard(semaphore_numbers().signatures());
  bool claimed = false;
  const int slot =
      probe(phantom_table(), phantom_slots, DBshmseg->phantom_reach, start, sig, who, -1, claimed);
  if (slot == 0) return 0;
  state().owns_slot = claimed;
  if (claimed) free_task_locks_of(-slot);
  return -slot;
}

void lay_out_process_segment(std::byte* data, std::size_t, std::uint32_t creator_euid) {
  auto* segment = reinterpret_cast<ProcessSegment*>(data);
  segment->started.store(1);
  segment->numeric_precision.store(4);
  segment_heap_format({segment->heap, &segment->heap_free, nullptr});
  segment->creator_euid = creator_euid;
  const char* nls_off = std::getenv("ZENLSOFF");
  segment->nls_off = nls_off ? std::atoi(nls_off) : 0;
  const std::vector<ProcessArea>& areas = process_areas();
  segment->area_count = static_cast<int>(std::min(areas.size(), segment->area_names.size()));
  std::size_t at = aligned(sizeof(ProcessSegment));
  for (int i = 0; i < segment->area_count; ++i) {
    const ProcessArea& area = areas[static_cast<std::size_t>(i)];
    auto& name = segment->area_names[static_cast<std::size_t>(i)];
    name.fill('\0');
    std::copy_n(area.name.begin(), std::min(area.name.size(), name.size() - 1), name.begin());
    segment->area_offsets[static_cast<std::size_t>(i)] = at;
    segment->area_sizes[static_cast<std::size_t>(i)] = area.size;
    if (area.lay_out) area.lay_out(data + at, area.size);
    at = aligned(at + area.size);
  }
  segment->magic = process_magic;
}

std::size_t process_segment_size() {
  std::size_t at = aligned(sizeof(ProcessSegment));
  for (const ProcessArea& area : process_areas()) at = aligned(at + area.size);
  return at;
}

// Whether a process segment made by another process of the job can be read as this build lays
// it out: its size is this build's, and every area record lies inside it with a terminated name,
// so that no area hands its owner bytes past the mapping.
bool process_layout_sound(const ProcessSegment& segment, std::size_t size) {
  if (segment.magic != process_magic || size != process_segment_size()) return false;
  if (segment.area_count < 0 || segment.area_count > static_cast<int>(segment.area_names.size()))
    return false;
  for (std::size_t i = 0; i < static_cast<std::size_t>(segment.area_count); ++i) {
    const auto& name = segment.area_names[i];
    if (std::find(name.begin(), name.end(), '\0') == name.end()) return false;
    const std::uint64_t offset = segment.area_offsets[i], bytes = segment.area_sizes[i];
    if (offset < sizeof(ProcessSegment) || offset > size || bytes > size - offset) return false;
  }
  return true;
}

// Creates the job's process segment, or takes it over from the job's leader.
int open_process_segment(const ProcessIdentity& who) {
  ProcessState& s = state();
  const std::uint32_t key = segment_key::process_base | (static_cast<std::uint32_t>(signature) & 0xFFFF);
  const SegmentStatus status = s.process_segment.open(
      key, process_segment_size(), true,
      [&](std::byte* data, std::size_t size) { lay_out_process_segment(data, size, who.effective_user_id); },
      0600);
  if (status != SegmentStatus::ok) {
    const std::string why = status == SegmentStatus::busy ? std::string("the start-up lock stayed held")
                            : status == SegmentStatus::no_gate
                                ? "the start-up lock: " + os::error_text(s.process_segment.error())
                            : status == SegmentStatus::damaged ? std::string("its file is damaged")
                                                               : os::error_text(s.process_segment.error());
    print_startup(msg::sin_process_segment, {key, why});
    return 1;
  }
  auto* segment = reinterpret_cast<ProcessSegment*>(s.process_segment.data());
  if (s.process_segment.fresh()) {
    job_leader = 1;
  } else {
    if (!process_layout_sound(*segment, s.process_segment.size())) {
      s.process_segment.close();
      print_startup(msg::sin_process_segment, {key, "its file is damaged"});
      return 1;
    }
    if ((segment->attach_state.load() & 1) == 0) {
      s.process_segment.close();
      print_startup(msg::sin_process_segment, {key, "another process of the job holds it"});
      return 1;
    }
    job_leader = s.process_segment.other_attachers() == 0 ? 1 : 0;
    s.saved_attach_state = segment->attach_state.exchange(0);
  }
  Pshmseg = segment;
  Pmemkey = static_cast<int>(key);
  return 0;
}

void wait_with_star(int& tries, bool& announced, bool& star) {
  if (!announced) {
    print_startup(msg::sin_catalog_wait, {});
    announced = true;
  }
  std::fputs(star ? "*" : "\b \b", stderr);
  std::fflush(stderr);
  star = !star;
  ++tries;
  std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Attaches the shared catalog when the host asked for it and it exists. Returns 0, or the exit
// code after waiting too long.
int attach_catalog() {
  if (!DBshmseg || DBshmseg->catalog_present.load() == 0 || Cshmkey == 0) return 0;
  Cshmkey = -1;
  ProcessState& s = state();
  int tries = 0;
  bool announced = false, star = true;
  while (s.catalog.open(segment_key::catalog, 0, false) != SegmentStatus::ok) {
    if (DBshmseg->catalog_present.load() == 0) {
      Cshmseg = nullptr;
      return 0;
    }
    if (tries > catalog_tries) return 1;
    wait_with_star(tries, announced, star);
  }
  for (;;) {
    const auto first = reinterpret_cast<std::atomic<std::int32_t>*>(s.catalog.data())->load();
    if (first == 4) break;
    if (first == 1) {
      s.catalog.close();
      Cshmseg = nullptr;
      Cshmkey = -1;
      return 0;
    }
    if (tries > catalog_tries) return 1;
    wait_with_star(tries, announced, star);
  }
  Cshmseg = s.catalog.data();
  return 0;
}

}  // namespace

bool register_process_area(const ProcessArea& area) {
  process_areas().push_back(area);
  return true;
}

std::span<std::byte> process_area(std::string_view name) {
  if (!Pshmseg) return {};
  for (int i = 0; i < Pshmseg->area_count; ++i) {
    if (name == std::string_view(Pshmseg->area_names[static_cast<std::size_t>(i)].data())) {
      auto* base = reinterpret_cast<std::byte*>(Pshmseg);
      return std::span<std::byte>(base + Pshmseg->area_offsets[static_cast<std::size_t>(i)],
                                  Pshmseg->area_sizes[static_cast<std::size_t>(i)]);
    }
  }
  return {};
}

const ConfigRecord& shm_config() { return DBshmseg->config; }

int saved_attach_state() { return state().saved_attach_state; }

void shm_process_init() {
  const ConfigRecord& c = DBshmseg->config;
  _FSEMNUM = c.fsemnum;
  _USEMNUM = c.usemnum;
  _PSEMNUM = c.psemnum;
  _ULFKNUM = c.ulfknum;
  _ULOKNUM = c.uloknum;
  RUCHUNK = c.ruchunk;
  _MAXRLOCK = c.maxrlock;
  SELBUF_MAX = c.selbuf_max;
  _NETflag = c.net_files;
  net_default_wait = c.net_wait;
  JOINBUF_MAX = c.joinbuf_max;
  Settings& s = settings();
  s.exact_digits = c.exact_digits;
  s.toosmall = static_cast<std::uint32_t>(c.toosmall);
  s.segment_mark_is_data = config_has(c, config_flag::segment_mark_is_data);
  s.null_byte = static_cast<unsigned char>(c.sql_null);
  s.second_matcher = c.second_matcher != 0;
  s.scratch_lifetime = c.scratch_lifetime;
  s.scratch_count = c.scratch_count;
  s.scratch_minimum = c.scratch_minimum;
  set_wide_text_utf8(c.nls_on != 0);
}

int shminit(int flag, const ProcessIdentity& who, bool net_kludge) {
  Mypid = who.pid;
  const std::optional<std::string_view> home = getzehome(0);
  if (!home) {
    print_startup(msg::sin_no_home, {});
    return -1;
  }
  ConfigRecord config;
  const std::string config_path = std::string(*home) + "/.zeconfig";
  if (read_config(config, config_path) != 0) return -1;
  if (const std::optional<std::string> problem = config_problem(config)) {
    std::fprintf(stderr, "%s: %s\n", config_path.c_str(), problem->c_str());
    return -1;
  }
  euroOn = termEuroOn = config.euro_on;
  systemEuro = config.system_euro & 0xFF;
  terminalEuro = config.terminal_euro & 0xFF;
  settings().null_byte = static_cast<unsigned char>(config.sql_null);
  if (euroOn && systemEuro == (config.sql_null & 0xFF)) {
    print_startup(msg::sin_euro_sqlnull, {});
    return -1;
  }
  if (const AttachStatus attached = library_attach_with(&config); attached != AttachStatus::ok) {
    print_startup(msg::sin_system_segment, {std::string(*home), static_cast<int>(attached)});
    return 1;
  }
  shm_process_init();

  // A background process has no group key; a process whose group cannot be a key (0, or above
  // 32767 so that two groups would share the low 16 bits) takes a phantom slot.
  const int base = (who.terminal_type & 1) ? 0 : who.process_group + zeuno_increment();
  signature = net_kludge ? 0 : base;
  if (flag && signature != 0 && !nozelongpid()) signature = ze_sig_hash(signature, who);
  if (signature == 0 || signature > 32767 || (signature & 0x8000))
    signature = who.process_group ? -who.process_group : -who.pid;
  if (signature < 0) signature = phantom_slot(signature, who);
  if (signature == 0) {
    print_startup(msg::sin_no_signature, {std::string(*home)});
    return 1;
  }
  NET_signature = signature & 0xFFFF;
  if (flag) {
    if (const int failed = open_process_segment(who)) return failed;
  }
  return attach_catalog();
}

void shm_process_fin() {
  ProcessState& s = state();
  s.catalog.close();
  Cshmseg = nullptr;
  s.process_segment.close();
  Pshmseg = nullptr;
  Pmemkey = -1;
  job_leader = 0;
  signature = 0;
  NET_signature = 0;
}

namespace {

void give_signature_back() {
  // Under the tables' semaphore (which may be taken again), so that a process of the job that
  // starts meanwhile either is seen alive here or finds the entry free and claims it afresh.
  SemaphoreGuard guard(semaphore_numbers().signatures());
  if (signature_alive(signature)) return;
  if (signature > 0) {
    clear_ze_signature(signature, false);
  } else if (SignatureEntry* slot = signature_entry(signature)) {
    release(*slot);
    state().owns_slot = false;
  }
}

}  // namespace

void release_job_signature() {
  if (job_leader == 0 || signature == 0 || !DBshmseg) return;
  give_signature_back();
}

void release_claimed_signature() {
  const ProcessState& s = state();
  if (signature == 0 || !DBshmseg || !(signature > 0 ? s.owns_key : s.owns_slot)) return;
  give_signature_back();
}

SignatureEntry* signature_entry(int key) {
  if (key >= 1 && key <= signature_keys) {
    SignatureEntry* table = hashed_table();
    return table ? &table[key] : nullptr;
  }
  if (key <= -1 && key >= -phantom_slots) {
    SignatureEntry* table = phantom_table();
    return table ? &table[-key] : nullptr;
  }
  return nullptr;
}

int get_ze_signature(int key, int own_group) {
  if (nozelongpid() || key >= 32768) return key;
  const SignatureEntry* entry = key >= 1 ? signature_entry(key) : nullptr;
  const int job = entry ? entry->job.load() : 0;
  return job >= 1 ? job : own_group;
}

int ze_sig_count() {
  int used = 0;
  for (int key = 1; key <= signature_keys; ++key)
    if (const SignatureEntry* e = signature_entry(key); e && e->job.load() != 0) ++used;
  return used;
}

int sig_count() {
  int used = 0;
  for (int slot = 1; slot <= phantom_slots; ++slot)
    if (const SignatureEntry* e = signature_entry(-slot); e && e->job.load() != 0) ++used;
  return used;
}

void clear_ze_signature(int key, bool force) {
  if (nozelongpid() || key < 1 || key > signature_keys) return;
  if (!force && !(state().owns_key && key == signature)) return;
  SignatureEntry* entry = signature_entry(key);
  if (!entry) return;
  SemaphoreGuard guard(semaphore_numbers().signatures());
  LogProcessExecutable(
      fmt::format("--- clear_ze_signature: hash key = {} process group pid = {}", key, entry->job.load()));
  release(*entry);
  if (key == signature) state().owns_key = false;
}

int clean_signature_table() {
  if (!DBshmseg) return 0;
  SemaphoreGuard guard(semaphore_numbers().signatures());
  for (int slot = 1; slot <= phantom_slots; ++slot) {
    SignatureEntry& e = *signature_entry(-slot);
    if (e.job.load() != 0 && !entry_alive(e, -slot)) release(e);
  }
  for (int key = 1; key <= signature_keys; ++key) {
    SignatureEntry& e = *signature_entry(key);
    if (e.job.load() != 0 && !entry_alive(e, key)) release(e);
  }
  return 0;
}

bool signature_alive(int sig) {
  bool found = false;
  ProcessTableLock lock;
  for_each_process([&](ProcessTableEntry& entry) {
    if (entry.signature == sig) found = true;
  });
  return found;
}

int LogProcessExecutable(std::string_view text) {
  static const bool logging = env_set("ZE_SIGNATURE_LOG");
  if (!logging) return 1;
  const std::optional<std::string_view> home = getzehome(0);
  if (!home) return 0;
  const std::string path = std::string(*home) + "/ze_signature_table.txt";
  std::FILE* log = std::fopen(path.c_str(), "a");
  if (!log) return 0;
  const std::string executable = os::executable_path();
  if (executable.empty()) {
    std::fprintf(log, "Unable to find first module. Error = %d\n", errno);
    std::fclose(log);
    return 0;
  }
  const std::time_t now = std::time(nullptr);
  char when[32], day[32];
  std::strftime(when, sizeof when, "%H:%M:%S", std::localtime(&now));
  std::strftime(day, sizeof day, "%m/%d/%y", std::localtime(&now));
  std::fprintf(log, "%.*s\n    %s %s pid = %d executable:  %s\n", static_cast<int>(text.size()), text.data(),
               when, day, os::process_id(), executable.c_str());
  std::fclose(log);
  return 1;
}

bool give_process_segment(int uid) {
  if (!Pshmseg || Pmemkey == -1) return false;
  const std::optional<std::string> path = segment_path(static_cast<std::uint32_t>(Pmemkey));
  return path && os::set_path_owner(*path, uid).ok();
}

}  // namespace kestrune
