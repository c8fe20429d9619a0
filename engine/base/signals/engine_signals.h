#pragma once
// The engine's handlers for its signals: interrupts and terminate requests end the command at
// hand, faults are reported and end the process, and the status request answers an
// administration program asking what this process is doing.

#include <chrono>
#include <span>
#include <string_view>

#include "base/process/signal_layer.h"

namespace kestrune {

struct StatusRequest;

/// Set while an installation is being built: missing start-up texts are then tolerated.
extern bool ZEbuildrtn;

/// Opens the error log, installs the handlers below in the signal layer (the interrupt handler
/// given, or `sig_abort_handler`) and loads the layer names and fault texts from the catalogue.
/// A signal that is ignored when this runs stays ignored, except 2, 3, 15, 16 and 17.
void init_signals_errlog(SignalHandler interrupt_handler);

/// Signals 2 and 3: inside a critical section the signal waits; otherwise a job leader ends the
/// command at hand (`unwind_code::quit`) and any other process ignores it.
void sig_abort_handler(int signal);
/// Signals 1, 15 and 19: inside a critical section the signal waits; otherwise ends the command.
void terminate_handler(int signal);
/// Faults sent as signals (4-7, 10-13): inside a critical section the first five wait; otherwise
/// the fault is reported, what the process holds is released, and the process ends.
void fault_handler(int signal);
/// Signal 8: as a fault when it was put off inside a critical section; otherwise it ends the
/// command at hand (fatal_error 908).
void float_fault_handler(int signal);
/// Signal 14 arriving with no handler of its own: waits inside a critical section; otherwise it
/// is recorded and given its default action.
void reraise_handler(int signal);
/// Signal 16: waits inside a critical section, else does nothing.
void quiet_handler(int signal);
/// Signal 17: answers the status request addressed to this process.
void status_request_handler(int signal);
/// A fault that the processor raised: says where it struck and releases what the process holds.
/// It cannot wait or unwind: the fault report that calls it ends the process.
void processor_fault_handler(int signal);

/// Answers a status request addressed to this process. A reply in batches waits at most `limit`
/// for the requester to take each batch, and stops when the request is withdrawn.
void answer_status_request(StatusRequest& request, std::chrono::milliseconds limit);

/// The open-file report of a status request: entries go into the request's ring, and each full
/// batch of 14 is handed to the requester, through the reply word, before the next is written.
class OpenFileReport {
 public:
  OpenFileReport(StatusRequest& request, std::chrono::milliseconds limit);
  /// Appends one entry. False once the report has ended: the request was withdrawn, or the
  /// requester did not take a batch (it has gone, or did not answer within the limit).
  bool add(int id, std::string_view path, int descriptor);
  /// True while the report goes on.
  bool active() const;
  /// True when a batch was abandoned: no last batch is to be sent.
  bool ended() const { return ended_; }

 private:
  StatusRequest& request_;
  std::chrono::milliseconds limit_;
  bool ended_ = false;
};

/// The signals of the first faults recorded outside critical sections, at most five.
std::span<const int> recorded_fault_signals();

}  // namespace kestrune
