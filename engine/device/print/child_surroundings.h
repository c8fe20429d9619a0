#pragma once
// What the print channels, the terminal and the DATA stack do around a child program.

#include "platform/session/children.h"

namespace kestrune {

/// The device layer's part of running a child: the DATA lines handed over, DIVERT.OUT and HUSH
/// for the copied output, the channels flushed before it starts, and the terminal's reset text.
class DeviceChildSurroundings : public ChildSurroundings {
 public:
  std::string take_data() override;
  void give_back_data(std::size_t consumed, bool keep) override;
  std::optional<std::string> diversion() override;
  bool hush() override;
  void before_child() override;
  std::string terminal_reset() override;
  void print(STR text) override;

 private:
  std::string kept_;
};

}  // namespace kestrune
