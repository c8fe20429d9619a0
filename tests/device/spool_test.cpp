#include <ctime>

#include <sys/wait.h>
#include <unistd.h>

#include <cups/cups.h>
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/output.h"
#include "device/print/channel_output.h"
#include "device/spool.h"
#include "device_fixture.h"
#include "nls/map.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/process/login_name.h"

#include "support/cups_server.h"

namespace kestrune::testing {
namespace {

template <class F>
std::optional<int> fatal_status(F&& f) {
  try {
    f();
    return std::nullopt;
  } catch (const FatalUnwind& u) {
    return u.status;
  }
}

constexpr int channel = 5;  // print unit 4

class SpoolTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    if (!cups_.ready()) GTEST_SKIP() << cups_.why();
    console_to_file();
  }

  // Unit 4 prints to `printer` in mode 1, with no banner, no paging and a form feed at the end,
  // as SETPTR leaves a unit.
  PrintUnit& spool_unit(const std::string& printer) {
    ChannelEntry& e = Pctrl[channel];
    e.unit = std::make_unique<PrintUnit>();
    Pmake(*e.unit, channel, true);
    PrintUnit& u = *e.unit;
    u.mode = OutputMode::spooler;
    u.printer = printer;
    u.flags |= pu::in_use | pu::spooled | pu::no_map | pu::no_banner | pu::final_eject;
    u.flags &= ~(pu::paging | pu::paging_requested | pu::open);
    e.stream = std::make_unique<OutputStream>();
    return u;
  }
  static void print_lines(std::initializer_list<const char*> lines) {
    for (const char* line : lines) {
      if (std::string(line) == "\f") {
        Peject(channel);
        continue;
      }
      Pprint(channel, line);
      Pcrlf(channel);
    }
  }
  // Prints, closes and waits for the job; its id.
  int print_job(std::initializer_list<const char*> lines) {
    Popen(channel);
    const int id = Pctrl[channel].unit->job;
    print_lines(lines);
    EXPECT_EQ(Pclose(channel), 0);
    EXPECT_EQ(cups_.wait_for_job(id), 9) << "job " << id << " " << read_file(cups_.log());
    return id;
  }
  std::string raw_output() const { return read_file(cups_.output_of(CupsServer::raw_queue)); }

  CupsServer cups_;
};

TEST_F(SpoolTest, ARawJobHoldsOurBytesAfterTheBanner) {
  PrintUnit& u = spool_unit(CupsServer::raw_queue);
  u.flags &= ~pu::no_banner;
  u.name = "TOTAL";
  const int id = print_job({"first line", "second", "\f", "page two"});
  const std::string out = raw_output();
  EXPECT_EQ(out.rfind("\r\n\r\n\r\n\r\n\r\n\r\n", 0), 0u) << "six blank lines open the banner";
  char job_line[64];
  std::snprintf(job_line, sizeof job_line, "%30sSpool job id: %05d\r\n", "", id);
  EXPECT_NE(out.find(job_line), std::string::npos);
  EXPECT_NE(out.find(std::string(30, ' ') + "Account name: " + os::login_name().value_or("") + "\r\n"),
            std::string::npos);
  EXPECT_NE(out.find(std::string(30, ' ') + "Date printed: "), std::string::npos);
  // The document name in letters of eight columns: the bar of each T is five dots.
  EXPECT_NE(out.find("TTTTT   "), std::string::npos);
  const std::size_t banner_end = out.find('\f');
  ASSERT_NE(banner_end, std::string::npos);
  EXPECT_EQ(out.substr(banner_end + 1), "first line\r\nsecond\r\n\fpage two\r\n\f");
}

TEST_F(SpoolTest, UnderNlsANameWithHighBytesIsFramedAndTheUserNameComesThroughTheSystemsMap) {
  const int was_on = NLSon;
  const nls_map* os_map_was = NLSos_ipmap;
  NLSon = 1;
  // A system map that turns every name into characters the banner font has no letters for.
  MapPair unicode;
  ASSERT_EQ(NLSfindmap("UNICODE", unicode), 0);
  NLSos_ipmap = unicode.input;
  PrintUnit& u = spool_unit(CupsServer::raw_queue);
  u.flags &= ~pu::no_banner;
  u.name = "Caf\xC3\xA9";
  print_job({"text"});
  NLSon = was_on;
  NLSos_ipmap = os_map_was;
  const std::string out = raw_output();
  const std::string stars(31, '*'), blanks(31, ' ');
  auto framed = [&](const std::string& text) {
    std::string rows;
    for (int row = 1; row <= 12; ++row)
      rows += (row == 6 ? text : row == 5 || row == 7 || row == 8 ? blanks : stars) + "\r\n";
    return rows;
  };
  EXPECT_NE(out.find(framed("Caf\xC3\xA9")), std::string::npos) << out;
  const std::string user = os::login_name().value_or("");
  const std::string mapped = NLSSTRmap(user, unicode.input, nullptr, map_mode::every_byte);
  ASSERT_NE(mapped, user);
  EXPECT_NE(out.find(framed(mapped)), std::string::npos) << out;
}

