#include "xml/errors.h"

namespace kestrune {

XmlErrorRecord& xml_last_error() {
  static XmlErrorRecord record;
  return record;
}

void xml_set_error(int code, std::string text) { xml_last_error() = {code, std::move(text)}; }

}  // namespace kestrune
