#pragma once
// The trace ring: a small in-memory ring of text records that the SQL and query layers fill
// while tracing is on, optionally copied to a trace file as they are made, printed on demand.

#include <cstdio>

#include "base/str.h"

namespace kestrune {

/// One record of the ring: a NUL-terminated text of at most 99 bytes.
struct TraceRecord {
  char text[100] = {};
  void set(STR value);
  STR view() const;
};

/// The number of records in the ring, read when the ring is first used.
extern int TRACEarraymax;
/// When set, each record is written to this stream (with a line feed) once the next is taken.
extern std::FILE* TRACElog;
extern int TRACElock;
/// The trace switch of the SQL server layer.
extern int TRACEserver;
/// The trace switch of the query optimiser.
extern int TRACEoptimscan;

/// The next record to fill; it keeps its old text until the caller writes over it.
TraceRecord& TRACEentry();
/// Prints the ring, oldest record first, as warnings.
void TRACEdump();
/// True once a record of the ring was taken and until the ring is freed.
bool TRACEexists();
/// Frees the ring; the next record taken makes a new one of `TRACEarraymax` records.
void TRACEfree();

}  // namespace kestrune