TEST_F(SpoolTest, PageRangeLineNumbersAndCarriageControl) {
  const struct {
    const char* name;
    std::uint32_t flags;
    int first_page;
    std::initializer_list<const char*> lines;
    const char* bytes;
  } cases[] = {
      {"first page 3", 0, 3, {"p1", "\f", "p2", "\f", "p3"}, "p3\r\n\f"},
      {"line numbers", pu::number_lines, 0, {"a", "", "b"}, "00001   a\r\n00002   \r\n00003   b\r\n\f"},
      {"carriage control",
       pu::carriage_control,
       0,
       {"1top", "0skip", "+over", " plain"},
       "\ftop\r\n\r\nskip\rover\r\nplain\f"},
  };
  for (const auto& c : cases) {
    PrintUnit& u = spool_unit(CupsServer::raw_queue);
    u.flags |= c.flags;
    u.first_page = c.first_page;
    print_job(c.lines);
    EXPECT_EQ(raw_output(), c.bytes) << c.name;
  }
}

TEST_F(SpoolTest, ATextJobTakesCopiesAndTheFontSize) {
  PrintUnit& u = spool_unit(CupsServer::pdf_queue);
  u.copies = 3;
  u.font_size = 12;
  const int id = print_job({"HELLO WORLD", "\tTABBED"});
  EXPECT_EQ(cups_.job_attribute(id, "cpi"), std::optional<std::string>("10"));
  EXPECT_EQ(cups_.job_attribute(id, "lpi"), std::optional<std::string>("5"));
  const std::string pdf = cups_.output_of(CupsServer::pdf_queue);
  EXPECT_EQ(cups_.pdf_pages(pdf), 3);
  const std::string text = cups_.pdf_text(pdf);
  EXPECT_NE(text.find("HELLO WORLD"), std::string::npos) << text;
  // The tab reached the filter as blanks to column 8.
  EXPECT_NE(text.find("        TABBED"), std::string::npos) << text;
}

TEST_F(SpoolTest, HoldDeferralAndPriorityReachTheJob) {
  EXPECT_EQ(spool_job_priority(1), 99);
  EXPECT_EQ(spool_job_priority(11), 89);
  EXPECT_EQ(spool_job_priority(244), 11);
  EXPECT_EQ(spool_job_priority(255), 1);

  PrintUnit& held = spool_unit(CupsServer::pdf_queue);
  held.flags |= pu::hold_1;
  held.priority = 11;
  Popen(channel);
  const int held_id = held.job;
  print_lines({"held"});
  ASSERT_EQ(Pclose(channel), 0);
  EXPECT_EQ(cups_.job_state(held_id), 4);
  EXPECT_EQ(cups_.job_attribute(held_id, "job-hold-until"), std::optional<std::string>("indefinite"));
  EXPECT_EQ(cups_.job_attribute(held_id, "job-priority"), std::optional<std::string>("89"));

  PrintUnit& later = spool_unit(CupsServer::pdf_queue);
  later.defer_time = std::time(nullptr) + 7200;
  Popen(channel);
  const int later_id = later.job;
  print_lines({"later"});
  ASSERT_EQ(Pclose(channel), 0);
  const std::time_t when = later.defer_time;
  std::tm utc{};
  gmtime_r(&when, &utc);
  char hhmm[8];
  std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", utc.tm_hour, utc.tm_min);
  EXPECT_EQ(cups_.job_state(later_id), 4);
  EXPECT_EQ(cups_.job_attribute(later_id, "job-hold-until"), std::optional<std::string>(hhmm));
}

TEST_F(SpoolTest, TheJobIdIsReportedAndAFontThatCannotBeUsedIsNamed) {
  PrintUnit& u = spool_unit(CupsServer::pdf_queue);
  u.flags |= pu::report_job | pu::bold;
  u.font = "Times";
  set_output(&channel_output());
  const int id = print_job({"x"});
  set_output(nullptr);
  const std::string said = file_output();
  EXPECT_NE(said.find("Times bold"), std::string::npos) << said;
  EXPECT_NE(said.find("Spool job id " + std::to_string(id)), std::string::npos) << said;
}

