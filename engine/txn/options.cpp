// The options of testing and diagnosis, and the trap points that make a chosen failure happen.

#include <string>

#include "base/catalogue.h"
#include "txn/internal.h"

namespace kestrune {

TxOptions& tx_options() {
  static TxOptions options;
  return options;
}

bool tx_trap(int code) {
  TxOptions& o = tx_options();
  if (o.trap == 0 || o.trap != code) return false;
  return ++o.passes == o.trap_count;
}

bool tx_warn_trap(int code) {
  TxOptions& o = tx_options();
  if (o.warn_trap == 0 || o.warn_trap != code) return false;
  return ++o.warn_passes == o.warn_trap_count;
}

void tx_trace(const char* function) {
  if (tx_options().trap != 0) fmtprint("Function : %n\n", std::string(function));
}

void tx_warn_trace(const char* function) {
  if (tx_options().warn_trap != 0) fmtprint("Function : %n\n", std::string(function));
}

void tx_set_cache_limit(std::int64_t bytes) { tx_options().cache_limit = bytes; }
void tx_set_lock_limit(int count) { tx_options().lock_limit = count; }
void tx_set_check_mode(int mode) { tx_options().check_mode = mode; }
// A trap set anew counts its passes from the next one.
void tx_set_trap(int code) {
  tx_options().trap = code;
  tx_options().passes = 0;
}
void tx_set_trap_count(int count) { tx_options().trap_count = count; }
void tx_set_warn_trap(int code) {
  tx_options().warn_trap = code;
  tx_options().warn_passes = 0;
}
void tx_set_warn_trap_count(int count) { tx_options().warn_trap_count = count; }
void tx_options_reset() { tx_options() = TxOptions{}; }

}  // namespace kestrune
