#include "interp/machine/common.h"

#include <algorithm>

#include "interp/machine/level.h"

namespace kestrune {

CommonBlock Unnamed;
std::vector<std::unique_ptr<CommonBlock>> named_common_chain;

namespace {

CommonBlock& block_named(const std::string& name) {
  if (name.empty()) return Unnamed;
  for (const std::unique_ptr<CommonBlock>& block : named_common_chain) {
    if (block->name == name) return *block;
  }
  named_common_chain.push_back(std::make_unique<CommonBlock>());
  named_common_chain.back()->name = name;
  return *named_common_chain.back();
}

}  // namespace

void bind_common(Level& level) {
  for (const CommonDeclaration& declared : level.program->commons) {
    CommonBlock& block = block_named(declared.name);
    while (block.variables.size() < declared.count) block.variables.emplace_back();
    for (std::size_t i = 0; i < declared.count; ++i) level.vartab.push_back(&block.variables[i]);
  }
}

void unloadcommon(int which) {
  if (which == 0)
    Unnamed.variables.clear();
  else
    named_common_chain.clear();
}

UnnamedCommonScope::UnnamedCommonScope() : saved_(std::move(Unnamed)) { Unnamed = CommonBlock(); }

UnnamedCommonScope::~UnnamedCommonScope() { Unnamed = std::move(saved_); }

}  // namespace kestrune
