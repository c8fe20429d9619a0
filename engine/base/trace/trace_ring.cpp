#include "base/trace/trace_ring.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"

namespace kestrune {

int TRACEarraymax = 50;
std::FILE* TRACElog = nullptr;
int TRACElock = 0;
int TRACEserver = 0;
int TRACEoptimscan = 0;

namespace {

struct TraceRing {
  std::vector<TraceRecord> records;
  std::size_t index = 0;
};

TraceRing& ring() {
  static TraceRing the_ring;
  return the_ring;
}

}  // namespace

void TraceRecord::set(STR value) {
  const std::size_t n = std::min(value.size(), sizeof text - 1);
  if (n > 0) std::memcpy(text, value.data(), n);  // an empty view may hold no pointer at all
  text[n] = '\0';
}

STR TraceRecord::view() const {
  return STR(text, static_cast<std::size_t>(std::find(text, text + sizeof text, '\0') - text));
}

TraceRecord& TRACEentry() {
  TraceRing& r = ring();
  if (r.records.empty()) r.records.resize(static_cast<std::size_t>(std::max(TRACEarraymax, 1)));
  TraceRecord& record = r.records[r.index];
  const TraceRecord& before = r.records[r.index == 0 ? r.records.size() - 1 : r.index - 1];
  if (TRACElog && before.text[0] != '\0') {
    const STR text = before.view();
    std::fwrite(text.data(), 1, text.size(), TRACElog);
    std::fputc('\n', TRACElog);
    std::fflush(TRACElog);
  }
  r.index = (r.index + 1) % r.records.size();
  return record;
}

void TRACEdump() {
  const int saved_lock = TRACElock;
  TRACElock = 0;
  warning(msg::text_as_given, "\n TRACE ARRAY \n");
  TraceRing& r = ring();
  for (std::size_t i = 0; i < r.records.size(); ++i) {
    const TraceRecord& record = r.records[(r.index + i) % r.records.size()];
    if (record.text[0] == '\0') continue;
    warning(msg::text_as_given, record.view());
    warning(msg::text_as_given, "\n");
  }
  TRACElock = saved_lock;
}

bool TRACEexists() { return !ring().records.empty(); }

void TRACEfree() {
  ring().records.clear();
  ring().records.shrink_to_fit();
  ring().index = 0;
}

}  // namespace kestrune
