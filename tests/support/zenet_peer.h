#pragma once
// A scripted peer of the remote-file service for the client's tests: it speaks our RPC framing
// on loopback (no TLS) and answers the log-in and the requests on operating-system files from
// the real files of this machine (granting every name lock), one child process per connection as the server
// does. A script may answer any request itself (canned replies, wrong shapes, older protocols), and every
// request is logged, one line each, for the test to read back.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "rpc/item.h"

namespace kestrune::testing {

struct ZenetPeerScript {
  /// The protocol the log-in reply announces; 0 announces none.
  int protocol = 38417;
  /// The log-in reply's error word (80011 refuses).
  int login_word = 0;
  /// Answers a request itself: fills `reply` (the reply code included) and returns true; the
  /// strings that `reply` views go into `keep`. An item of type number in `reply` ends one part
  /// of a reply sent in several. `served` counts the requests of the connection.
  std::function<bool(const RpcItems& request, RpcItems& reply, std::vector<std::string>& keep, int served)>
      answer;
  /// Each request as a line: the items separated by "|", integers in decimal, byte strings as
  /// "x" and their bytes in hexadecimal.
  std::string log_path;
};

class ZenetPeer {
 public:
  explicit ZenetPeer(ZenetPeerScript script);
  ~ZenetPeer();
  ZenetPeer(const ZenetPeer&) = delete;
  ZenetPeer& operator=(const ZenetPeer&) = delete;

  int port() const { return port_; }
  /// Kills the connection children (the listener stays), or the whole peer.
  void kill_children() const;
  void stop();
  /// Makes `set_net_connector` open plain connections to this peer, whatever the host.
  void connect_client() const;
  /// The log's lines.
  std::vector<std::string> log() const;

 private:
  ZenetPeerScript script_;
  pid_t pid_ = -1;
  int port_ = 0;
};

/// An integer item of a request, or -1 when the item is not there or not an integer.
int item_int(const RpcItems& items, std::size_t i);

}  // namespace kestrune::testing
