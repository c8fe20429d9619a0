// The options of testing and diagnosis, and the trap points that make a chosen failure happen.

#include <string>

#include "base/messages/catalogue.h"
#include "lock/listing.h"
#include "platform/segments/process_segment.h"
#include "txn/internal.h"
#include "txn/listing.h"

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

bool tx_trap_now(int code) { return code != 0 && tx_options().trap == code; }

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
void tx_options_reset() {
  tx_options() = TxOptions{};
  txlist_reset();
}

bool tx_assign_option(int code, std::int64_t value) {
  const int v = static_cast<int>(value);
  switch (code) {
    case 2001: tx_set_debug_flags(v); break;
    case 2002: tx_set_wait(v); break;
    case 2100: list_tx_header(v); break;
    case 2101:
      if (v == 2101) {
        list_file_locks(NET_signature);
      } else {
        ReaduOptions options;
        options.semaphores = true;
        options.user = NET_signature;
        options.full_ids = true;
        options.file_locks = true;
        options.group_locks = true;
        list_readu(options);
      }
      break;
    case 2102: txlist_set_level(v); break;
    case 2103: txlist_set_file_a(static_cast<std::uint64_t>(value)); break;
    case 2104: txlist_set_file_b(static_cast<std::uint64_t>(value)); break;
    case 2105: txlist_set_item(v); break;
    case 2106:
      if (v != 0) txlist_show(v);
      break;
    case 2107: tx_options_reset(); break;
    case 2108:
      if (v >= -1 && v <= 2) tx_set_check_mode(v);
      break;
    case 2109:
      if (v >= -1) tx_set_cache_limit(value);
      break;
    case 2110:
      if (v >= -1) tx_set_lock_limit(v);
      break;
    case 2111:
      if (v >= 0) tx_set_trap(v);
      break;
    case 2112:
      if (v >= 0) tx_set_trap_count(v);
      break;
    case 2113:
      if (v >= 0) tx_set_warn_trap(v);
      break;
    case 2114:
      if (v >= 0) tx_set_warn_trap_count(v);
      break;
    default: return false;
  }
  return true;
}

}  // namespace kestrune
