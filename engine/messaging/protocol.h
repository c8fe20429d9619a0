#pragma once
// The pipe protocol between the engine and its messaging proxy (programs/z9orvaneproxy). Every
// number is a 32-bit signed integer in this processor's byte order.
//
// Engine to proxy: a request, a 108-byte header of 27 words and a block of `header[length]`
// bytes: the call's texts, each followed by a NUL, at the offsets their words give (-1 for a text
// the call does not send), then for the send calls the message data (from `header[data]` to the
// end of the block, without a NUL). A log-settings request has `header[log_block]` 1 and its
// block is the log's path and a NUL.
//
// Proxy to engine: an 8-byte status block (a code and a length) when it starts, followed by the
// length plus one bytes of an error text when the code is not 0 and the length is above 0; one
// status block in answer to each log-settings request; and a 52-byte reply of 13 words to each
// call, followed by `reply[data_follows]` bytes of received data when that is above 0 and the
// result is 0 or 1.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune::messaging {

/// The words of a request header.
enum RequestWord : int {
  mark = 0,       // always 1
  end_flag = 2,   // 1 in a terminate request
  log_open = 4,   // log-settings request: the open flag
  log_level = 5,  // log-settings request: the level
  log_block = 6,  // 1: a log-settings request; 0: a call
  call = 7,       // the call code
  length = 9,     // the bytes of the block that follows
  session_name = 11,
  policy_name = 13,
  receiver_name = 14,
  selected_name = 15,  // SelMsgName
  data = 18,           // offset of the message data
  received_name = 19,  // RcvMsgName
  sender_name = 20,
  sent_name = 21,  // SndMsgName
  responder_name = 22,
  session = 23,
  data_length_in = 24,
  buffer_length = 25,
  receive_options = 26,
};
inline constexpr int request_words = 27;
inline constexpr int request_bytes = request_words * 4;

/// The words of a reply.
enum ReplyWord : int {
  data_follows = 0,  // the bytes of received data that follow the reply
  reply_session = 9,
  reply_data_length = 10,
  result = 11,
  reason = 12,
};
inline constexpr int reply_words = 13;
inline constexpr int reply_bytes = reply_words * 4;
inline constexpr int status_bytes = 8;

/// The call codes.
enum class Call : std::int32_t {
  initialize = 1,
  send_message = 2,
  send_request = 3,
  send_response = 4,
  receive_message = 5,
  receive_request = 6,
  terminate = 7,
};

using RequestHeader = std::array<std::int32_t, request_words>;
using ReplyHeader = std::array<std::int32_t, reply_words>;

/// A header with every word at the value it has when a call does not set it: the mark 1, the
/// text offsets -1, the rest 0.
RequestHeader default_request();

/// One text of a call and the header word that gives its offset.
struct CallText {
  int word;
  STR text;
};

/// Lays out the block of a call: the texts in their order, each with a NUL, their offsets into
/// `header`, then for a send call the offset of the data in `header[data]`; `header[length]`
/// counts the data too, which the caller writes after the block.
std::string call_block(RequestHeader& header, const std::vector<CallText>& texts, std::optional<STR> data);

/// The block of a log-settings request: the path and its NUL, with the words set in `header`.
std::string log_block_of(RequestHeader& header, STR path, int open, int level);

/// The bytes of a header, a reply and a status block, and back.
std::string header_bytes(const RequestHeader& header);
std::string reply_bytes_of(const ReplyHeader& reply);
std::string status_bytes_of(std::int32_t code, std::int32_t length);
RequestHeader read_request_header(const char* bytes);
ReplyHeader read_reply(const char* bytes);
std::int32_t read_word(const char* bytes, int word);

/// The text whose offset is `header[word]` in `block`: nothing when the word is -1; an error
/// when the offset lies outside the block or the text has no NUL inside it.
struct BlockText {
  bool present = false;
  bool valid = true;
  STR text;
};
BlockText text_in_block(const RequestHeader& header, int word, STR block);

}  // namespace kestrune::messaging
