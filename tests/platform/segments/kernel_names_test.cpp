#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/messages/fatal.h"
#include "platform/fixture.h"
#include "platform/segments/kernel_names.h"
#include "platform/utility.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::Installation;

TEST_F(Installation, ObjectNamesArePrivateToTheirHome) {
  const std::string here = kernel_object_name("kestrune.proclock");
  EXPECT_NE(here.find("kestrune.proclock"), std::string::npos);
  EXPECT_NE(here, "kestrune.proclock");
  const std::string other = dir_ / "other";
  testing::make_home(other);
  testing::use_home(other);
  EXPECT_NE(kernel_object_name("kestrune.proclock"), here);
  testing::use_home(home_);
  EXPECT_EQ(kernel_object_name("kestrune.proclock"), here);
  EXPECT_EQ(nt_zerptr(), home_ + "/");
  EXPECT_EQ(nt_ze_root("errlog"), home_ + "/errlog");
}

TEST(FileIdentity, LinksAreOneFileAndCopiesAreTwo) {
  testing::TempDir dir;
  std::ofstream(dir / "a") << "x";
  std::ofstream(dir / "copy") << "x";
  ASSERT_EQ(::link((dir / "a").c_str(), (dir / "b").c_str()), 0);
  const auto a = nt_inode(dir / "a"), b = nt_inode(dir / "b"), copy = nt_inode(dir / "copy");
  ASSERT_TRUE(a && b && copy);
  EXPECT_EQ(a->inode, b->inode);
  EXPECT_EQ(a->device, b->device);
  EXPECT_NE(a->inode, copy->inode);
  EXPECT_FALSE(nt_inode(dir / "missing"));
}

TEST(PathText, ComparesBytesAndCase) {
  EXPECT_EQ(STRpathcmp("/data/File", "/data/File"), 0);
  EXPECT_EQ(STRpathcmp("/data/File", "/data/file"), -1);
  EXPECT_EQ(STRpathcmp("/data/f", "/data/f/"), -1);
  EXPECT_EQ(STRpathncmp("/data/abc", "/data/abd", 8), 0);
  EXPECT_EQ(STRpathncmp("/data", "/data/abd", 8), -1);
}

TEST(DirectoryParts, FindTheFileThatHoldsAPath) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "acct/DYN");
  std::ofstream(dir / "acct/DYN/.Type30");
  std::filesystem::create_directories(dir / "acct/T1");
  std::ofstream(dir / "acct/T1/.Type1");
  const struct {
    std::string path;
    int type;
    std::string dir, rest;
  } cases[] = {
      {dir / "acct/DYN/REC", 30, dir / "acct/DYN", "REC"},
      {dir / "acct/T1/sub/x", 1, dir / "acct/T1", "sub/x"},
      {dir / "acct/plain", 19, dir / "acct", "plain"},
      {dir / "nothing/here/x", -1, "", ""},
  };
  for (const auto& c : cases) {
    const DirectoryPart part = getdirnam(c.path);
    EXPECT_EQ(part.type, c.type) << c.path;
    EXPECT_EQ(part.dir, c.dir) << c.path;
    EXPECT_EQ(part.rest, c.rest) << c.path;
  }
}

