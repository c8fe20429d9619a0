#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "file/access/accounts.h"
#include "nls/files.h"
#include "nls/segment/install.h"
#include "nls/segment/segment.h"
#include "nls/session/locale.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/fault.h"
#include "os/files/directory.h"
#include "platform/home.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using ::kestrune::testing::TempDir;

/// The maps and locales that the build generates, beside the test program.
std::string share_directory() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "generated/share")
      .string();
}

/// A fresh installation's NLS files in a private home; the process is set down again at the end.
struct Home {
  TempDir dir;
  NlsConfig config;
  explicit Home(bool install = true) {
    if (install) {
      EXPECT_EQ(install_nls(dir.path(), share_directory()), 0);
    }
    config.home = dir.path();
    config.default_locale = "DEFAULT";
  }
  ~Home() {
    nls_session_fin();
    NLSshmkey = -1;
    NLSon = NLSlcmode = 0;
    unsetenv("ZENLSOFF");
    unsetenv("ZENLSLCOFF");
    unsetenv("ZELANG");
  }
};

// An account named by its directory is looked for under the name as the OS spells it, and
// the directory comes back in the engine's own characters.
TEST(NlsSession, AnAccountDirectoryIsFoundUnderItsOperatingSystemName) {
  Home home;
  ASSERT_EQ(nls_session_init(home.config), NlsSetup::ready);
  ASSERT_EQ(NLSon, 1);
  const TempDir accounts;
  const std::string internal = accounts.path() + "/A\xFE";
  int status = 0;
  const std::string outside = NLSSTRmap(internal, NLSos_opmap, &status, 0);
  ASSERT_NE(outside, internal);
  std::filesystem::create_directory(outside);
  ::setenv("ZEHOME", home.dir.path().c_str(), 1);
  reset_zehome();
  EXPECT_EQ(getacct(internal), internal);
  ::unsetenv("ZEHOME");
  reset_zehome();
}

TEST(NlsSession, ZenlsoffLeavesNlsOffWithoutASegment) {
  Home home;
  setenv("ZENLSOFF", "1", 1);
  EXPECT_EQ(nls_session_init(home.config), NlsSetup::ready);
  EXPECT_EQ(NLSon, 0);
  EXPECT_EQ(NLSlcmode, 0);
  EXPECT_FALSE(nls_files::exists(nls_segment_path(home.dir.path())));
}

TEST(NlsSession, TheDefaultInstallationMapsTheOperatingSystemThroughUtf8) {
  Home home;
  ASSERT_EQ(nls_session_init(home.config), NlsSetup::ready);
  EXPECT_EQ(NLSon, 1);
  EXPECT_EQ(NLSlcmode, 0);
  EXPECT_GT(NLSshmkey, 0);
  std::string list;
  ASSERT_EQ(NLSlistmaps(list), 0);
  EXPECT_EQ(list.substr(0, 10), "ISO8859-1\xFD");
  int status;
  EXPECT_EQ(NLSSTRmap("Zo\xC3\xAB\xFE", NLSos_opmap, &status, 0), "Zo\xC3\xAB\xEF\xA3\xBE");
  EXPECT_EQ(NLSDISlen("Zo\xC3\xAB", NLSos_opmap), 3);
  MapPair latin;
  ASSERT_EQ(NLSfindmap("ISO8859-1", latin), 0);
  EXPECT_EQ(NLSSTRmap("Zo\xEB", latin.input, &status, 0), "Zo\xC3\xAB");
  EXPECT_EQ(NLSSTRmap("Zo\xC3\xAB", latin.output, &status, 0), "Zo\xEB");
  EXPECT_EQ(NLSmaptext(*latin.input, *latin.output, 0), 1);
  // A second set-up of the same process changes nothing.
  EXPECT_EQ(nls_session_init(home.config), NlsSetup::ready);
}

