#pragma once
// The engine's side of the messaging proxy: the child process `<home>/bin/z9orvaneproxy`, spoken
// to over two pipes (messaging/protocol.h), and one exchange for each call. A process has one
// proxy at a time and at most one open session in it. Results of the engine's own are those of
// `ov_result`; the proxy's results and reason codes pass through as they come.

#include <cstdint>
#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

namespace ov_result {
inline constexpr int ok = 0;
inline constexpr int warning = 1;
inline constexpr int home_unknown = 102;
inline constexpr int not_created = 103;    // the proxy process could not be created
inline constexpr int no_pipes = 104;       // the pipes could not be made
inline constexpr int write_failed = 105;   // a write to the proxy failed
inline constexpr int read_failed = 106;    // a read from the proxy failed, or it ended
inline constexpr int not_session = 111;    // the operand is no session variable
inline constexpr int session_zero = 112;   // its session number is 0
inline constexpr int session_ended = 113;  // its session number is -1
inline constexpr int session_below = 114;  // its session number is negative
inline constexpr int session_open = 115;   // ovInitialize while a session is open
inline constexpr int no_record = 116;      // the session record could not be made
inline constexpr int bad_options = 119;    // receive options outside 0 to 3
}  // namespace ov_result

/// What one exchange handed back. After a failure the reason, the session and DataLen are 0.
struct OvOutcome {
  int result = 0;
  int reason = 0;
  int session = 0;      // initialize and terminate
  int data_length = 0;  // the receive calls
  std::optional<std::string> data;
};

/// Starts the proxy: 0, or 102 (no home), 103, 104, the code of a failed first read, or the
/// start-up error the proxy reports (its text in the protocol log).
int ov_proxy_start();
/// Closes both pipes and collects the proxy once it has ended (waiting at most a second; one
/// still running is collected at the next start). Clears the running and session-open flags.
void ov_proxy_stop();
/// Writes all of `bytes` to the proxy: 0 or 105.
int ov_proxy_write(STR bytes);
/// Reads exactly `length` bytes into `out`: 0 or 106.
int ov_proxy_read(char* out, std::size_t length);

/// The exchanges, one for each call code. Initialize returns 115 while a session is open and
/// starts the proxy when none runs; initialize and terminate stop it after a failure, and
/// terminate after every answer.
OvOutcome ov_initialize(STR session_name, STR policy);
OvOutcome ov_terminate(int session, STR policy);
OvOutcome ov_send_message(int session, STR sender, STR policy, STR sent_name, STR data);
OvOutcome ov_send_request(int session, STR sender, STR policy, STR responder, STR sent_name, STR data);
OvOutcome ov_send_response(int session, STR sender, STR policy, STR received_name, STR sent_name, STR data);
/// `options` 0 to 3; with 3 a `buffer_length` below 1 is sent as 8192.
OvOutcome ov_receive_message(int session, STR receiver, STR policy, STR selected, STR received,
                             int buffer_length, int options);
OvOutcome ov_receive_request(int session, STR receiver, STR policy, STR received, STR sender,
                             int buffer_length, int options);

/// The receive options a call without them asks for: 3 for a negative BufLen, 0 for a positive
/// one, and for 0: 1 when only DataLen is wanted, else 2.
int ov_param_mode(int buffer_length, bool data_length_wanted, bool data_wanted);

/// The protocol log's settings hook: the settings go to the proxy before its next request.
void ov_log_changed(STR path, int on, int level);

/// While one lives, the exchanges wait for the proxy without serving engine signals: a session
/// that ends because its last variable is released must not unwind from a release.
class OvQuietWaits {
 public:
  OvQuietWaits();
  ~OvQuietWaits();
  OvQuietWaits(const OvQuietWaits&) = delete;
  OvQuietWaits& operator=(const OvQuietWaits&) = delete;

 private:
  bool saved_;
};

/// The running proxy's process id, or -1. For tests.
int ov_proxy_pid();

}  // namespace kestrune
