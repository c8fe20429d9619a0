#pragma once
// A process's place in the installation: its signature, and the process segment that the
// processes of one job share.
//
// The signature is the process's 16-bit identity in the installation. It keys the process
// segment, owns locks and names the process in listings. It comes from the job's process group
// through the hashed signature table (keys 1 to 32767), or, for a process that has no group
// key, from the phantom table (negative signatures). Both tables live in the system segment
// and are guarded by the signature semaphore (task lock 0).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/config.h"

namespace kestrune {

/// Who this process is, as the process layer knows it. `init` fills it.
struct ProcessIdentity {
  int pid = 0;
  int process_group = 0;  // the job's group; a group leader has its own id
  std::uint32_t user_id = 0;
  std::uint32_t effective_user_id = 0;
  std::uint32_t terminal_type = 0;  // terminal-type bits: 1 background, 2 console, 4 telnet
  std::string login;
};

/// One entry of a signature table.
struct SignatureEntry {
  std::atomic<std::int32_t> job;         // the job's group id (hashed) or old signature (phantom); 0 free
  std::atomic<std::int32_t> live_group;  // the OS process group to test for life, or 0
  std::atomic<std::int32_t> live_pid;    // a process of the job to test for life, or 0
};
inline constexpr int signature_keys = 32767;  // keys 1 to 32767
inline constexpr int phantom_slots = 32766;   // slots 1 to 32766

/// The size of the segment heap of a process segment.
inline constexpr std::size_t process_heap_size = 1 << 20;

/// The segment that the processes of one job share.
struct ProcessSegment {
  std::uint32_t magic;
  /// Bit 0: a child of the job may take the segment over (3 while the owner has a child running).
  std::atomic<std::int32_t> attach_state;
  std::array<std::atomic<std::int32_t>, 3> console_state;  // console and child-output state
  std::atomic<std::int32_t> stdout_handle;                 // duplicated standard output, -1 in the background
  std::atomic<std::int32_t> echo_descriptor;               // where terminal output is echoed, -1 for none
  std::atomic<std::int32_t> child_status_stored;           // 1 when a child's exit status was stored
  std::atomic<std::int32_t> parent_or_exit;                // the parent that started a child; then its code
  std::atomic<std::int32_t> exit_status;                   // written by fatal exits
  std::atomic<std::int32_t> started;                       // 1 at creation
  std::atomic<std::int32_t> numeric_precision;             // when numbers become text; 4 at creation
  std::atomic<std::int32_t> background_words;              // 0 at creation
  std::uint32_t creator_euid;              // effective user of the process that made the segment
  std::atomic<std::int32_t> job_reserved;  // set to -1 when the job starts
  std::int32_t nls_off;                    // ZENLSOFF at creation: non-zero turns NLS off for the job
  std::atomic<std::int32_t> lock_state;
  std::atomic<std::int32_t> layer_flags;  // flags of the interpreter, command, query, SQL layers
  std::array<std::atomic<std::int32_t>, 3> sql_words;
  std::atomic<std::int32_t> sql_depth;  // nesting of the in-process SQL call layer
  std::atomic<std::int32_t> update_suspend;
  std::array<std::atomic<std::int32_t>, 4> system_words;  // SYSTEM function words
  std::atomic<std::int32_t> print_flags;                  // the print channels' error capture
  std::int32_t area_count;
  std::array<std::array<char, 32>, 16> area_names;
  std::array<std::uint64_t, 16> area_offsets;  // from the segment's base
  std::array<std::uint64_t, 16> area_sizes;
  /// The segment heap. Its first-fit allocator belongs to the runtime foundation; the bytes
  /// are zero when the segment is made.
  std::uint64_t heap_free;  // offset in `heap` of the first free block
  alignas(16) std::array<std::byte, process_heap_size> heap;
};

/// An area that a folder keeps in each process segment (print units, terminal settings).
/// `lay_out`, when given, fills it when the segment is made.
struct ProcessArea {
  std::string_view name;  // at most 31 bytes
  std::size_t size;
  void (*lay_out)(std::byte* area, std::size_t size);
};
/// Registers an area, as for the system segment; returns true.
bool register_process_area(const ProcessArea& area);
/// The bytes of area `name` in the attached process segment; empty when it lacks it.
std::span<std::byte> process_area(std::string_view name);

// What `shminit` leaves for the rest of the engine.
extern int Mypid;
extern int signature;         // 1-32767 a hashed key, negative a phantom slot, 0 none
extern int NET_signature;     // signature AND 0xFFFF
extern int _NETflag;          // NETFILES: remote names are served (1) or refused (0)
extern int net_default_wait;  // NETWAIT: seconds a remote-file call waits when its host sets none
extern int job_leader;        // 1 when this process made the job's process segment
extern int Pmemkey;           // the key of the process segment, -1 for none
/// Gives the file of the job's process segment to user `uid`; false when there is none or it
/// cannot be given.
bool give_process_segment(int uid);
extern int Cshmkey;  // the host sets it non-zero before `init` to ask for the catalog
extern ProcessSegment* Pshmseg;
extern std::byte* Cshmseg;  // the catalog segment, or null
extern int _FSEMNUM, _USEMNUM, _PSEMNUM, _ULFKNUM, _ULOKNUM, RUCHUNK, _MAXRLOCK;
extern int SELBUF_MAX, JOINBUF_MAX;
extern int euroOn, termEuroOn, systemEuro, terminalEuro;
/// The euro character of the SQL client connection, and whether its text is converted to and
/// from the system's (it is when the two differ).
extern int clientEuro, clientEuroOn;
/// The configuration copy in the system segment; valid after `shminit`.
const ConfigRecord& shm_config();
/// The saved attach state of the process segment (its bit 0 before this process took it).
int saved_attach_state();

/// Gives this process its view of the installation: reads the configuration, attaches the
/// system segment, fills the exported values, computes the signature, and with `flag` 1 also
/// sets up the signature hash and creates or takes over the job's process segment. With
/// `_NETkludge` set the process takes a phantom signature.
///
/// Returns 0, or the exit code the process must end with, after printing one message that
/// names the file or the reason: -1 for a missing home, an unreadable configuration and the
/// euro/SQL-null conflict, 1 for a segment or signature failure.
[[nodiscard]] int shminit(int flag, const ProcessIdentity& who, bool net_kludge = false);
/// Copies the configuration's values and counts into the exported objects and the runtime
/// settings (the SQL null byte among them). The NLS switches are taken by the NLS set-up.
void shm_process_init();
/// Leaves the process segment (and the catalog) and forgets the signature.
void shm_process_fin();
/// The job leader's end: gives the job's phantom slot, or the hashed key this process claimed,
/// back to the installation. A signature that another live engine process still carries is
/// kept, so that no other job can take it while that process holds its locks. Call it after
/// this process has left the process table.
void release_job_signature();
/// The end of a start that failed: gives back the key or phantom slot that this process claimed
/// for its job (not one it found its job holding), unless another live engine process carries
/// it. Call it after this process has left the process table.
void release_claimed_signature();

/// The job (process group id) of a signature.
int get_ze_signature(int key, int own_group);
/// Keys 1-32767 of the hashed table in use.
int ze_sig_count();
/// Slots 1-32766 of the phantom table in use.
int sig_count();
/// Frees a key of the hashed table: only one this process took, unless `force`.
void clear_ze_signature(int key, bool force);
/// Frees the entries of both tables whose jobs are gone; returns 0.
int clean_signature_table();
/// Appends `text` and this process's executable to ze_signature_table.txt in the home when
/// ZE_SIGNATURE_LOG is set; 1 when written or when logging is off, 0 on failure.
int LogProcessExecutable(std::string_view text);

/// True when some live engine process has signature `sig`: one with an entry in the process
/// table, or the process that claimed the signature.
bool signature_alive(int sig);
/// The entry of key `key` (1 to 32767) of the hashed table, or of slot `-key` of the phantom
/// table for a negative key; null outside them or before attach.
SignatureEntry* signature_entry(int key);

}  // namespace kestrune