TEST(NlsSession, TheDefaultLocaleLoadsWhenLocalesAreOn) {
  Home home;
  // A segment made while locales were off is made again with them.
  ASSERT_EQ(nls_session_init(home.config), NlsSetup::ready);
  nls_session_fin();
  home.config.locales_on = true;
  ASSERT_EQ(nls_session_init(home.config), NlsSetup::ready);
  ASSERT_EQ(NLSlcmode, 1);
  std::string names;
  ASSERT_EQ(NLSLCcategory_names(-1, names), 0);
  EXPECT_EQ(names,
            "DEFAULT\xFE"
            "DEFAULT\xFE"
            "DEFAULT\xFE"
            "DEFAULT\xFE"
            "DEFAULT");
  std::string upper;
  ASSERT_EQ(NLSLCStrToUpper("zo\xC3\xAB", upper), 0);
  EXPECT_EQ(upper, "ZO\xC3\x8B");
  EXPECT_LT(NLSSTRcmp("zoe", "Zo\xC3\xAB", 0), 0);
  EXPECT_LT(NLSSTRcmp("Zo\xC3\xAB", "zof", 0), 0);
  EXPECT_EQ(NLSSTRcmp("Stra\xC3\x9F"
                      "e",
                      "Strasse", 0),
            0);
  EXPECT_EQ(NLSLCIsAlphabetic("\xC3\xAB"), 1);
  EXPECT_EQ(NLSLCIsNumeric("\xD9\xA3"), 1);  // ARABIC-INDIC DIGIT THREE
}

// A segment whose locale area is cut short or whose array lengths are damaged counts as none: the
// next process makes it again, rather than collating and changing case without the tables.
TEST(NlsSession, ASegmentWithADamagedLocaleAreaIsMadeAgain) {
  Home home;
  home.config.locales_on = true;
  ASSERT_EQ(nls_session_init(home.config), NlsSetup::ready);
  nls_session_fin();
  const std::string path = nls_segment_path(home.dir.path());
  const auto whole = std::filesystem::file_size(path);
  std::string bytes;
  ASSERT_TRUE(nls_files::read_all(path, bytes).ok());
  std::int32_t area;
  std::memcpy(&area, bytes.data() + nls_layout::locale_area, 4);
  ASSERT_GT(area, 0);
  std::string longer = bytes;  // the first array's size word made larger than the area
  const std::int32_t huge = 0x7FFFFFF0;
  std::memcpy(longer.data() + area, &huge, 4);
  for (const std::string& damaged : {bytes.substr(0, whole - 4096), longer}) {
    ASSERT_TRUE(nls_files::write_all(path, damaged).ok());
    ASSERT_EQ(nls_session_init(home.config), NlsSetup::ready);
    EXPECT_EQ(std::filesystem::file_size(path), whole);
    std::string upper;
    ASSERT_EQ(NLSLCStrToUpper("zo\xC3\xAB", upper), 0);
    EXPECT_EQ(upper, "ZO\xC3\x8B");
    EXPECT_LT(NLSSTRcmp("zoe", "Zo\xC3\xAB", 0), 0);
    nls_session_fin();
  }
}

TEST(NlsSession, AProcessOfTheJobTakesOverTheLeadersLocale) {
  Home home;
  home.config.locales_on = true;
  std::array<std::int32_t, 8> job{};
  home.config.job_locale = &job;
  ASSERT_EQ(nls_session_init(home.config), NlsSetup::ready);
  std::string leader;
  ASSERT_EQ(NLSLCcategory_names(-1, leader), 0);
  EXPECT_NE(job[1], 0);
  nls_session_fin();
  home.config.job_leader = false;
  home.config.default_locale = "OFF";  // not read: the job's locale holds
  ASSERT_EQ(nls_session_init(home.config), NlsSetup::ready);
  std::string member;
  ASSERT_EQ(NLSLCcategory_names(-1, member), 0);
  EXPECT_EQ(member, leader);
}

TEST(NlsSession, AnUnknownStartingLocaleSwitchesOnlyLocalesOff) {
  Home home;
  home.config.locales_on = true;
  setenv("ZELANG", "NO-SUCH-LOCALE", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nls_session_init(home.config), NlsSetup::ready);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("The locale NO-SUCH-LOCALE is not installed"), std::string::npos);
  EXPECT_NE(said.find("Locales are switched off"), std::string::npos);
  EXPECT_EQ(NLSon, 1);
  EXPECT_EQ(NLSlcmode, 0);
}

