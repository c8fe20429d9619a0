// The catalog area's listing put on a print channel.

#include "ddl/area_listing.h"

#include <string>

#include "device/print_channel.h"
#include "sqlcat/listing.h"

namespace kestrune {

int DBprint_sica(const SICA* area, int channel, STR title, bool verbose) {
  const SicaListing listing = sica_listing(area, title, verbose);
  if (!listing.heading.empty()) {
    // A quote opens a heading's options; the title's own quotes are shown as they are.
    std::string heading;
    for (const char ch : listing.heading) heading += ch == '\'' ? std::string("''") : std::string(1, ch);
    Phfset(channel, true, heading, 0, 0);
  }
  STR rest = listing.text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    Pprint(channel, rest.substr(0, end));
    Pcrlf(channel);
    rest = end == STR::npos ? STR{} : rest.substr(end + 1);
  }
  Pclose(channel);
  return 0;
}

}  // namespace kestrune
