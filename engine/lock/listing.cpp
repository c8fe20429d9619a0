// The lock listings: LIST.READU's back end, one group bucket in detail, and the semaphores.

#include "lock/listing.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "base/messages/catalogue.h"
#include "base/messages/message.h"
#include "base/msg.h"
#include "lock/internal.h"
#include "os/process_ids.h"
#include "platform/segments/segment.h"
#include "platform/segments/semaphore.h"
#include "platform/segments/system_segment.h"

namespace kestrune {

int sigtopid(int signature, std::string& user) {
  user.clear();
  const int id =
      sm_get_shm(segment_key::process_base | (static_cast<std::uint32_t>(signature) & 0xFFFF), 0, 0, 0);
  if (id < 0) return 0;
  SegmentInfo info;
  const int got = sm_shm_getinfo(id, info);
  sm_remove_shm(id);
  if (got != 0) return 0;
  user = os::user_name(info.owner_uid).value_or(fmt::format("{:8d}", info.owner_uid));
  return info.creator_pid;
}

namespace {

// The listings print on the terminal channel, so that they reach what the terminal's output
// reaches (a capture, the DIVERT.OUT file) in order with the rest; `semstat` may ask for
// standard output instead.
bool to_standard_output = false;

void out(const std::string& text) {
  if (to_standard_output)
    std::fputs(text.c_str(), stdout);
  else
    fmtprint("%s", text);
}

void say(const Message& message, std::initializer_list<MessageArg> args = {}) {
  out(format_message(message.text, std::span<const MessageArg>(args.begin(), args.size())));
}

int node_of(std::int32_t signature) { return (signature >> 16) & 0xFF; }
int user_of(std::int32_t signature) { return signature & 0xFFFF; }

const char* file_mode_name(std::uint32_t mode) {
  switch (static_cast<FLOCKMODE>(mode & file_lock_mode_bits)) {
    case FLOCKMODE::X: return "FX";
    case FLOCKMODE::XU: return "XU";
    case FLOCKMODE::CR: return "CR";
    case FLOCKMODE::XR: return "XR";
    case FLOCKMODE::S: return "FS";
    default: return "IX";
  }
}

const char* group_mode_name(const GLOCKENT& e, int reads) {
  if (e.write) return "WR";
  if (e.excl) return "EX";
  if (e.shared) return "SH";
  if (reads) return "RD";
  return "IN";
}

constexpr char vm = static_cast<char>(0xFD);

// One owner of a lock: how the lines name it.
struct Shown {
  std::int32_t signature;
  int pid;  // 0 when its process cannot be found
  std::string user;
  bool remote() const { return node_of(signature) != 0; }
};

Shown shown(std::int32_t signature) {
  Shown s{signature, 0, {}};
  if (!s.remote()) s.pid = sigtopid(signature, s.user);
  return s;
}

class Readu {
 public:
  explicit Readu(const ReaduOptions& o) : o_(o), t_(LockTables::get()) {}

  void run() {
    if ((o_.semaphores || o_.raw) && o_.show_holders) semaphores();
    if (o_.file_locks) file_locks();
    if (o_.group_locks) {
      group_locks();
      record_locks();
    }
    if (o_.semaphores || o_.raw) waiters();
    if (!listed_ && !o_.raw) say(msg::no_locks_held);
  }

  bool wanted(std::int32_t signature) const { return o_.user == 0 || signature == o_.user; }

  void semaphores() {
    const int n = t_.file_buckets() + t_.group_buckets();
    for (int i = 0; i < n; ++i) {
      const SemHolder* h = sem_holder(i);
      if (!h || h->pid.load() == 0) continue;
      say(msg::semaphore_held_by, {i + 1, h->pid.load()});
      listed_ = true;
    }
  }

  void file_locks() {
    if (o_.raw) {
      say(msg::raw_file_locks);
      for (int b = 0; b < t_.file_buckets(); ++b) {
        const FLOCKENT& f = t_.file_lock(b, 0);
        out(fmt::format("{:>6} {:>7} {:>10} 0x{:08x} 0x{:08x} {:>5}\n", b, f.inode, f.device,
                        static_cast<std::uint32_t>(f.holder), f.mode, f.pid));
      }
    }
    bool printed = false;
    for (int b = 0; b < t_.file_buckets(); ++b) {
      bool hole = false;
      for (int i = 0; i < t_.file_locks(); ++i) {
        const FLOCKENT& f = t_.file_lock(b, i);
        if (f.free()) {
          hole = true;
          continue;
        }
        auto line = [&](std::int32_t signature) {
          if (!wanted(signature)) return;
          if (!printed && !o_.delimited)
            out("Active File Locks:\nDevice.... Inode..... Netnode Userno   Lmode         Pid\n");
          printed = listed_ = true;
          file_line(f, b, shown(signature), hole ? "*" : " ");
        };
        if (f.shared())
          each_owner(t_.file_owners(b), static_cast<std::uint32_t>(f.holder), line);
        else
          line(f.holder);
      }
    }
    if (printed && !o_.delimited) out("\n");
  }

