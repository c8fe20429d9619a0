#pragma once
// The items of a remote call: tagged values of four types. Strings and binary blocks are views:
// a request's point at the caller's bytes, which must stay valid until the call returns; a
// reply's point into the connection's receive buffer and stay valid until the next call, next
// part or close on that connection.

#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrune {

/// The type codes, as they travel and as callers see them.
enum class RpcType : std::uint8_t { integer = 0, number = 1, string = 2, binary = 3 };

struct RpcItem {
  RpcType type = RpcType::integer;
  std::int32_t integer = 0;
  double number = 0;
  std::string_view bytes;  // string and binary

  static RpcItem of_integer(std::int32_t value) { return {RpcType::integer, value, 0, {}}; }
  static RpcItem of_number(double value) { return {RpcType::number, 0, value, {}}; }
  static RpcItem of_string(std::string_view text) { return {RpcType::string, 0, 0, text}; }
  static RpcItem of_binary(std::string_view block) { return {RpcType::binary, 0, 0, block}; }
  bool is(RpcType t) const { return type == t; }
};

using RpcItems = std::vector<RpcItem>;

}  // namespace kestrune
