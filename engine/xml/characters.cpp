#include "xml/characters.h"

#include "nls/session/session.h"
#include "nls/text.h"

namespace kestrune {

namespace {

bool allowed(std::uint32_t code) {
  if (code < 0x20) return code == '\t' || code == '\n' || code == '\r';
  if (code >= 0xD800 && code <= 0xDFFF) return false;
  return code != 0xFFFE && code != 0xFFFF && code <= 0x10FFFF;
}

// A parser takes a UTF-8 character only in its shortest form.
bool shortest_form(std::uint32_t code, int length) {
  const int shortest = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
  return length == shortest;
}

void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

XmlCharacter xml_character_at(STR text) {
  const auto byte = static_cast<unsigned char>(text[0]);
  if (byte >= mark::lowest) return {mark_code_base + byte, 1, false};
  if (byte < 0x80) return {allowed(byte) ? byte : replacement_character, 1, allowed(byte)};
  if (!NLSon) return {byte, 1, false};
  if (byte == 0x80) return {null_code_point, 1, false};
  std::uint32_t code = 0;
  const int used = NLSutf2uc(text, code);
  if (used == 0) return {replacement_character, 1, false};
  const auto length = static_cast<std::size_t>(used);
  if (!shortest_form(code, used) || !allowed(code)) return {replacement_character, length, false};
  return {code, length, true};
}

std::string xml_library_text(STR text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const XmlCharacter c = xml_character_at(text.substr(at));
    if (c.as_is)
      out.append(text.substr(at, c.length));
    else
      append_utf8(out, c.code);
    at += c.length;
  }
  return out;
}

std::string xml_engine_text(STR utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    std::uint32_t code = 0;
    const auto byte = static_cast<unsigned char>(utf8[at]);
    const int used = byte < 0x80 ? 0 : NLSutf2uc(utf8.substr(at), code);
    if (used == 0) {
      out += utf8[at++];
      continue;
    }
    if (code >= mark_code_base + mark::lowest && code <= mark_code_base + 0xFF)
      out += static_cast<char>(code - mark_code_base);
    else if (code == null_code_point && NLSon)
      out += '\x80';
    else if (code <= 0xFF && !NLSon)
      out += static_cast<char>(code);
    else
      out.append(utf8.substr(at, static_cast<std::size_t>(used)));
    at += static_cast<std::size_t>(used);
  }
  return out;
}

}  // namespace kestrune