  template <class Visit>
  void each_owner(DBLIST& list, std::uint32_t head, Visit&& visit) {
    for (std::uint32_t i = head, steps = 0; i >= 1 && i <= list.last && steps <= list.last; ++steps) {
      visit(list.node(i).key);
      i = list.node(i).next;
    }
  }

  void file_line(const FLOCKENT& f, int b, const Shown& s, const char* marker) {
    const char* mode = file_mode_name(f.mode);
    if (o_.delimited) {
      std::string fields =
          fmt::format("{}{}{}{}{}{}{}{}{}{}{}{}", f.device, vm, f.inode, vm, node_of(s.signature), vm,
                      user_of(s.signature), vm, b + 1, vm, mode, vm);
      if (s.remote())
        fields += fmt::format("-ZENET-{} {}{}\n", vm, vm, marker);
      else if (s.pid == 0)
        fields += fmt::format(" {} {}{}\n", vm, vm, marker);
      else
        fields += fmt::format("{}{}{}{}{}\n", s.pid, vm, s.user, vm, marker);
      out(fields);
      return;
    }
    std::string text = fmt::format("{:>10} {:>10} {:>7} {:>6} {:>4} {}  ", f.device, f.inode,
                                   node_of(s.signature), user_of(s.signature), b + 1, mode);
    if (s.remote())
      text += fmt::format("-ZENET-  {}\n", marker);
    else if (s.pid == 0)
      text += fmt::format("{}\n", marker);
    else
      text += fmt::format("{:>10}  {}\n", s.pid, marker);
    out(text);
  }

  void group_locks() {
    if (o_.raw) {
      say(msg::raw_group_locks);
      for (int g = 0; g < t_.group_buckets(); ++g) raw_group_line(g, t_.entry(g, 0));
    }
    bool printed = false;
    for (int g = 0; g < t_.group_buckets(); ++g) {
      bool hole = false;
      for (int i = 0; i < t_.group_entries(); ++i) {
        const GLOCKENT& e = t_.entry(g, i);
        if (e.free()) {
          hole = true;
          continue;
        }
        // An entry whose READ latches were given back without the semaphore, not yet freed.
        if (t_.idle(g, e)) continue;
        if (!wanted(e.holder)) continue;
        if (!printed && !o_.delimited) out(group_heading(false));
        printed = listed_ = true;
        group_line(e, g, hole);
      }
    }
    if (printed && !o_.delimited) out("\n");
  }

  static std::string group_heading(bool wide) {
    return std::string("Active Group Locks:                                    ") + (wide ? " " : "") +
           "Record Group Group Group\n"
           "Device.... Inode..... Netnode Userno   Lmode G-Address.  Locks ...RD ...SH ...EX\n";
  }

  void raw_group_line(int g, const GLOCKENT& entry) {
    // An idle entry is shown as the free one that it stands for.
    const GLOCKENT e = entry.free() || !t_.idle(g, entry) ? entry : GLOCKENT{};
    out(fmt::format("{:>6} {:>7} {:>10} 0x{:08x} 0x{:08x} 0x{:08x} 0x{:08x} 0x{:08x} 0x{:08x} 0x{:08x}\n", g,
                    e.inode, e.device, e.group, static_cast<std::uint32_t>(e.holder), e.write, e.excl,
                    e.record_locks, e.shared, e.free() ? 0 : t_.read_latches(g, e)));
  }

  void group_line(const GLOCKENT& e, int g, bool hole) {
    const int reads = t_.read_latches(g, e);
    if (o_.delimited) {
      out(fmt::format("{}{}{}{}{}{}{}{}{}{}{}{}{}{}{}{}{}{}{}{}{}{}{}\n", e.device, vm, e.inode, vm,
                      node_of(e.holder), vm, user_of(e.holder), vm, g + 1, vm, group_mode_name(e, reads), vm,
                      e.group, vm, e.record_locks, vm, reads, vm, e.shared, vm, e.excl, vm, hole ? "*" : ""));
      return;
    }
    out(fmt::format("{:>10} {:>10} {:>7} {:>6} {:>4} {} {:>10} {:>6} {:>5} {:>5} {:>5} {}\n", e.device,
                    e.inode, node_of(e.holder), user_of(e.holder), g + 1, group_mode_name(e, reads), e.group,
                    e.record_locks, reads, e.shared, e.excl, hole ? "*" : ""));
  }

