#pragma once
// Files kept open between the statements of a process. Opening a file reads its header, its
// index map and every index's header, and attaches a dynamic file's shared table entry: dozens
// of system calls, for a statement that may read one record. A statement's files are opened
// through `open_kept` instead, and when the statement lets go of one it stays open here, for the
// next statement that names the same path with the same flags.
//
// Before a kept descriptor is handed out it is checked against the file: the path must still
// name the same file (device and inode of the data file and of a dynamic file's OVER.30), and
// every header field that the open takes into the descriptor must be as it was, the change count
// (field 86) among them, which moves with every new index map and every clearing. A file that
// fails the check is closed and opened afresh. Fields that change under an open descriptor
// anyway (the free chain's head, a dynamic file's control block, statistics, the recovery stamp
// and checkpoint) are not compared; the sizes and the free chain's head are taken again.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace kestrune {

struct FDESC;

/// What decides whether a descriptor that a statement lets go of may stay open: the transaction
/// layer refuses while a transaction runs, since its end must see the file closed. Absent: no
/// transaction can be running, and every such descriptor may stay.
using KeepCondition = bool (*)();
void set_keep_condition(KeepCondition condition);

/// The open file at `path` opened with `flags`, shared by the caller until it lets go: a
/// descriptor kept from an earlier statement when one is free and still current, else a new
/// one from `DBopen`. Null when the open failed, with `status` as `DBopen` left it. When the
/// last holder lets go, `DBend_use` gives up what the statement took through the descriptor.
/// Only hashed and dynamic files without an SQL catalog area, logging, statistics or a file
/// lock are kept; any other is closed when the last holder lets go, as before.
std::shared_ptr<FDESC> open_kept(const std::string& path, int flags, int& status);

/// Closes every kept descriptor that no one holds; one still held is closed when it is let go.
void close_kept_files();

/// How many descriptors are kept now, held or not.
std::size_t kept_file_count();

/// Visits every kept descriptor, held or not, until `visit` returns false; false then.
bool for_each_kept_file(const std::function<bool(const FDESC&)>& visit);

}  // namespace kestrune
