#include "base/signals/engine_signals.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "base/messages/catalogue.h"
#include "base/messages/error_log.h"
#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/process/critical.h"
#include "base/process/process_hooks.h"
#include "base/signals/status_request.h"
#include "os/shared/shared.h"

namespace kestrune {

bool ZEbuildrtn = false;

namespace {

constexpr int floating_point_status = 908;
constexpr int fault_record_limit = 5;
constexpr auto reply_wait_limit = std::chrono::seconds(5);

struct FaultRecord {
  int signals[fault_record_limit] = {};
  int count = 0;
  int in_critical = 0;
  bool cleaned_up = false;
};

FaultRecord faults;

bool foreign_process() { return _currentPid >= 0 && _currentPid != os::process_id(); }

void set_pending(int signal) { ntiflags->fetch_or(signal_bit(signal), std::memory_order_relaxed); }

template <class... A>
void report(FaultText which, const A&... args) {
  const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
  write_standard_error(format_message(fault_text[static_cast<std::size_t>(which)],
                                      std::span<const MessageArg>(list, sizeof...(A))));
}

// Returns true when this is the first recorded fault.
bool record_fault(int signal) {
  if (faults.count < fault_record_limit) faults.signals[faults.count] = signal;
  return ++faults.count == 1;
}

// Releases what the process holds and says where the fault struck. Runs once.
void abnormal_cleanup(int signal) {
  if (faults.cleaned_up) return;
  faults.cleaned_up = true;
  ProcessHooks& hooks = process_hooks();
  hooks.release_latches(0);
  hooks.preserve_process_segment();
  const Layer* layer = Layer::innermost();
  report(FaultText::abnormal_end, signal, layer_kind_name(layer ? static_cast<int>(layer->kind()) : -1));
  if (layer && layer->kind() == LayerKind::basic_program) {
    if (const std::optional<RunningProgram> program = hooks.running_program(*layer)) {
      report(FaultText::in_program, program->name, program->code_offset);
      if (hooks.in_nls_hook()) {
        report(FaultText::in_nls_hook);
        hooks.leave_nls_hook();
      }
    }
  }
  signal_layer().reset_all();
  if (hooks.job_leader()) hooks.clear_locks_once();
}

// After a fault the process cannot be trusted to run on: it ends, reporting failure.
[[noreturn]] void end_after_fault() { process_hooks().fin(-1); }

// Whether a fault handler stops here: too many faults end the process, and inside a critical
// section the first few wait for its end.
bool put_off_fault(int signal) {
  if (faults.count >= fault_record_limit) process_hooks().fin(-1);
  if (Icritical > 0 && faults.in_critical < fault_record_limit) {
    ++faults.in_critical;
    set_pending(signal);
    return true;
  }
  return false;
}

void copy_name(char (&to)[32], std::string_view name) {
  const std::size_t n = std::min(name.size(), sizeof to - 1);
  std::memcpy(to, name.data(), n);
  to[n] = '\0';
}

// One layer as a report shows it: a program layer by its program, others by their kind.
LayerReport layer_report(const Layer& layer, std::int64_t detail) {
  LayerReport entry{};
  std::optional<RunningProgram> program;
  if (layer.kind() == LayerKind::basic_program) program = process_hooks().running_program(layer);
  copy_name(entry.name,
            program ? std::string_view(program->name) : layer_kind_name(static_cast<int>(layer.kind())));
  entry.code_offset = program ? program->code_offset : 0;
  entry.detail = detail;
  return entry;
}

bool withdrawn(const StatusRequest& request) { return request.pending.load(std::memory_order_acquire) == 0; }

void reply(StatusRequest& request, StatusReply word) { request.reply.store(word, std::memory_order_release); }

// A requester that named itself and has ended takes no more batches.
bool requester_gone(const StatusRequest& request) {
  return request.requester_pid > 0 && !os::process_alive(request.requester_pid);
}

// Waits for the requester to take a batch. False when the request was withdrawn or the
// requester did not answer in time.
bool batch_taken(StatusRequest& request, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (request.reply.load(std::memory_order_acquire) != StatusReply::none) {
    if (withdrawn(request) || requester_gone(request) || std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return !withdrawn(request);
}

void answer_current_layer(StatusRequest& request) {
  ProcessHooks& hooks = process_hooks();
  const Layer* layer = Layer::innermost();
  request.count = layer ? static_cast<std::int32_t>(layer->kind()) : 0;
  request.code_offset = 0;
  request.program[0] = '\0';
  if (layer && layer->kind() == LayerKind::basic_program) {
    const std::optional<RunningProgram> program = hooks.running_program(*layer);
    copy_name(request.program,
              program && !program->name.empty() ? std::string_view(program->name) : "Unknown");
    request.code_offset = program ? program->code_offset : 0;
  }
  const std::string command = hooks.current_command();
  const std::size_t n = std::min(command.size(), sizeof request.command - 1);
  std::memcpy(request.command, command.data(), n);
  request.command[n] = '\0';
  reply(request, hooks.updates_suspended() ? StatusReply::suspended : StatusReply::more);
}

void answer_program_layers(StatusRequest& request) {
  int count = 0;
  for (const Layer* layer = Layer::innermost(); layer && count < StatusRequest::program_layer_limit;
       layer = layer->next()) {
    if (withdrawn(request)) return;
    if (layer->kind() != LayerKind::basic_program) continue;
    request.layers[count++] = layer_report(*layer, layer->entered_at());
  }
  request.count = count;
  reply(request, StatusReply::more);
}

void answer_all_layers(StatusRequest& request, std::chrono::milliseconds limit) {
  int count = 0;
  for (const Layer* layer = Layer::innermost(); layer; layer = layer->next()) {
    if (withdrawn(request)) return;
    if (count == StatusRequest::batch) {
      request.count = count;
      reply(request, StatusReply::more);
      if (!batch_taken(request, limit)) return;  // abandoned: the requester is gone
      count = 0;
    }
    request.layers[count++] = layer_report(*layer, static_cast<std::int64_t>(layer->kind()));
  }
  request.count = count;
  reply(request, StatusReply::last);
}

}  // namespace

OpenFileReport::OpenFileReport(StatusRequest& request, std::chrono::milliseconds limit)
    : request_(request), limit_(limit) {}

bool OpenFileReport::active() const { return !ended_ && !withdrawn(request_) && !requester_gone(request_); }

bool OpenFileReport::add(int id, std::string_view path, int descriptor) {
  if (ended_) return false;
  OpenFileEntry entry{};
  entry.id = id;
  entry.descriptor = descriptor;
  std::memcpy(entry.path, path.data(), std::min(path.size(), sizeof entry.path - 1));
  std::memcpy(request_.ring + static_cast<std::size_t>(request_.count) * sizeof entry, &entry, sizeof entry);
  if (++request_.count < StatusRequest::open_file_batch) return true;
  reply(request_, StatusReply::more);
  if (!batch_taken(request_, limit_)) {
    ended_ = true;
    return false;
  }
  request_.count = 0;
  return true;
}

std::span<const int> recorded_fault_signals() {
  return std::span<const int>(faults.signals,
                              static_cast<std::size_t>(std::min(faults.count, fault_record_limit)));
}

void sig_abort_handler(int signal) {
  if (foreign_process()) return;
  if (Icritical > 0) return set_pending(signal);
  if (process_hooks().job_leader()) fatal_error(unwind_code::quit);
}

void terminate_handler(int signal) {
  if (foreign_process()) return;
  if (Icritical > 0) return set_pending(signal);
  fatal_error(unwind_code::quit);
}

void fault_handler(int signal) {
  if (foreign_process() || put_off_fault(signal)) return;
  if (record_fault(signal) && faults.in_critical > 0) report(FaultText::critical);
  abnormal_cleanup(signal);
  end_after_fault();
}

void float_fault_handler(int signal) {
  if (foreign_process() || put_off_fault(signal)) return;
  if (record_fault(signal)) report(FaultText::floating);
  if (faults.in_critical == 0) fatal_error(floating_point_status);
  abnormal_cleanup(signal);
  end_after_fault();
}

void reraise_handler(int signal) {
  if (foreign_process()) return;
  if (faults.count >= fault_record_limit) process_hooks().fin(-1);
  if (Icritical > 0) return set_pending(signal);
  record_fault(signal);
  SignalLayer& layer = signal_layer();
  layer.install(signal, SignalDisposition{});
  layer.send_to_self(signal);
}

void quiet_handler(int signal) {
  if (foreign_process()) return;
  if (Icritical > 0) set_pending(signal);
}

void status_request_handler(int) {
  if (foreign_process()) return;
  StatusRequest* request = process_hooks().status_request_area();
  if (!request || withdrawn(*request) || request->target_pid != os::process_id()) return;
  answer_status_request(*request, reply_wait_limit);
}

void processor_fault_handler(int signal) {
  if (Icritical > 0) report(FaultText::critical);
  record_fault(signal);
  abnormal_cleanup(signal);
}

void answer_status_request(StatusRequest& request, std::chrono::milliseconds limit) {
  ProcessHooks& hooks = process_hooks();
  request.signature = hooks.signature();
  request.user_number = hooks.user_number();
  const std::span<std::byte> ring(request.ring);
  switch (request.kind) {
    case StatusKind::current_layer: return answer_current_layer(request);
    case StatusKind::program_layers: return answer_program_layers(request);
    case StatusKind::open_files: {
      request.count = 0;
      OpenFileReport report(request, limit);
      hooks.report_open_files(report);
      if (!report.ended()) reply(request, StatusReply::last);
      return;
    }
    case StatusKind::file_events: hooks.copy_file_events(ring); return reply(request, StatusReply::more);
    case StatusKind::all_layers: return answer_all_layers(request, limit);
    case StatusKind::lock_events: hooks.copy_lock_events(ring); return reply(request, StatusReply::more);
    case StatusKind::client_connections:
      hooks.report_client_connections(ring);
      return reply(request, StatusReply::more);
  }
}

void init_signals_errlog(SignalHandler interrupt_handler) {
  ProcessHooks& hooks = process_hooks();
  errlog_open(hooks.home(), hooks.replication_daemon());
  const SignalHandler on_interrupt = interrupt_handler ? interrupt_handler : sig_abort_handler;
  const struct {
    int signal;
    SignalHandler handler;
  } handlers[] = {
      {1, terminate_handler},  {2, on_interrupt},       {3, on_interrupt},   {4, fault_handler},
      {5, fault_handler},      {6, fault_handler},      {7, fault_handler},  {8, float_fault_handler},
      {10, fault_handler},     {11, fault_handler},     {12, fault_handler}, {13, fault_handler},
      {14, reraise_handler},   {15, terminate_handler}, {16, quiet_handler}, {17, status_request_handler},
      {19, terminate_handler},
  };
  constexpr int always_installed[] = {2, 3, 15, 16, 17};
  SignalLayer& layer = signal_layer();
  for (const auto& h : handlers) {
    if (std::find(std::begin(always_installed), std::end(always_installed), h.signal) !=
        std::end(always_installed))
      layer.install(h.signal, SignalDisposition{});
    // A signal that the process was told to ignore stays ignored.
    if (layer.install(h.signal, SignalDisposition::ignored()) != SignalDisposition::ignored())
      layer.install(h.signal, SignalDisposition::of(h.handler));
  }
  layer.catch_processor_faults(processor_fault_handler);
  load_layer_names(ZEbuildrtn);
  load_fault_texts(ZEbuildrtn);
}

}  // namespace kestrune
