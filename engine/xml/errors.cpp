#include "xml/errors.h"

namespace kestrune {

xml_error_record& xml_last_error() {
  static xml_error_record record;
  return record;
}

void xml_set_error(int code, std::string text) { xml_last_error() = {code, std::move(text)}; }

}  // namespace kestrune
