#pragma once
// The last error of the XML functions, which XMLGetError reports: a code and a text.

#include <string>

namespace kestrune {

struct XmlErrorRecord {
  int code = 0;
  std::string text;
};

/// The process's last XML error.
XmlErrorRecord& xml_last_error();
void xml_set_error(int code, std::string text);

/// Codes of the errors the query output sets while it writes to memory.
namespace xml_error_code {
inline constexpr int duplicate_attribute = 4001, query_failed = 4002, duplicate_element = 4003;
}

}  // namespace kestrune