  void record_locks() {
    if (o_.raw) say(msg::raw_record_locks);
    printed_records_ = false;
    for (int g = 0; g < t_.group_buckets(); ++g) {
      for (int slot = 0; slot < t_.record_locks(); ++slot) bucket_record(g, slot, false);
    }
    if (printed_records_ && !o_.delimited) out("\n");
  }

  // One slot of a group bucket: raw, or a line for each of its owners that passes the filter.
  void bucket_record(int g, int slot, bool short_heading) {
    const RLOCKENT& r = t_.record(g, slot);
    if (r.continuation) return;
    if (o_.raw && !t_.long_ids()) {
      std::string text =
          fmt::format("{:>6}, {:>4} {:>7} {:>10} 0x{:08x}", g, slot, r.inode, r.device, r.group);
      const auto* words = reinterpret_cast<const std::uint32_t*>(r.key());
      for (int w = 0; w < 16; ++w) text += fmt::format(" 0x{:08x}", words[w]);
      text += fmt::format(" 0x{:08x} 0x{:08x} 0x{:08x}\n", static_cast<std::uint32_t>(r.holder), r.mode,
                          static_cast<std::uint32_t>(r.pid));
      out(text);
      return;
    }
    if (r.free()) return;
    bool hole = false;
    for (int k = 0; k < slot; ++k) hole = hole || t_.record(g, k).free();
    auto line = [&](std::int32_t signature) {
      if (!wanted(signature)) return;
      if (!printed_records_ && !o_.delimited) {
        out("Active Record Locks:\n");
        out(short_heading
                ? "Device.... Inode..... Netnode Userno   Lmode     Pid Item-ID....................\n"
                : "Device.... Inode..... Netnode Userno   Lmode        Pid Item-ID....................\n");
      }
      printed_records_ = listed_ = true;
      record_line(r, g, shown(signature), hole);
    };
    if (r.update())
      line(r.holder);
    else
      each_owner(t_.group_owners(g), static_cast<std::uint32_t>(r.holder), line);
  }

  void record_line(const RLOCKENT& r, int g, const Shown& s, bool hole) {
    std::size_t length = t_.long_ids() ? static_cast<std::size_t>(r.key_length) : 64;
    length = std::min(length, static_cast<std::size_t>(t_.key_bytes()));
    if (!(t_.long_ids() && o_.full_ids)) length = std::min<std::size_t>(length, 64);
    std::string id(reinterpret_cast<const char*>(r.key()), length);
    if (!t_.long_ids()) id = id.substr(0, id.find('\0'));
    const char* mode = r.sharers() != 0 ? "RL" : "RU";
    const char* marker = hole ? "*" : " ";
    if (o_.delimited) {
      std::string fields =
          fmt::format("{}{}{}{}{}{}{}{}{}{}{}{}", r.device, vm, r.inode, vm, node_of(s.signature), vm,
                      user_of(s.signature), vm, g + 1, vm, mode, vm);
      if (s.remote())
        fields += fmt::format("-ZENET-{} {}{}{}{}\n", vm, vm, id, vm, marker);
      else if (s.pid == 0)
        fields += fmt::format(" {} {}{}{}{}\n", vm, vm, id, vm, marker);
      else
        fields += fmt::format("{}{}{}{}{}{}{}\n", s.pid, vm, s.user, vm, id, vm, marker);
      out(fields);
      return;
    }
    std::string text = fmt::format("{:>10} {:>10} {:>7} {:>6} {:>4} {} ", r.device, r.inode,
                                   node_of(s.signature), user_of(s.signature), g + 1, mode);
    if (s.remote())
      text += fmt::format("-ZENET- {}  {}\n", id, marker);
    else if (s.pid == 0)
      text += fmt::format("        {} {}\n", id, marker);
    else
      text += fmt::format("{:>10} {} {}\n", s.pid, id, marker);
    out(text);
  }

