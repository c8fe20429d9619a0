#include "nls/maps/os_text.h"

#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "platform/session/children.h"

namespace kestrune {
namespace {

void map_each(std::vector<std::string>& texts, const nls_map* map) {
  if (!NLSon || !map) return;
  for (std::string& text : texts) {
    int status = 0;
    text = NLSSTRmap(text, map, &status, map_mode::every_byte);
  }
}

}  // namespace

void NLSargs2utf(std::vector<std::string>& args) { map_each(args, NLSos_ipmap); }

int callunix_nls(const std::string& program, const std::vector<std::string>& argv) {
  std::vector<std::string> mapped = argv;
  map_each(mapped, NLSos_opmap);
  return callunix(program, mapped);
}

}  // namespace kestrune
