#pragma once
// The protocol log as the process exports it, with C linkage: for user libraries and hosts, and
// for an OpenSSL build that traces into the same file (the secure layer hands it `Z_logmsg` and
// `getLogInfo`). They work as the functions of base/trace/protocol_log.h.

extern "C" {

/// Opens (`on` non-zero), re-levels or closes the log; null is the empty path. 0, or 1 when the
/// file cannot be opened.
__attribute__((visibility("default"))) int Z_setupLogging(const char* path, int on, int level);

/// Formats `format` by the printf rules and writes it with the prefix of `style` when `level` is
/// at or below the log's level. Always 0.
__attribute__((visibility("default"), format(printf, 3, 4))) int Z_logmsg(int style, int level,
                                                                          const char* format, ...);

/// Copies the log's path and its NUL into `path` (256 bytes; empty when no log is open), and
/// gives the open flag (1 or 0) and the level. A null pointer is skipped.
__attribute__((visibility("default"))) void getLogInfo(char* path, int* open, int* level);

}  // extern "C"
