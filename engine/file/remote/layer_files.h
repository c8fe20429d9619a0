#pragma once
// Files of the file layer that live on another host. `DBopen` hands a name `host!/path` to
// `netDBopen`, which opens the file through the host's remote-file service and fills the
// descriptor from the server's header values; the descriptor is then marked remote, and each
// file-layer call on it hands its work to the call of the same name here. The server's file id
// is kept in the descriptor's remote file entry (`file/remote/os_files.h`), whose handle is the
// descriptor's OS handle.
//
// After a new log-in to the host (the entry's log-in count has moved) the file is opened again
// before its next request. A lost connection that held locks of this process on the host is
// not made good by a new one: requests that depend on those locks fail with 81002.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/str.h"
#include "file/write_result.h"

namespace kestrune {

struct FDESC;

/// When set, records of directory files are read and written byte for byte: line ends and
/// field marks stay as they are. Reads and writes of remote files carry it to the server.
extern int CPtype1;

/// The descriptor's remote file entry number, 0 for a local file.
int net_file_entry_of(const FDESC& file);
bool is_remote_file(const FDESC& file);

[[nodiscard]] int netDBopen(FDESC& file, const std::string& path, int& status, int flags);
/// Ends one open of the descriptor; the last one closes the file on its host and frees its
/// entries, index descriptors and OVER.30 handle.
void netDBclose(FDESC& file);
std::string netDBread(FDESC& file, STR key, int& status);
/// A write or a delete on the file's host: the host's result, by its number, with the host's
/// `status`; `refused` when the host could not be reached or answered out of shape.
WriteResult netDBwrite(FDESC& file, STR key, STR record, int flags, int& status);
WriteResult netDBdelete(FDESC& file, STR key);
/// Read with a lock (request word of the lock kinds): the record, status as `DBReadLock` gives.
std::string netDBReadLock2(FDESC& file, STR key, int& status, int request, bool wait);
/// The record statements' read with lock at the caller's execution level (servers from 37649).
std::string netDBReadLock(FDESC& file, STR key, int& status, int level, bool wait, int request);
int netDBrelease(FDESC& file, STR key, int& status);
int netDBrelease2(FDESC& file, STR key, int level);
/// The lock state of a record: the result, and the two state words.
std::uint32_t netDBrecordlocked2(FDESC& file, STR key, int& state1, int& state2);
/// The same at the caller's execution level (servers from 37649).
std::uint32_t netDBrecordlocked(FDESC& file, STR key, int level, int& state1, int& state2);
std::string netDBstatus(FDESC& file, int& status);
std::string netDBfinfo(FDESC& file, int key);
int netDBclrfl(FDESC& file, int mode);
void netDBprobe(FDESC& file, STR key, int& status);
/// One step of a scan kept by the server under `token` (0 to start one): the result, the key
/// and record (unless `mode` is -1), the token to send next, and the group the server's scan
/// holds latched. `count`, the caller's item count, is sent and set to 1 by a step made.
int netDBscan(FDESC& file, int mode, std::string& key, std::string& record, int flags, bool keys_only,
              std::int64_t& count, int& token, std::int64_t& latched_group);
/// The block at `offset` (of OVER.30 when `in_over`) read into `buffer` in this host's byte
/// order: true, or false after a warning. Sets `cur_block`.
[[nodiscard]] bool netDBrblok(FDESC& file, std::int64_t offset, bool in_over, std::span<std::byte> buffer);
/// Writes `buffer` as the block at `offset`: the server's result (0 written), -1 when the request
/// failed. The caller's buffer is left in this host's order; a copy is converted for the wire.
/// Never sent again on a new connection: the group latch it was written under went with the old.
int netDBwblok(FDESC& file, std::int64_t offset, bool in_over, std::span<const std::byte> buffer);
/// The process's B-tree key scan on another host: `position` -3 starts a scan of `start`, 0 asks
/// for the next key, -1 ends it, -2 repeats with the scan's file. The result as `DBscant25`
/// gives it, -1 when the request failed (the scan then ends).
int netDBscant25(FDESC* start, int position, std::string& key, std::string& record, int flags,
                 bool keys_only);
/// True while the process's B-tree key scan runs on another host.
bool net_scant25_active();
/// One step of the BSCAN statement on a remote B-tree file; 10 when the request failed.
int netbscan(FDESC& file, STR index_name, STR key, std::string& key_out, std::string& record, STR direction,
             int flags);
/// A directory scan on another host: `start` a host!path name starts one (with the directory
/// file's `type`); without it the next name, or with `end` the scan ends. The name, nothing at
/// the end or on a failure (warned). Sent once: a path request is never repeated.
std::optional<std::string> netDBscandir(const std::string* start, int type, bool end = false);
/// True while the process's directory scan runs on another host.
bool net_scandir_active();
/// Refreshes the control values of a remote dynamic file (`mode` 1 registers a group scan with
/// it on the server, -1 ends that, 0 only reads).
void netgetinfo30(FDESC& file, int mode);
/// The file's 18 statistics counters (header field 29) as the server keeps them: false when the
/// request failed.
[[nodiscard]] bool netgetstats(FDESC& file, std::array<std::uint32_t, 18>& counters);
/// Makes `relative` under the remote directory `base` (a host!path name): `mkpath`'s result,
/// -1 when the request failed.
int netmkdir(STR base, STR relative);
/// Locks (`lock`) or unlocks the name `name` in the remote directory `path`: the server's
/// result, -1 when the request failed. `error` receives the server's error word.
int netDB1lock(const std::string& path, STR name, bool lock, bool wait, int& error);

/// Clears this process's locks on every host it logged in to; the last non-zero result.
int netclrlock_all();

class RemoteLocks;
/// The lock manager's requests for files of other hosts; `host` plugs it in.
RemoteLocks& net_remote_locks();

/// Takes the bytes of a select list as they arrive: ids separated by field marks, an id possibly
/// cut between two calls.
using NetIdSink = std::function<void(STR bytes)>;
/// The select list of a remote file as the server sends it, handed to `ids` piece by piece, with
/// the count of ids. False (a warning given) when the request or a piece failed, or when the bytes
/// are not as many as the server said: what `ids` took is then not a list.
/// `sorted` asks for the ids in order; `round` is the group limit sent (-1 the whole file, 1 and
/// 2 the rounds of an incremental select).
bool netDBselect_ids(FDESC& file, bool sorted, int round, const NetIdSink& ids, int& count, int& result);

}  // namespace kestrune