  void waiters() {
    bool heading = false;
    for (int b = 0; b < t_.file_buckets(); ++b) {
      DBWAIT& table = t_.file_waiters(b);
      for (int i = 1; i < table.entries; ++i) {
        const WaitEntry& w = table.entry(i);
        if (w.status == 0) continue;
        if (!heading)
          out("Active File Waiters:      Owner   Waiter\nDevice.... Inode....      Userno  Userno\n");
        heading = listed_ = true;
        out(fmt::format("   {}    {}      {:>6}  {:>6}\n", w.device, w.inode, user_of(w.holder_signature),
                        user_of(w.waiter_signature)));
      }
    }
    heading = false;
    for (int g = 0; g < t_.group_buckets(); ++g) {
      DBWAIT& table = t_.group_waiters(g);
      for (int i = 1; i < table.entries; ++i) {
        const WaitEntry& w = table.entry(i);
        if (w.status == 0) continue;
        if (!heading)
          out("\nActive Read Waiters:      Owner   Waiter\nDevice....  Inode....     Userno  Userno\n");
        heading = listed_ = true;
        out(fmt::format("  {}    {}      {:>6}  {:>6}\n", w.device, w.inode, user_of(w.holder_signature),
                        user_of(w.waiter_signature)));
      }
    }
  }

  bool listed() const { return listed_; }
  void set_listed() { listed_ = true; }

 private:
  const ReaduOptions& o_;
  LockTables& t_;
  bool listed_ = false;
  bool printed_records_ = false;
};

}  // namespace

void list_readu(const ReaduOptions& options) {
  if (!LockTables::available()) {
    if (!options.raw) say(msg::no_locks_held);
    return;
  }
  Readu(options).run();
}

void list_lock_nodes(bool raw, bool full_ids, int group) {
  if (!LockTables::available()) {
    say(msg::no_locks_held);
    return;
  }
  LockTables& t = LockTables::get();
  ReaduOptions options;
  options.raw = raw;
  options.full_ids = full_ids;
  Readu readu(options);
  if (group < 1 || group > t.group_buckets()) {
    if (!raw) say(msg::no_locks_held);
    return;
  }
  const int g = group - 1;
  if (raw) {
    say(msg::raw_group_locks);
    readu.raw_group_line(g, t.entry(g, 0));
    say(msg::raw_record_locks);
    for (int slot = 0; slot < t.record_locks(); ++slot) readu.bucket_record(g, slot, true);
    return;
  }
  const int last = t.group_entries() - 1;
  bool hole = false;
  for (int i = 0; i <= last; ++i) {
    const GLOCKENT& e = t.entry(g, i);
    if (e.free()) {
      hole = true;
      continue;
    }
    if (t.idle(g, e)) continue;
    out(fmt::format("Node #{} (0 - {}):\n", i, last));
    out(Readu::group_heading(true));
    readu.group_line(e, g, hole);
    readu.set_listed();
  }
  out(fmt::format("Record locks belonging to group {}:\n", group));
  const int last_slot = t.record_locks() - 1;
  for (int slot = 0; slot <= last_slot; ++slot) {
    if (t.record(g, slot).free()) continue;
    out(fmt::format("Node #{} (0 - {}):\n", slot, last_slot));
    readu.bucket_record(g, slot, true);
  }
  if (!readu.listed()) say(msg::no_locks_held);
}

void semstat(bool to_terminal) {
  if (!library_attached() && library_attach() != AttachStatus::ok) return;
  to_standard_output = !to_terminal;
  struct Restore {
    ~Restore() { to_standard_output = false; }
  } restore;
  const SemaphoreNumbers& n = semaphore_numbers();
  auto row = [](int number, int semaphore) {
    const SemHolder* h = sem_holder(semaphore);
    if (!h) return;
    const std::int32_t signature = h->signature.load();
    say(msg::lkm_semaphore_row,
        {number, h->held.load(), node_of(signature), user_of(signature), h->pid.load(), h->depth});
  };
  say(msg::lkm_file_semaphores);
  for (int i = 0; i < n.fsemnum; ++i) row(i + 1, n.file(i));
  out("\n");
  say(msg::lkm_group_semaphores);
  for (int i = 0; i < n.usemnum; ++i) row(i + 1, n.user(i));
  const Message* fixed[] = {&msg::lkm_fixed_semaphore0, &msg::lkm_fixed_semaphore1,
                            &msg::lkm_dynamic_semaphore, &msg::lkm_log_semaphore,
                            &msg::lkm_transaction_semaphore};
  for (int k = 0; k < 5; ++k) {
    out("\n");
    say(*fixed[k]);
    row(1, n.fixed_base() + k);
  }
  out("\n");
  say(msg::lkm_replication_semaphores);
  for (int k = 0; k < 3; ++k) row(k + 1, n.replication(k));
}

}  // namespace kestrune
