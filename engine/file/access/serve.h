#pragma once
// The server side of the remote-file service: one client connection, served request by request
// through the local file layer, lock manager and select lists, as the user the client logged
// in as. Before a successful log-in every other request is answered with the error word 80001
// alone. The server speaks only the newest protocol (38417): 64-bit values as decimal text, the
// open reply of 23 items, SELBUF_MAX with selects, the long semop layout.
//
// Requests that the layers above the file layer serve (select lists, probes, status, scans,
// clear-file, read with lock) go through `NetServedCalls`, which the host plugs in; without it
// they are answered with the error word 80143.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/str.h"
#include "file/descriptor.h"

namespace kestrune {

/// What the server answers with a select: the ids, each followed by a field mark, and the count.
struct NetSelected {
  int result = 0;
  std::string ids;
  std::int64_t count = 0;
};

/// One step of a scan, kept by the server between requests under a token.
class NetScan {
 public:
  virtual ~NetScan() = default;
  /// One call of the local scan: its result, the key and record it gave, and the group it
  /// holds latched (0 for none).
  virtual int step(int mode, std::string& key, std::string& record, int flags, bool keys_only,
                   std::int64_t& latched_group) = 0;
};

/// The calls of the layers above the file layer that requests need.
class NetServedCalls {
 public:
  virtual ~NetServedCalls() = default;
  virtual NetSelected select(FDESC& file, int group_limit, bool sorted, bool sselect) = 0;
  virtual int probe(FDESC& file, STR key) = 0;
  virtual std::string status(FDESC& file, int& status) = 0;
  virtual std::string finfo(FDESC& file, int key) = 0;
  virtual int clear_file(FDESC& file, bool wait) = 0;
  virtual std::string read_lock(FDESC& file, STR key, int& status, int request, bool wait) = 0;
  virtual std::unique_ptr<NetScan> scan(FDESC& file) = 0;
  /// The next name of a directory scan: start with `path`, go on with an empty one; false at the end.
  virtual bool scandir(int handle, const std::string& path, int type, std::string& name, int& error) = 0;
  /// One step of a B-tree leaf scan of `file` (position -3 starts it, 0 the next, -1 ends it).
  virtual int scant25(FDESC& file, int position, int flags, int value, STR key, std::string& out_key,
                      std::string& record) = 0;
  /// One step of the B-tree scan statement: the index, the key, the direction and the flags.
  virtual int bscan_step(FDESC& file, STR index, STR key, STR direction, int flags, std::string& key_out,
                         std::string& record) = 0;
};
void set_net_served_calls(NetServedCalls* calls);

/// How a log-in is checked. Given the login name and the password in the clear: 0 when it
/// passes and the process now acts as that user for good, else the error word (80011).
using NetLogon = std::function<int(const std::string& name, const std::string& password)>;
/// The log-in of a server process: the password through PAM, then the user's identity for good.
int net_pam_logon(const std::string& name, const std::string& password);

struct NetServeOptions {
  NetLogon logon = net_pam_logon;
  bool nls = false;             // the server's national-language-support flag in the log-in reply
  int failure_delay_ms = 1000;  // the wait after a wrong password
};

/// Serves the client of RPC connection `connection` until it closes, is lost, sends a malformed
/// message, or fails its third log-in. Every file it opened is closed and every lock it took
/// released when it returns. The final status of the connection.
int net_serve(int connection, const NetServeOptions& options = {});

}  // namespace kestrune
