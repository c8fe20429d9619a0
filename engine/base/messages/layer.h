#pragma once
// Recovery layers. Each owner of a piece of work (a verb, a query, a program run) enters a layer
// around it; a fatal error prints through the innermost layer's printer and unwinds to it.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "base/messages/fatal.h"
#include "base/messages/message.h"

namespace kestrune {

/// The kinds of layer. The numbers are seen by programs and reports.
enum class LayerKind {
  command_language = 0,
  paragraph = 1,
  menu = 2,
  verb = 3,
  proc = 4,
  tape = 5,
  query = 6,
  basic_program = 7,
  execute = 8,
  perform = 9,
  external_program = 10,
  debugger = 11,
  client_program = 12,
  transaction = 13,  // a name only: a layer entered with it, or with any unknown kind, is a verb
};

/// The kinds' names, as reports show them. Entries 0 to 10 come from the message catalogue
/// at start-up (`load_layer_names`).
extern std::array<std::string, 14> layer_name;
/// The name of a kind, or "Unknown" for a kind outside the table.
std::string_view layer_kind_name(int kind);

/// When set, entering a layer notes the time (program setting 9000).
extern bool layer_timing;

/// Prints a message on a print channel; returns what the print channel reports.
using MessagePrinter = int (*)(int channel, int number, std::span<const MessageArg> args);

/// One entered layer, kept in its owner's frame. Constructing it enters the layer; destroying it
/// leaves it, restoring the file-access user id that was current on entry. When a fatal error
/// unwinds through it, it also puts back the critical-section depth of the time of entry and
/// releases the latches taken since. Layers nest strictly.
class Layer {
 public:
  explicit Layer(LayerKind kind, void* context = nullptr, MessagePrinter warn_printer = nullptr,
                 MessagePrinter fatal_printer = nullptr);
  ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  /// The innermost layer, or null when none is entered.
  static Layer* innermost();

  Layer* next() const { return next_; }
  LayerKind kind() const { return kind_; }
  void* context() const { return context_; }
  MessagePrinter warn_printer() const { return warn_printer_; }
  MessagePrinter fatal_printer() const { return fatal_printer_; }
  /// Seconds since 1970 when the layer was entered with timing on; else 0.
  long entered_at() const { return entered_at_; }

 private:
  Layer* next_;
  LayerKind kind_;
  void* context_;
  MessagePrinter warn_printer_;
  MessagePrinter fatal_printer_;
  long entered_at_ = 0;
  int saved_auth_id_;
  int saved_critical_;
  std::size_t saved_latches_;
  int exceptions_on_entry_;
};

/// Runs `work` inside a layer of `kind`. Returns nothing when it completed, or the status that a
/// fatal error unwound it with.
template <class Work>
std::optional<int> run_in_layer(LayerKind kind, Work&& work, void* context = nullptr) {
  try {
    Layer layer(kind, context);
    work();
    return std::nullopt;
  } catch (const FatalUnwind& unwind) {
    return unwind.status;
  }
}

/// Replaces the names of kinds 0 to 10 with the fields of message 10263. Raises fatal 10252 when
/// the text is missing, does not end with a field mark or has fewer than 11 fields, unless
/// `tolerate_missing` (an installation being built).
void load_layer_names(bool tolerate_missing);

}  // namespace kestrune
