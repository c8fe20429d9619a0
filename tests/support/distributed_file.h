#pragma once
// A distributed file for the tests of the layers above the parts: its parts, its dictionary
// and its part list, made through the engine's own calls.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fileorg/distributed/parts.h"
#include "support/file_maker.h"

namespace kestrune::testing {

/// Stands in for a compiled part algorithm: the part number is what follows the id's "-".
class AfterDash final : public PartAlgorithm {
 public:
  std::optional<std::string> evaluate(STR, STR id) override {
    const std::size_t dash = id.find('-');
    return dash == STR::npos ? std::string() : std::string(id.substr(dash + 1));
  }
};

/// Makes, in `dir`, the distributed file DIST over the parts P1 to P`parts` (files of
/// `part_shape`), and its dictionary D_DIST, whose @PART.ALGORITHM names AFTER.DASH. Setting the
/// part algorithm is the caller's; the file organisations are plugged in again at the end.
::testing::AssertionResult make_distributed_file(const std::string& dir, int parts,
                                                 const FileShape& part_shape);

}  // namespace kestrune::testing
