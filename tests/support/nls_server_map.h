#pragma once
// NLS switched on for one test, with the server map that a client of the call layer asked for;
// switched off again when the test ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "nls/segment/install.h"
#include "nls/session/session.h"
#include "support/temp_dir.h"

namespace kestrune::testing {

class NlsServerMap {
 public:
  explicit NlsServerMap(std::string map) {
    const std::string share =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "generated/share")
            .string();
    EXPECT_EQ(install_nls(home_.path(), share), 0);
    NlsConfig config;
    config.home = home_.path();
    config.default_locale = "DEFAULT";
    EXPECT_EQ(nls_session_init(config), NlsSetup::ready);
    EXPECT_EQ(NLSsetsrvmap(map, nullptr, nullptr), 0);
  }
  ~NlsServerMap() {
    nls_session_fin();
    NLSshmkey = -1;
    NLSon = NLSlcmode = 0;
  }
  NlsServerMap(const NlsServerMap&) = delete;
  NlsServerMap& operator=(const NlsServerMap&) = delete;

 private:
  TempDir home_;
};

}  // namespace kestrune::testing