TEST_F(SpoolTest, APrinterFormOrServiceThatCannotBeUsedLeavesNoJob) {
  spool_unit("NOSUCHQUEUE");
  EXPECT_EQ(fatal_status([] { Popen(channel); }), std::optional<int>(msg::spool_no_queue.number));
  PrintUnit& u = spool_unit(CupsServer::raw_queue);
  u.form = "no-such-form";
  EXPECT_EQ(fatal_status([] { Popen(channel); }), std::optional<int>(msg::spool_form_unknown.number));
  EXPECT_TRUE(cups_.active_jobs().empty());
  EXPECT_FALSE(Pctrl[channel].job);

  ::setenv("CUPS_SERVER", (home_ / "no-such-socket").c_str(), 1);
  cupsSetServer(nullptr);
  spool_unit(CupsServer::raw_queue);
  EXPECT_EQ(fatal_status([] { Popen(channel); }), std::optional<int>(msg::spool_unreachable.number));
  ::setenv("CUPS_SERVER", cups_.socket().c_str(), 1);
  cupsSetServer(nullptr);
}

TEST_F(SpoolTest, AJobIsWrittenOnlyByTheProcessThatStartedIt) {
  spool_unit(CupsServer::raw_queue);
  Popen(channel);
  const int id = Pctrl[channel].unit->job;
  EXPECT_FALSE(spool_check(channel));
  // A child that inherited the channel is refused before it writes a byte into the job.
  const pid_t child = ::fork();
  if (child == 0) {
    const std::optional<int> status = fatal_status([] {
      Popen(channel);
      Pprint(channel, "from the child");
    });
    ::_exit(status == std::optional<int>(15126) ? 0 : 1);
  }
  int wait_status = 0;
  ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << wait_status;
  print_lines({"from the parent"});
  EXPECT_EQ(Pclose(channel), 0);
  EXPECT_EQ(cups_.wait_for_job(id), 9);
  EXPECT_EQ(raw_output(), "from the parent\r\n\f");
}

// An engine child of the job takes the channel over from the segment, without the job itself:
// its output into the parent's job is refused as well, and the parent's job goes on.
TEST_F(SpoolTest, AJobTakenOverWithoutItsHandleIsRefusedToTheOtherProcess) {
  spool_unit(CupsServer::raw_queue);
  Popen(channel);
  const int id = Pctrl[channel].unit->job;
  const pid_t child = ::fork();
  if (child == 0) {
    (void)Pctrl[channel].job.release();  // the job is the parent's: the child never had it
    const std::optional<int> status = fatal_status([] {
      Pprint(channel, "from the child");
      Pcrlf(channel);
    });
    ::_exit(status == std::optional<int>(15126) ? 0 : 1);
  }
  int wait_status = 0;
  ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << wait_status;
  print_lines({"from the parent"});
  EXPECT_EQ(Pclose(channel), 0);
  EXPECT_EQ(Pctrl[channel].unit->owner_pid, 0) << "an ended job has no owner";
  EXPECT_EQ(cups_.wait_for_job(id), 9);
  EXPECT_EQ(raw_output(), "from the parent\r\n\f");
}

TEST_F(SpoolTest, AChannelWithoutItsJobOrStreamCannotTakeOutput) {
  spool_unit(CupsServer::raw_queue);
  EXPECT_TRUE(spool_check(channel)) << "a spooled unit before its job starts";
  PrintUnit& u = spool_unit(CupsServer::raw_queue);
  u.mode = OutputMode::none;
  EXPECT_FALSE(spool_check(channel));
  u.mode = OutputMode::device;
  EXPECT_TRUE(spool_check(channel)) << "a device unit whose stream is not open";
  EXPECT_FALSE(spool_check(0)) << "the terminal";
  print_channels_reset();
}

TEST(SpoolFailure, AWriteThatFailsCancelsTheJob) {
  // A scheduler that refuses a request over 64 KB: the job's document ends up refused.
  CupsServer cups("MaxRequestSize 64k");
  if (!cups.ready()) GTEST_SKIP() << cups.why();
  ChannelEntry& e = Pctrl[channel];
  e.unit = std::make_unique<PrintUnit>();
  Pmake(*e.unit, channel, true);
  e.unit->mode = OutputMode::spooler;
  e.unit->printer = CupsServer::raw_queue;
  e.unit->flags |= pu::in_use | pu::no_banner;
  e.unit->flags &= ~(pu::paging | pu::paging_requested | pu::open);
  e.stream = std::make_unique<OutputStream>();
  Popen(channel);
  const int id = e.unit->job;
  const std::string line(1000, 'x');
  const auto status = fatal_status([&] {
    for (int i = 0; i < 1000; ++i) {
      Pprint(channel, line);
      Pcrlf(channel);
    }
    if (Pclose(channel) != 0) fatal(msg::spool_output_failed);
  });
  EXPECT_EQ(status, std::optional<int>(msg::spool_output_failed.number));
  EXPECT_EQ(cups.wait_for_job(id), 7);
  EXPECT_FALSE(std::filesystem::exists(cups.output_of(CupsServer::raw_queue)));
  print_channels_reset();
}

}  // namespace
}  // namespace kestrune::testing
