#pragma once
// The B-tree routines' progress lines (while `ak_trace_select` is set) and their diagnostics,
// which go to the error log. Their texts use %b for an address in hexadecimal, %a for a number
// and %(R%n)b, %(R%n)i for right-justified fields; `trace_directives` turns those into the
// catalogue's own before the text is expanded.

#include <cstdint>
#include <string>

#include "base/messages/catalogue.h"
#include "base/messages/error_log.h"
#include "base/str.h"

namespace kestrune {

extern int ak_trace_select;

/// `format` with the B-tree directives written as the catalogue's.
std::string trace_directives(STR format);
/// An address shown in hexadecimal.
std::string hex(std::int64_t address);

/// A progress line, printed only while tracing is on.
template <class... A>
void trace_print(STR format, const A&... args) {
  if (ak_trace_select != 0) fmtprint(trace_directives(format), args...);
}
/// Flushes both standard streams after a group of progress lines.
void trace_flush();

/// A diagnostic line, written to the error log.
template <class... A>
void btree_diagnostic(STR format, const A&... args) {
  dbtrace_printf(trace_directives(format), args...);
}

}  // namespace kestrune