TEST(WideText, RoundTripsAndRefusesBrokenUtf8) {
  set_wide_text_utf8(true);
  const std::string text = "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80";
  const std::u16string wide = STRtWSTR(text);
  EXPECT_EQ(wide, u"Zoë € \U0001F600");
  EXPECT_EQ(WSTRtstr(wide), text);
  for (const std::string bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xFE"})
    EXPECT_THROW((void)STRtWSTR(bad), FatalUnwind) << bad.size();
  set_wide_text_utf8(false);
  EXPECT_EQ(STRtWSTR("\xE9"), u"\u00E9");
  EXPECT_EQ(WSTRtstr(u"\u00E9"), "\xE9");
  set_wide_text_utf8(true);
}

TEST(FaultReport, NamesTheFaultAndWhatWasTouched) {
  EXPECT_EQ(nt_exception_name(0xC0000094), "Integer division by zero");
  EXPECT_EQ(nt_exception_name(0x12345678), "Unknown exception code");
  const FaultReport write_to_zero{0xC0000005, 0x401000, 0, true};
  const std::string text = fault_report_text(write_to_zero);
  EXPECT_NE(text.find("Access violation"), std::string::npos);
  EXPECT_NE(text.find("Attempted to write to address 0x00000000"), std::string::npos);
  EXPECT_NE(text.find("Aborting Kestrune..."), std::string::npos);
  EXPECT_EQ(text.find("NLS hook"), std::string::npos);
  EXPECT_NE(fault_report_text(write_to_zero, true).find("Fault occurred in a NLS hook function\n"),
            std::string::npos);
  EXPECT_EQ(fault_event_text(write_to_zero),
            "Unhandled Exception raised at address 0x00401000 : Access violation.  Attempted to write to "
            "address 0x00000000.");
  EXPECT_EQ(fault_event_text(FaultReport{0xC0000094, 0x401000, 0, false}),
            "Unhandled Exception raised at address 0x00401000 : Integer division by zero.");
}

// A page that every touch faults on. A null pointer would not do: the undefined-behaviour
// checks of a sanitized build stop the program before the touch.
volatile int* protected_page() {
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return page == MAP_FAILED ? nullptr : static_cast<volatile int*>(page);
}

int recorded_status = 0;

TEST(FaultReport, AFaultEndsTheProcessWithStatusMinusOne) {
  const pid_t child = testing::run_child([] {
    install_fault_report([](int status) { recorded_status = status; });
    volatile int* nowhere = protected_page();
    if (!nowhere) return 2;
    *nowhere = 1;
    return 0;
  });
  EXPECT_EQ(testing::wait_child(child), 1) << "exit code of status -1, not death by the signal";
}

TEST(FaultReport, AFaultIsRecordedInTheEventLog) {
  const testing::TempDir dir;
  const std::string log = dir.path() + "/ze_event.log";
  volatile int* page = protected_page();
  ASSERT_NE(page, nullptr);
  const pid_t child = testing::run_child([&] {
    set_event_log(log);
    install_fault_report([](int) {});
    *page = 1;
    return 0;
  });
  EXPECT_EQ(testing::wait_child(child), 1);
  std::ifstream in(log);
  std::string line;
  ASSERT_TRUE(std::getline(in, line)) << "no entry in the event log";
  const std::string where = fmt::format("{:08X}", reinterpret_cast<std::uintptr_t>(page));
  EXPECT_NE(
      line.find(" " + std::to_string(child) + " exception error: Unhandled Exception raised at address 0x"),
      std::string::npos)
      << line;
  EXPECT_NE(line.find(" : Access violation.  Attempted to write to address 0x" + where + "."),
            std::string::npos)
      << line;
  EXPECT_FALSE(std::getline(in, line)) << "one entry";
}

TEST_F(Installation, ServiceIsAskedOnlyWhileOneRuns) {
  ASSERT_EQ(library_attach(), AttachStatus::ok);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nt_inform_service(1), -1);
  EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
  DBshmseg->service_pid.store(::getpid());
  EXPECT_EQ(nt_inform_service(1), 0);
  DBshmseg->service_pid.store(0);
}

TEST(ErrorText, IsTheSystemsOwn) {
  std::FILE* out = std::tmpfile();
  nt_fprinterr(out, ENOENT);
  std::rewind(out);
  char text[256] = {};
  ASSERT_NE(std::fgets(text, sizeof text, out), nullptr);
  EXPECT_EQ(std::string(text), std::strerror(ENOENT));
  std::fclose(out);
  EXPECT_EQ(nt_error_text(0), "");
  EXPECT_EQ(nt_error_text(99999), "") << "a number the system has no text for";
  EXPECT_EQ(nt_error_text(-3), "");
}

TEST(Home, ComesFromTheEnvironmentAndIsAbsolute) {
  const std::string cwd = std::filesystem::current_path().string();
  const struct {
    const char *zehome, *xdg, *home;
    std::optional<std::string> expected;
  } cases[] = {
      {"/srv/ze/", "/x", "/h", "/srv/ze"},        {"rel/home", nullptr, "/h", cwd + "/rel/home"},
      {nullptr, "/data", "/h", "/data/kestrune"}, {nullptr, "relative", "/h", "/h/.local/share/kestrune"},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    for (const auto& [name, value] :
         {std::pair{"ZEHOME", c.zehome}, {"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}}) {
      if (value)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    }
    reset_zehome();
    const std::optional<std::string_view> home = getzehome(0);
    EXPECT_EQ(home ? std::optional<std::string>(std::string(*home)) : std::nullopt, c.expected);
    EXPECT_EQ(getzehome(1).value_or("?"), c.expected.value_or(""));
  }
  ::unsetenv("ZEHOME");
  reset_zehome();
}

}  // namespace
}  // namespace kestrune
