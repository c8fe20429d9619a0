#pragma once
// The remote-file service "zenet": its request codes, the reply code each is answered with, and
// the protocol numbers that client and server announce. A request is a list of RPC items sent
// to the procedure " ": integers (item type 0) and byte strings (item type 3), the request code
// last. Its reply is a list of the same kinds whose last item is the reply code; a reply whose
// last item is another code is one part of several, and the client reads on.
//
// These numbers travel between hosts: they never change.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrune {

/// The service's name in the services file, and the procedure name of every request.
inline constexpr std::string_view net_service = "zenet";
inline constexpr std::string_view net_procedure = " ";

/// Request codes and reply codes. A reply code is its request's code plus 1 unless it says
/// otherwise here.
enum class NetCode : std::int32_t {
  semop = 1,  // lock manager requests; operation 8 clears a process's locks
  semop_reply = 2,
  login = 3,
  login_reply = 2,
  access = 4,
  access_reply = 5,
  close = 6,
  close_reply = 7,
  fstat = 8,
  fstat_reply = 9,
  lseek = 10,
  lseek_reply = 11,
  open = 12,
  open_reply = 13,
  read = 14,
  read_reply = 15,
  stat = 16,
  stat_reply = 17,
  write = 18,
  write_reply = 19,
  db_open = 20,
  db_open_reply = 21,
  db_close = 22,
  db_close_reply = 23,
  db_clrfl = 24,
  db_clrfl_reply = 25,
  db_delete = 26,
  db_delete_reply = 27,
  db_probe = 28,
  db_probe_reply = 29,
  db_read = 30,
  db_read_reply = 31,
  db_write = 33,
  db_write_reply = 34,
  bscan = 35,  // the B-tree scan statement's step
  bscan_reply = 61,
  db_read_update_lock = 36,  // servers below 33585
  db_read_update_lock_reply = 37,
  db_select = 38,
  sselect = 39,
  select_reply = 40,  // of both select requests
  select_piece = 32,  // the last item of each further piece of a large select list
  db_rblok = 41,
  db_rblok_reply = 42,
  db_wblok = 43,
  db_wblok_reply = 44,
  db_release = 45,
  db_release_reply = 46,
  db_scandir = 47,
  db_scandir_reply = 48,
  db_status = 49,
  db_status_reply = 50,
  getinfo30 = 53,
  getinfo30_reply = 54,
  db_scant25 = 55,
  db_scant25_reply = 56,
  db_1lock = 57,
  db_1lock_reply = 58,
  getstats = 59,
  getstats_reply = 60,
  mkdir = 62,
  mkdir_reply = 63,
  db_finfo = 64,
  db_finfo_reply = 65,
  db_recordlocked2 = 66,
  db_recordlocked2_reply = 67,
  db_read_shared_lock = 68,  // servers from 33089 and below 33585
  db_read_shared_lock_reply = 69,
  db_read_lock2 = 70,
  db_read_lock2_reply = 71,
  db_scan = 72,
  db_scan_reply = 73,
  db_read_lock = 74,  // the record statements' read with lock and execution level
  db_read_lock_reply = 75,
  db_release2 = 76,
  db_release2_reply = 77,
  db_recordlocked = 78,
  db_recordlocked_reply = 79,
  chsize = 80,
  chsize_reply = 81,
  euro_check = 82,
  euro_check_reply = 83,
};

constexpr std::int32_t net_code(NetCode code) { return static_cast<std::int32_t>(code); }

/// Protocol numbers. The client sends its own with the log-in; the server answers with its own
/// under the mark in the upper 16 bits. A server that announces none counts as `net_protocol_none`.
inline constexpr std::int32_t net_client_protocol = 38417;
inline constexpr std::uint32_t net_protocol_mark = 0xACEF0000U;
inline constexpr std::int32_t net_protocol_none = 29473;

/// The protocol numbers from which a request takes another form.
namespace net_protocol {
inline constexpr std::int32_t open_flags = 29457;        // DBopen sends its flags; selects count ids
inline constexpr std::int32_t file_info = 33057;         // DBrecordlocked (66) and DBfinfo
inline constexpr std::int32_t long_semop = 33073;        // semop's long layout
inline constexpr std::int32_t shared_read_lock = 33089;  // read with lock by 68
inline constexpr std::int32_t copy_type = 33585;         // CPtype1 on read and write; read lock by 70
inline constexpr std::int32_t level_locks = 37649;       // 74, 76, 78
inline constexpr std::int32_t nls_check = 37137;         // national language support at log-in
inline constexpr std::int32_t index_locale = 37905;      // index descriptors carry the collation
inline constexpr std::int32_t text_numbers = 38177;      // 64-bit values as decimal text
inline constexpr std::int32_t text_part_info = 38193;    // the open reply's item 17 as text
inline constexpr std::int32_t open_max_key = 38194;      // the open reply's 23rd item
inline constexpr std::int32_t select_buffer = 38417;     // selects send SELBUF_MAX; chsize
}  // namespace net_protocol

/// The lock manager's operations that semop carries, as the lock manager numbers them.
namespace net_semop {
inline constexpr std::int32_t file_lock = 1;      // DBfsemp
inline constexpr std::int32_t file_unlock = 2;    // DBfsemv
inline constexpr std::int32_t record_lock = 3;    // DBrsemp
inline constexpr std::int32_t record_unlock = 4;  // DBrsemv
inline constexpr std::int32_t group_latch = 5;    // DBwsemp
inline constexpr std::int32_t group_upgrade = 6;  // DBwsemu
inline constexpr std::int32_t group_unlatch = 7;  // DBwsemv
inline constexpr std::int32_t clear_all = 8;      // every lock of the process on the host
/// The long layout's data bytes: fewer than this.
inline constexpr std::size_t data_limit = 256;
}  // namespace net_semop

/// The number of items of the open reply from protocol 38194 on, and before it.
inline constexpr int net_open_reply_items = 23;
inline constexpr int net_open_reply_items_old = 22;

}  // namespace kestrune