TEST(NlsSession, AnUnknownStandingMapSwitchesNlsOff) {
  Home home;
  home.config.os_map = "NO-SUCH-MAP";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nls_session_init(home.config), NlsSetup::off);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("NO-SUCH-MAP is not installed"), std::string::npos);
  EXPECT_NE(said.find("National language support is switched off"), std::string::npos);
  EXPECT_EQ(NLSon, 0);
}

TEST(NlsSession, AHomeWithoutMapsCannotStart) {
  Home bare(false);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nls_session_init(bare.config), NlsSetup::fatal);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(bare.dir.path() + "/nls "), std::string::npos);
  Home home(false);
  ASSERT_TRUE(os::make_directory(home.dir.path() + "/nls").ok());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nls_session_init(home.config), NlsSetup::fatal);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(home.dir.path() + "/nls/maps/install"), std::string::npos) << said;
  EXPECT_EQ(NLSon, 0);
  EXPECT_EQ(NLSshmkey, 0);
}

TEST(NlsSession, ACreatorThatDiesWhileLoadingLeavesTheLoadToTheNext) {
  Home home;
  const std::string segment = nls_segment_path(home.dir.path());
  // How many file calls a creation makes, counted in a child that creates and removes the segment.
  const auto run_child = [&](std::int64_t kill_at) {
    const pid_t child = ::fork();
    if (child == 0) {
      os::reset_file_calls();
      if (kill_at > 0) os::arm_fault(kill_at, os::FaultAction::kill, 0);
      const bool ok = nls_session_init(home.config) == NlsSetup::ready;
      const std::int64_t calls = os::file_calls();
      ::_exit(ok ? static_cast<int>(std::min<std::int64_t>(calls, 250)) : 255);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return status;
  };
  const int counted = run_child(0);
  ASSERT_TRUE(WIFEXITED(counted) && WEXITSTATUS(counted) > 5 && WEXITSTATUS(counted) < 250);
  const int calls = WEXITSTATUS(counted);
  for (int nth = 1; nth < calls; ++nth) {
    nls_segment_remove(home.dir.path());
    const int status = run_child(nth);
    ASSERT_TRUE(WIFSIGNALED(status)) << nth;
    // Whatever the moment of death, there is no segment or a complete one.
    if (nls_files::exists(segment)) {
      std::string bytes;
      ASSERT_TRUE(nls_files::read_all(segment, bytes).ok());
      EXPECT_EQ(bytes[0], 4) << nth;
    }
    ASSERT_EQ(nls_session_init(home.config), NlsSetup::ready) << nth;
    EXPECT_EQ(nls_segment().record_count(), 3);
    nls_session_fin();
  }
  // A segment left half written by an older writer, or damaged, is loaded again too.
  ASSERT_TRUE(nls_files::write_all(segment, std::string(2000, '\0')).ok());
  ASSERT_EQ(nls_session_init(home.config), NlsSetup::ready);
  EXPECT_EQ(nls_segment().state(), 4);
  EXPECT_EQ(nls_segment().record_count(), 3);
  nls_session_fin();
  std::string bytes;
  ASSERT_TRUE(nls_files::read_all(segment, bytes).ok());
  const std::int32_t far = 0x7FFFFF00;
  std::memcpy(bytes.data() + nls_layout::offsets + 8, &far, 4);  // the third record's offset
  ASSERT_TRUE(nls_files::write_all(segment, bytes).ok());
  ASSERT_EQ(nls_session_init(home.config), NlsSetup::ready);
  EXPECT_TRUE(nls_segment().records_valid());
  EXPECT_EQ(nls_segment().record_count(), 3);
}

TEST(NlsSession, AFileCallThatFailsWhileLoadingLeavesNoHalfMadeSegment) {
  Home home;
  const std::string segment = nls_segment_path(home.dir.path());
  const auto run_child = [&](std::int64_t fail_at) {
    const pid_t child = ::fork();
    if (child == 0) {
      os::reset_file_calls();
      if (fail_at > 0) os::arm_fault(fail_at, os::FaultAction::fail, EIO);
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      // The process that met the failure goes on without the map it could not read.
      const NlsSetup setup = nls_session_init(home.config);
      const std::int64_t calls = os::file_calls();
      ::_exit(setup == NlsSetup::ready ? static_cast<int>(std::min<std::int64_t>(calls, 250)) : 0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const int calls = run_child(0);
  ASSERT_TRUE(calls > 5 && calls < 250) << calls;
  for (int nth = 1; nth < calls; ++nth) {
    nls_segment_remove(home.dir.path());
    (void)run_child(nth);
    std::vector<std::string> names;
    ASSERT_TRUE(os::list_directory(home.dir.path() + "/nls", names).ok());
    for (const std::string& name : names) EXPECT_EQ(name.find(".new"), std::string::npos) << nth;
    if (nls_files::exists(segment)) {
      std::string bytes;
      ASSERT_TRUE(nls_files::read_all(segment, bytes).ok());
      EXPECT_EQ(bytes[0], 4) << nth;
      int count = 0;
      std::memcpy(&count, bytes.data() + nls_layout::count, 4);
      // A segment kept without the map names it, and the next process reads the map again.
      const NlsSegmentView kept(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())));
      if (count != 3) {
        EXPECT_EQ(kept.unread_maps(),
                  std::vector<std::string>{home.dir.path() + "/nls/maps/install/ISO8859-1"})
            << "a segment without every map that does not say which, after call " << nth;
      }
    }
    ASSERT_EQ(nls_session_init(home.config), NlsSetup::ready) << nth;
    EXPECT_EQ(nls_segment().record_count(), 3) << nth;
    nls_session_fin();
  }
}

// A map file that cannot be read at all (here a socket, which no one can open) leaves it out of
// the segment, which names it and is shared all the same: the next process attaches it instead
// of loading every map again. Once the file can be read, the next process makes the segment anew.
TEST(NlsSession, ASegmentWithoutAMapThatCannotBeReadNamesItAndIsShared) {
  Home home;
  const std::string broken = home.dir.path() + "/nls/maps/install/BROKEN";
  const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(broken.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, broken.c_str());
  ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string segment = nls_segment_path(home.dir.path());
  const auto inode = [&segment] {
    struct stat st {};
    return ::stat(segment.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(nls_session_init(home.config), NlsSetup::ready);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find(broken), std::string::npos);
  EXPECT_EQ(nls_segment().record_count(), 3);
  const std::vector<std::string> unread = nls_segment().unread_maps();
  EXPECT_EQ(unread, std::vector<std::string>{broken});
  nls_session_fin();
  const auto made = inode();
  ASSERT_NE(made, 0u);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(nls_session_init(home.config), NlsSetup::ready);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(inode(), made);
  EXPECT_EQ(nls_segment().record_count(), 3);
  nls_session_fin();
  ::close(socket_fd);
  // The file readable now: a copy of the shipped map under a name of its own.
  std::string bytes;
  ASSERT_TRUE(nls_files::read_all(home.dir.path() + "/nls/maps/install/ISO8859-1", bytes).ok());
  bytes[12 + 8] = 'X';  // ISO8859-1 becomes ISO8859-X
  ASSERT_EQ(::unlink(broken.c_str()), 0);
  ASSERT_TRUE(nls_files::write_all(broken, bytes).ok());
  ASSERT_EQ(nls_session_init(home.config), NlsSetup::ready);
  EXPECT_NE(inode(), made);
  EXPECT_EQ(nls_segment().record_count(), 4);
  EXPECT_TRUE(nls_segment().unread_maps().empty());
}

TEST(NlsSession, ProcessesStartedTogetherShareOneSegment) {
  Home home;
  std::vector<pid_t> children;
  for (int k = 0; k < 6; ++k) {
    const pid_t child = ::fork();
    if (child == 0) {
      const bool ok = nls_session_init(home.config) == NlsSetup::ready && nls_segment().record_count() == 3;
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST(NlsSession, ChoosesSequentialAndCallingInterfaceMaps) {
  Home home;
  home.config.seq_map = "ISO8859-1";
  home.config.gci_map = "UTF8";
  ASSERT_EQ(nls_session_init(home.config), NlsSetup::ready);
  EXPECT_EQ(nls_defseqmap(), "ISO8859-1(NLSDEFSEQMAP)");
  EXPECT_EQ(NLSsetseqmap("UNICODE"), 1);
  EXPECT_EQ(nls_defseqmap(), "UNICODE");
  EXPECT_EQ(NLSsetseqmap("DEF"), 1);
  EXPECT_EQ(nls_defseqmap(), "ISO8859-1(NLSDEFSEQMAP)");
  EXPECT_EQ(NLSsetseqmap("UNICODE(NLSDEFSEQMAP)"), 1);
  EXPECT_EQ(NLSsetseqmap(""), 1);
  EXPECT_EQ(NLSsetseqmap("NOPE"), 0);
  EXPECT_EQ(NLSsetgcimap("O"), 1);
  EXPECT_EQ(nls_defgci_osmap(), "UTF8(NLSDEFGCIMAP)");  // the OS map is UTF8 too
  EXPECT_EQ(nls_gci_maps().output, NLSos_opmap);
  EXPECT_EQ(NLSsetgcimap("UNICODE"), 1);
  EXPECT_EQ(nls_defgci_osmap(), "UNICODE");
  EXPECT_EQ(NLSsetgcimap("NOPE"), 0);
}

class FakeClientTables final : public ClientTables {
 public:
  bool exists(STR table) const override { return table == "nls/maps/CLIENT.MAPS"; }
  bool read(STR, STR key, std::string& record) const override {
    if (key != "TERMINAL:DEFAULT") return false;
    record = "TERMINAL:DEFAULT\xFEUNICODE";
    return true;
  }
};

TEST(NlsSession, ChoosesTheClientMapThroughTheClientTable) {
  Home home;
  ASSERT_EQ(nls_session_init(home.config), NlsSetup::ready);
  const FakeClientTables tables;
  set_client_tables(&tables);
  std::string name = "TERMINAL:7.2";
  int defaulted = 0;
  ExternalMarks marks;
  ASSERT_EQ(NLSsetsrvmap(name, &marks, &defaulted), 0);
  EXPECT_EQ(name, "UNICODE");
  EXPECT_EQ(defaulted, 1);
  EXPECT_EQ(marks[4], "\xF8\xFE");
  std::string now;
  ASSERT_EQ(NLSgetsrvmap(now, nullptr), 0);
  EXPECT_EQ(now, "UNICODE");
  name = "NO-SUCH-MAP";
  EXPECT_EQ(NLSsetsrvmap(name, nullptr, nullptr), -2);
  set_client_tables(nullptr);
  NLSon = 0;
  EXPECT_EQ(NLSsetsrvmap(name, nullptr, nullptr), -1);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST(NlsInstall, ADamagedSourceIsNamedAndNothingIsHalfInstalled) {
  TempDir share, home;
  ASSERT_TRUE(os::make_directory(share / "nls").ok());
  ASSERT_TRUE(os::make_directory(share / "nls/maps").ok());
  ASSERT_TRUE(nls_files::write_all(share / "nls/maps/BAD.map", "name BAD\nkind 0\ninput 4 41 0\n").ok());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(install_nls(home.path(), share.path()), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(share / "nls/maps/BAD.map"), std::string::npos);
  EXPECT_FALSE(nls_files::exists(home / "nls/maps/install/BAD"));
  ASSERT_TRUE(
      nls_files::write_all(share / "nls/maps/BAD.map", "name BAD\nkind 0\ninput 41 42 0\noutput 42 41 1\n")
          .ok());
  ASSERT_TRUE(os::make_directory(share / "nls/locales").ok());
  ASSERT_TRUE(nls_files::write_all(share / "nls/locales/X.lc", "1 31\n2 ZZ\n").ok());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(install_nls(home.path(), share.path()), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(share / "nls/locales/X.lc"), std::string::npos);
  EXPECT_TRUE(nls_files::exists(home / "nls/maps/install/BAD"));
}

}  // namespace
}  // namespace kestrune
