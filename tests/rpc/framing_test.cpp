#include "rpc/framing.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

using namespace std::string_literals;

TEST(RpcFraming, ItemsTravelBigEndianAndBinaryUntouched) {
  const std::string block = "\x00\xff\x01\xfe"s;
  std::string out;
  ASSERT_TRUE(rpc_encode(
      nullptr, {RpcItem::of_integer(0x01020304), RpcItem::of_string("ab"), RpcItem::of_binary(block)}, out));
  const std::string expected =
      "\x00\x00\x00\x1d"s  // bytes after the length word
      "\x00\x00\x00\x03"s  // three items
      "\x00\x00\x00\x00\x04\x01\x02\x03\x04"s
      "\x02\x00\x00\x00\x02"s
      "ab"s
      "\x03\x00\x00\x00\x04"s +
      block;
  EXPECT_EQ(out, expected);
  EXPECT_EQ(rpc_message_size(out), out.size());
}

TEST(RpcFraming, EveryTypeComesBackAsItWent) {
  const std::string block("\x00\r\n\xfe\xff", 5);
  const RpcItems sent = {RpcItem::of_integer(-7),      RpcItem::of_integer(INT32_MIN),
                         RpcItem::of_number(-2.5e300), RpcItem::of_string(""),
                         RpcItem::of_string("text"),   RpcItem::of_binary(block)};
  const RpcItem lead = RpcItem::of_string("echo");
  std::string out;
  ASSERT_TRUE(rpc_encode(&lead, sent, out));
  RpcItems got;
  ASSERT_TRUE(rpc_decode(out, got));
  ASSERT_EQ(got.size(), sent.size() + 1);
  EXPECT_EQ(got[0].bytes, "echo");
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(got[i + 1].type, sent[i].type) << i;
    EXPECT_EQ(got[i + 1].integer, sent[i].integer) << i;
    EXPECT_EQ(got[i + 1].number, sent[i].number) << i;
    EXPECT_EQ(got[i + 1].bytes, sent[i].bytes) << i;
  }
}

TEST(RpcFraming, MalformedMessagesAreRefused) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no count word", "\x00\x00\x00\x00"s},
      {"unknown type", "\x00\x00\x00\x09\x00\x00\x00\x01\x04\x00\x00\x00\x00"s},
      {"integer of 3 bytes", "\x00\x00\x00\x0c\x00\x00\x00\x01\x00\x00\x00\x00\x03\x01\x02\x03"s},
      {"number of 4 bytes", "\x00\x00\x00\x0d\x00\x00\x00\x01\x01\x00\x00\x00\x04\x01\x02\x03\x04"s},
      {"string past the end",
       "\x00\x00\x00\x0b\x00\x00\x00\x01\x02\x00\x00\x00\x09"s
       "ab"s},
      {"bytes after the last item", "\x00\x00\x00\x0a\x00\x00\x00\x01\x02\x00\x00\x00\x00x"s},
      {"more items than bytes", "\x00\x00\x00\x09\x00\x10\x00\x00\x02\x00\x00\x00\x00"s},
  };
  for (const auto& c : cases) {
    RpcItems items;
    EXPECT_FALSE(rpc_decode(c.bytes, items)) << c.what;
  }
}

TEST(RpcFraming, NoMessagePassesSixtyFourMebibytes) {
  EXPECT_EQ(rpc_message_size("\x04\x00\x00\x00"s), 0u);
  EXPECT_EQ(rpc_message_size("\x00\x00\x00\x03"s), 0u);
  EXPECT_EQ(rpc_message_size("\x03\xff\xff\xfc"s), rpc_max_message);
  const std::string large(rpc_max_message, 'x');
  std::string out = "kept";
  EXPECT_FALSE(rpc_encode(nullptr, {RpcItem::of_binary(large)}, out));
  EXPECT_EQ(out, "kept");
  // No bound on the number of items: 3,000 integers travel as one message.
  const RpcItems many(3000, RpcItem::of_integer(1));
  out.clear();
  ASSERT_TRUE(rpc_encode(nullptr, many, out));
  RpcItems got;
  ASSERT_TRUE(rpc_decode(out, got));
  EXPECT_EQ(got.size(), 3000u);
}

}  // namespace
}  // namespace kestrune
