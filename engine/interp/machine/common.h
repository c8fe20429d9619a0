#pragma once
// COMMON: variables that outlive the program that declares them. The unnamed COMMON belongs to
// a command level (EXECUTE gives the sentence it runs one of its own) and is released when the
// command ends; a named block lives until the process ends or CLEARCOMMON clears it. A program
// binds the first variables of a block; a program that declares more than a block holds makes
// it grow. Variables never move, so the levels that bound them keep valid pointers.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/values/var.h"

namespace kestrune {

struct Level;

struct CommonBlock {
  std::string name;  // empty for the unnamed COMMON
  std::deque<VAR> variables;
};

/// The unnamed COMMON of the current command level.
extern CommonBlock Unnamed;
/// The named COMMON blocks, in the order they were first declared.
extern std::vector<std::unique_ptr<CommonBlock>> named_common_chain;

/// Binds the COMMON declarations of the level's program to its variable table.
void bind_common(Level& level);
/// Releases COMMON of the current command level: 0 the unnamed COMMON, 1 the named blocks.
void unloadcommon(int which);

/// Puts an empty unnamed COMMON in place for a sentence run by EXECUTE, and the caller's back
/// when it ends.
class UnnamedCommonScope {
 public:
  UnnamedCommonScope();
  ~UnnamedCommonScope();
  UnnamedCommonScope(const UnnamedCommonScope&) = delete;
  UnnamedCommonScope& operator=(const UnnamedCommonScope&) = delete;

 private:
  CommonBlock saved_;
};

}  // namespace kestrune
