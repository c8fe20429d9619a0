#pragma once
// How the network functions read their operands: texts and integers by the interpreter's
// coercions (the null value counts as empty text or 0; a kind they do not take is fatal 40022),
// and their status stored as an integer in the last operand and in STATUS.

#include <cstdint>
#include <string>
#include <vector>

#include "base/text/strings.h"
#include "interp/machine/frame.h"

namespace kestrune {

struct HTTPREQ;

/// Stores what a submitted request gave: its headers, its body, its status line (the code, a
/// value mark and the reason; empty when no status came or there is no request) and `result`
/// as the status.
void net_finish_submission(const HTTPREQ* request, int result, std::string headers, std::string body,
                           VAR& headers_out, VAR& data_out, VAR& status_line, VAR& status);
/// Stores the value of the response header named by the first 255 bytes of `name`; the status
/// is 2 when there is no such header or it is empty.
void net_finish_response_header(const HTTPREQ& request, STR name, VAR& value, VAR& status);

inline std::string net_text_operand() { return string_coercion(next_operand()).take(); }
inline std::int32_t net_integer_operand() { return integer_coercion(next_operand()); }

inline void net_finish(VAR& status, int result) {
  store_integer_result(status, result);
  status_value = result;
}

inline constexpr char field_mark = static_cast<char>(0xFE), value_mark = static_cast<char>(0xFD);

/// A text and its length for a "%.*s" of the protocol log.
inline int log_length(STR text) { return static_cast<int>(text.size()); }

}  // namespace kestrune
