#pragma once
// Following a group that a resize moved to another file.

namespace kestrune {

/// Held while a read, write, delete or lock goes on in the file its moved group leads to. A
/// damaged file can say the group moved each time it is opened, or name itself as where it
/// went: past a few follows at once the operation gives up as on an unreadable group.
class MovedGroupFollow {
 public:
  MovedGroupFollow() { ++depth(); }
  ~MovedGroupFollow() { --depth(); }
  MovedGroupFollow(const MovedGroupFollow&) = delete;
  MovedGroupFollow& operator=(const MovedGroupFollow&) = delete;
  bool too_deep() const { return depth() > most_followed; }

 private:
  static constexpr int most_followed = 8;
  static int& depth() {
    static int followed = 0;
    return followed;
  }
};

}  // namespace kestrune
