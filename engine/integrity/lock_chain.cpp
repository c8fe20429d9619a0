#include "integrity/lock_chain.h"

#include <string>
#include <vector>

#include "file/descriptor.h"
#include "lock/records/release.h"

namespace kestrune {
namespace {

struct ChainNode {
  FDESC* file;
  std::string key;
};

std::vector<ChainNode>& chain() {
  static std::vector<ChainNode> nodes;
  return nodes;
}

}  // namespace

void lock_chain_add(FDESC& file, STR key) { chain().push_back({&file, std::string(key)}); }

void free_lockchain() {
  std::vector<ChainNode> nodes = std::move(chain());
  chain().clear();
  for (const ChainNode& node : nodes) {
    if (!node.file->in_use) continue;
    int status = 0;
    (void)DBrelease(node.file->lock, node.key, status);
  }
}

}  // namespace kestrune
