#include "base/messages/layer.h"

#include <cassert>
#include <ctime>
#include <exception>

#include "base/messages/catalogue.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "base/process/process_hooks.h"
#include "base/str.h"

namespace kestrune {
namespace {

Layer* layer_head = nullptr;

constexpr int highest_stored_kind = 12;
constexpr std::size_t catalogue_layer_names = 11;

}  // namespace

namespace {

// The built-in names: the engine's own text of the catalogue's names, and those it lacks.
std::array<std::string, 14> built_in_layer_names() {
  std::array<std::string, 14> names = {
      "", "", "", "", "", "", "", "", "", "", "", "Program debugger", "Client program", "Transaction"};
  const std::vector<std::string> fields = record_fields(msg::layer_names.text);
  for (std::size_t i = 0; i < catalogue_layer_names && i < fields.size(); ++i) names[i] = fields[i];
  return names;
}

}  // namespace

std::array<std::string, 14> layer_name = built_in_layer_names();

bool layer_timing = false;

std::string_view layer_kind_name(int kind) {
  if (kind < 0 || kind > static_cast<int>(catalogue_layer_names) - 1) return "Unknown";
  return layer_name[static_cast<std::size_t>(kind)];
}

Layer::Layer(LayerKind kind, void* context, MessagePrinter warn_printer, MessagePrinter fatal_printer)
    : next_(layer_head),
      kind_(static_cast<int>(kind) < 0 || static_cast<int>(kind) > highest_stored_kind ? LayerKind::verb
                                                                                       : kind),
      context_(context),
      warn_printer_(warn_printer ? warn_printer : printmsg_core),
      fatal_printer_(fatal_printer ? fatal_printer : printmsg_core),
      saved_auth_id_(process_hooks().auth_id()),
      saved_critical_(Icritical),
      saved_latches_(process_hooks().latches_held()),
      exceptions_on_entry_(std::uncaught_exceptions()) {
  if (layer_timing) entered_at_ = static_cast<long>(std::time(nullptr));
  layer_head = this;
}

Layer::~Layer() {
  assert(layer_head == this && "layers are left innermost first");
  layer_head = next_;
  ProcessHooks& hooks = process_hooks();
  hooks.set_auth_id(saved_auth_id_);
  if (std::uncaught_exceptions() > exceptions_on_entry_) {
    // Unwinding: the work may have left critical sections open and latches taken.
    Icritical = saved_critical_;
    if (hooks.latches_held() > saved_latches_) hooks.release_latches(saved_latches_);
  }
}

Layer* Layer::innermost() { return layer_head; }

void load_layer_names(bool tolerate_missing) {
  const std::string text = readmsg(msg::layer_names.number);
  const std::vector<std::string> fields = record_fields(text);
  if (text.empty() || text.back() != mark::field || fields.size() < catalogue_layer_names) {
    if (tolerate_missing) return;
    fatal(msg::startup_text_missing, msg::layer_names.number);
  }
  for (std::size_t i = 0; i < catalogue_layer_names; ++i) layer_name[i] = fields[i];
}

}  // namespace kestrune
