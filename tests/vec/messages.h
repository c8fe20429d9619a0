#pragma once
// Collects the numbers of the warnings and fatal errors raised while it lives.

#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"

namespace kestrune::testing {

class RaisedMessages {
 public:
  RaisedMessages() : layer_(LayerKind::verb, nullptr, keep, keep) { numbers().clear(); }
  std::vector<int> take() { return std::exchange(numbers(), {}); }

 private:
  static std::vector<int>& numbers() {
    static std::vector<int> raised;
    return raised;
  }
  static int keep(int, int number, std::span<const MessageArg>) {
    numbers().push_back(number);
    return 0;
  }
  Layer layer_;
};

}  // namespace kestrune::testing
