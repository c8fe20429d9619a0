// Printing beside lp, against a print service the measure starts (as the tests do): a report of
// LINES lines (10,000 by default) printed by a print unit to the raw queue, from the unit's open
// until the queue's output file is complete, beside `lp -o raw` of the same bytes to the same
// queue; and the same report as a text job to the PDF queue beside `lp` of the same text with
// the same cpi and lpi. Each side's job is waited for in the same way. One line a measure, in
// the form of bench.tsv: name, our milliseconds, peer, its milliseconds, ratio (above 1 we are
// faster). The outputs of each pair are checked against each other.
//
//   kestrune_print_bench [--lines N] [--runs N] [--out FILE]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device/console.h"
#include "device/print_channel.h"
#include "device/terminfo.h"
#include "os/terminal.h"
#include "platform/home.h"
#include "support/cups_server.h"
#include "support/temp_dir.h"

namespace kestrune::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int channel = 5;  // print unit 4

// A failure unwinds, so that the print service and the directories are ended and removed.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void fail(const std::string& what) { throw Failure(what); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

class Bench {
 public:
  Bench(int lines, int runs) : lines_(lines), runs_(runs) {
    if (!cups_.ready()) fail("no print service: " + cups_.why());
    // The engine's terminal data in a home of the measure's own; the console writes nowhere.
    if (install_terminal_data(home_.path(), KESTRUNE_SOURCE_DIR "/data").has_value())
      fail("cannot install the terminal data");
    ::setenv("ZEHOME", home_.path().c_str(), 1);
    reset_zehome();
    print_channels_reset();
    console_attach(-1, ::open("/dev/null", O_WRONLY));
    term_mode_set();
    term_init_type("console");
    terminal_channel_init();
    for (int i = 1; i <= lines_; ++i) {
      char line[96];
      std::snprintf(line, sizeof line, "%05d  The report's line of figures: %9d %9d %9d   end", i, i * 7,
                    i * 13, i * 31);
      report_.emplace_back(line);
    }
  }

  // Our unit: mode 1 on `queue`, no banner and no paging, a form feed at the end.
  double ours(const std::string& queue, int font_size) {
    ChannelEntry& e = Pctrl[channel];
    e.unit = std::make_unique<PrintUnit>();
    Pmake(*e.unit, channel, true);
    PrintUnit& u = *e.unit;
    u.mode = OutputMode::spooler;
    u.printer = queue;
    u.flags |= pu::in_use | pu::spooled | pu::no_map | pu::no_banner | pu::final_eject;
    u.flags &= ~(pu::paging | pu::paging_requested | pu::open);
    if (font_size) u.font_size = font_size;
    e.stream = std::make_unique<OutputStream>();
    const Clock::time_point start = Clock::now();
    Popen(channel);
    const int id = u.job;
    for (const std::string& line : report_) {
      Pprint(channel, line);
      Pcrlf(channel);
    }
    if (Pclose(channel) != 0) fail("our job did not end");
    wait(id);
    return ms_since(start);
  }

  // lp of `file` to `queue` with `options`.
  double theirs(const std::string& queue, const std::string& file, const std::vector<std::string>& options) {
    std::string command = "lp -h '" + cups_.socket() + "' -d " + queue;
    for (const std::string& o : options) command += " -o " + o;
    command += " '" + file + "'";
    const Clock::time_point start = Clock::now();
    std::FILE* p = ::popen(command.c_str(), "r");
    char answer[256] = {};
    const std::size_t n = std::fread(answer, 1, sizeof answer - 1, p);
    if (::pclose(p) != 0) fail("lp failed: " + std::string(answer, n));
    // "request id is QUEUE-N (1 file(s))"
    const std::string said(answer, n);
    const std::size_t dash = said.find(queue + "-");
    if (dash == std::string::npos) fail("lp said " + said);
    wait(std::atoi(said.c_str() + dash + queue.size() + 1));
    return ms_since(start);
  }

