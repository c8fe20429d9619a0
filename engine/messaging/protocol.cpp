#include "messaging/protocol.h"

#include <cstring>

namespace kestrune::messaging {
namespace {

// Text slots: the words that hold offsets into the block, -1 when unused.
constexpr int text_slots[] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};

template <std::size_t N>
std::string words_bytes(const std::array<std::int32_t, N>& words) {
  std::string out(N * 4, '\0');
  std::memcpy(out.data(), words.data(), N * 4);
  return out;
}

template <std::size_t N>
std::array<std::int32_t, N> words_of(const char* bytes) {
  std::array<std::int32_t, N> words{};
  std::memcpy(words.data(), bytes, N * 4);
  return words;
}

}  // namespace

RequestHeader default_request() {
  RequestHeader header{};
  header[mark] = 1;
  for (const int slot : text_slots) header[static_cast<std::size_t>(slot)] = -1;
  return header;
}

std::string call_block(RequestHeader& header, const std::vector<CallText>& texts, std::optional<STR> data) {
  std::string block;
  for (const CallText& text : texts) {
    header[static_cast<std::size_t>(text.word)] = static_cast<std::int32_t>(block.size());
    block.append(text.text);
    block.push_back('\0');
  }
  std::size_t length = block.size();
  if (data) {
    header[RequestWord::data] = static_cast<std::int32_t>(block.size());
    length += data->size();
  }
  header[RequestWord::length] = static_cast<std::int32_t>(length);
  return block;
}

std::string log_block_of(RequestHeader& header, STR path, int open, int level) {
  header[log_block] = 1;
  header[log_open] = open;
  header[log_level] = level;
  std::string block(path);
  block.push_back('\0');
  header[RequestWord::length] = static_cast<std::int32_t>(block.size());
  return block;
}

std::string header_bytes(const RequestHeader& header) { return words_bytes(header); }
std::string reply_bytes_of(const ReplyHeader& reply) { return words_bytes(reply); }
std::string status_bytes_of(std::int32_t code, std::int32_t length) {
  return words_bytes(std::array<std::int32_t, 2>{code, length});
}
RequestHeader read_request_header(const char* bytes) { return words_of<request_words>(bytes); }
ReplyHeader read_reply(const char* bytes) { return words_of<reply_words>(bytes); }
std::int32_t read_word(const char* bytes, int word) {
  std::int32_t value = 0;
  std::memcpy(&value, bytes + word * 4, 4);
  return value;
}

BlockText text_in_block(const RequestHeader& header, int word, STR block) {
  const std::int32_t offset = header[static_cast<std::size_t>(word)];
  if (offset == -1) return {};
  if (offset < 0 || static_cast<std::size_t>(offset) >= block.size()) return BlockText{true, false, {}};
  const std::size_t end = block.find('\0', static_cast<std::size_t>(offset));
  if (end == STR::npos) return BlockText{true, false, {}};
  return BlockText{true, true, block.substr(static_cast<std::size_t>(offset), end - offset)};
}

}  // namespace kestrune::messaging