  void run_all(const std::string& out) {
    std::vector<std::string> rows;
    // Raw: the peer sends the bytes our job left in the output file.
    std::vector<double> mine, peer;
    std::string bytes;
    for (int i = 0; i < runs_; ++i) {
      mine.push_back(ours(testing::CupsServer::raw_queue, 0));
      if (i == 0) {
        bytes = read_file(cups_.output_of(testing::CupsServer::raw_queue));
        std::ofstream(work_ / "raw.prn", std::ios::binary) << bytes;
      }
      peer.push_back(theirs(testing::CupsServer::raw_queue, work_ / "raw.prn", {"raw"}));
      if (read_file(cups_.output_of(testing::CupsServer::raw_queue)) != bytes) fail("the raw outputs differ");
    }
    if (bytes.find(report_.back()) == std::string::npos) fail("the raw output lacks the report's last line");
    rows.push_back(
        row("print raw queue " + std::to_string(lines_) + " lines", median(mine), "lp -o raw", median(peer)));
    // Text: a font of 10 points is 12 characters an inch and 6 lines an inch.
    {
      std::ofstream text(work_ / "report.txt", std::ios::binary);
      for (const std::string& line : report_) text << line << '\n';
    }
    mine.clear(), peer.clear();
    int our_pages = 0, their_pages = 0;
    for (int i = 0; i < runs_; ++i) {
      mine.push_back(ours(testing::CupsServer::pdf_queue, 10));
      if (i == 0) our_pages = cups_.pdf_pages(cups_.output_of(testing::CupsServer::pdf_queue));
      peer.push_back(theirs(testing::CupsServer::pdf_queue, work_ / "report.txt",
                            {"cpi=12", "lpi=6", "job-sheets=none", "page-left=0", "page-right=0",
                             "page-top=0", "page-bottom=0"}));
      if (i == 0) their_pages = cups_.pdf_pages(cups_.output_of(testing::CupsServer::pdf_queue));
    }
    if (our_pages <= 0 || our_pages != their_pages)
      fail("the PDFs differ: " + std::to_string(our_pages) + " and " + std::to_string(their_pages) +
           " pages");
    rows.push_back(row("print text job to PDF " + std::to_string(lines_) + " lines", median(mine),
                       "lp cpi=12 lpi=6", median(peer)));
    std::ofstream tsv(out);
    for (const std::string& r : rows) tsv << r;
  }

 private:
  // Until the job has ended, looked at every 5 ms; it must have completed.
  void wait(int id) {
    const Clock::time_point start = Clock::now();
    for (;;) {
      const int state = cups_.job_state(id);
      if (state == 9) return;
      if (state >= 7) fail("job " + std::to_string(id) + " ended in state " + std::to_string(state));
      if (Clock::now() - start > std::chrono::minutes(5)) fail("job " + std::to_string(id) + " never ended");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  static std::string row(const std::string& name, double mine, const std::string& peer, double theirs) {
    std::printf("%-40s %9.1f ms   %-16s %9.1f ms   ratio %.2f\n", name.c_str(), mine, peer.c_str(), theirs,
                theirs / mine);
    char line[256];
    std::snprintf(line, sizeof line, "%s\t%.1f\t%s\t%.1f\t%.2f\n", name.c_str(), mine, peer.c_str(), theirs,
                  theirs / mine);
    return line;
  }

  int lines_, runs_;
  testing::CupsServer cups_;
  testing::TempDir home_, work_;
  std::vector<std::string> report_;
};

}  // namespace
}  // namespace kestrune::bench

int main(int argc, char** argv) {
  int lines = 10000, runs = 5;
  std::string out = "print_bench.tsv";
  for (int at = 1; at + 1 < argc; at += 2) {
    const std::string word = argv[at];
    if (word == "--lines")
      lines = std::atoi(argv[at + 1]);
    else if (word == "--runs")
      runs = std::atoi(argv[at + 1]);
    else if (word == "--out")
      out = argv[at + 1];
    else
      return std::fprintf(stderr, "kestrune_print_bench: unknown option %s\n", word.c_str()), 2;
  }
  try {
    kestrune::bench::Bench(lines, runs).run_all(out);
  } catch (const kestrune::bench::Failure& f) {
    std::fprintf(stderr, "kestrune_print_bench: %s\n", f.what());
    return 2;
  }
  return 0;
}
