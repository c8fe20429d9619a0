#include "support/cups_server.h"

#include <cups/cups.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace kestrune::testing {

namespace {

// The text filter's font, named so that its glyphs can be read back (below).
constexpr const char* text_font = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// A queue of this model passes every document to its device as it came.
constexpr const char* pass_through_ppd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "RAWPASS.PPD"
*Manufacturer: "Test"
*Product: "(Raw pass-through)"
*ModelName: "Raw pass-through"
*ShortNickName: "Raw pass-through"
*NickName: "Raw pass-through"
*PSVersion: "(3010.000) 0"
*ColorDevice: False
*cupsFilter: "application/vnd.cups-raw 0 gziptoany"
*OpenUI *PageSize/Media Size: PickOne
*DefaultPageSize: A4
*PageSize A4/A4: ""
*PageSize Letter/Letter: ""
*CloseUI: *PageSize
*DefaultImageableArea: A4
*ImageableArea A4: "0 0 595 842"
*ImageableArea Letter: "0 0 612 792"
*DefaultPaperDimension: A4
*PaperDimension A4: "595 842"
*PaperDimension Letter: "612 792"
)PPD";

// The filters run as another user: what they read is readable whatever the umask.
void write_text(const std::string& path, const std::string& text) {
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  ::chmod(path.c_str(), 0644);
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string output_of_command(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

std::uint16_t be16(const std::string& d, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(d[at]) << 8) |
                                    static_cast<unsigned char>(d[at + 1]));
}
std::uint32_t be32(const std::string& d, std::size_t at) {
  return (static_cast<std::uint32_t>(be16(d, at)) << 16) | be16(d, at + 2);
}

// The text filter writes glyph numbers with no table back to characters, so the extracted text
// holds glyph numbers: the font's own character map (format 4 of the Windows Unicode table)
// turns them back.
std::map<std::uint32_t, std::uint32_t> glyph_characters() {
  std::map<std::uint32_t, std::uint32_t> glyphs;
  const std::string font = read_all(text_font);
  if (font.size() < 12) return glyphs;
  std::size_t cmap = 0;
  for (std::size_t i = 0, n = be16(font, 4); i < n; ++i)
    if (font.compare(12 + 16 * i, 4, "cmap") == 0) cmap = be32(font, 12 + 16 * i + 8);
  if (cmap == 0) return glyphs;
  std::size_t table = 0;
  for (std::size_t i = 0, n = be16(font, cmap + 2); i < n; ++i) {
    const std::size_t rec = cmap + 4 + 8 * i;
    if (be16(font, rec) == 3 && be16(font, rec + 2) == 1) table = cmap + be32(font, rec + 4);
  }
  if (table == 0 || be16(font, table) != 4) return glyphs;
  const std::size_t segments = be16(font, table + 6) / 2;
  const std::size_t ends = table + 14, starts = ends + 2 * segments + 2, deltas = starts + 2 * segments,
                    ranges = deltas + 2 * segments;
  for (std::size_t s = 0; s < segments; ++s) {
    const std::uint32_t end = be16(font, ends + 2 * s), start = be16(font, starts + 2 * s);
    const std::uint16_t delta = be16(font, deltas + 2 * s), range = be16(font, ranges + 2 * s);
    for (std::uint32_t c = start; c <= end && c < 0x300; ++c) {
      std::uint32_t glyph = 0;
      if (range == 0) {
        glyph = (c + delta) & 0xFFFF;
      } else {
        const std::size_t at = ranges + 2 * s + range + 2 * (c - start);
        glyph = be16(font, at);
        if (glyph != 0) glyph = (glyph + delta) & 0xFFFF;
      }
      if (glyph != 0 && !glyphs.count(glyph)) glyphs[glyph] = c;
    }
  }
  return glyphs;
}

void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

ipp_t* job_request(int id, ipp_op_t op) {
  ipp_t* request = ippNewRequest(op);
  char uri[HTTP_MAX_URI];
  std::snprintf(uri, sizeof uri, "ipp://localhost/jobs/%d", id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
  return request;
}

}  // namespace

CupsServer::CupsServer(const std::string& extra_config) {
  if (const char* s = std::getenv("CUPS_SERVER")) {
    had_server_ = true;
    saved_server_ = s;
  }
  ready_ = start(extra_config) && add_queues();
  if (ready_) {
    ::setenv("CUPS_SERVER", socket_.c_str(), 1);
    cupsSetServer(nullptr);  // libcups reads the variable again
  }
}

CupsServer::~CupsServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (had_server_)
    ::setenv("CUPS_SERVER", saved_server_.c_str(), 1);
  else
    ::unsetenv("CUPS_SERVER");
  cupsSetServer(nullptr);
}

bool CupsServer::start(const std::string& extra_config) {
  if (!std::filesystem::exists("/usr/sbin/cupsd")) {
    why_ = "cupsd is not installed";
    return false;
  }
  const std::string root = dir_.path();
  for (const char* sub : {"cache", "spool", "state", "log", "out", "data", "data/charsets"}) {
    std::filesystem::create_directories(root + "/" + sub);
    ::chmod((root + "/" + sub).c_str(), 0755);
  }
  ::chmod(root.c_str(), 0755);
  ::chmod((root + "/out").c_str(), 0777);
  // The scheduler's data, but for a text font whose glyphs the tests can read back.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/cups"))
    if (entry.path().filename() != "charsets")
      std::filesystem::create_symlink(entry.path(), root + "/data/" + entry.path().filename().string());
  write_text(root + "/data/charsets/pdf.utf-8",
             std::string("charset utf8\n0000 04FF ltor single ") + text_font + "\n");
  socket_ = root + "/cups.sock";
  std::string files = "ServerRoot " + root + "\nCacheDir " + root + "/cache\nStateDir " + root +
                      "/state\nRequestRoot " + root + "/spool\nTempDir " + root + "/spool\nDataDir " + root +
                      "/data\nServerBin /usr/lib/cups\nAccessLog " + root + "/log/access_log\nErrorLog " +
                      root + "/log/error_log\nPageLog " + root + "/log/page_log\nFileDevice Yes\n";
  if (::getuid() != 0) {
    const passwd* user = ::getpwuid(::getuid());
    const group* grp = ::getgrgid(::getgid());
    if (user) files += std::string("User ") + user->pw_name + "\n";
    if (grp) files += std::string("Group ") + grp->gr_name + "\n";
  }
  write_text(root + "/cups-files.conf", files);
  write_text(root + "/cupsd.conf",
             "Listen " + socket_ + "\nLogLevel info\nWebInterface No\nBrowsing No\nDefaultAuthType None\n" +
                 extra_config +
                 "\n<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                 "<Policy default>\n<Limit All>\nOrder deny,allow\nAllow all\n</Limit>\n"
                 "</Policy>\n");
  const std::string conf = root + "/cupsd.conf", files_conf = root + "/cups-files.conf";
  char* argv[] = {const_cast<char*>("/usr/sbin/cupsd"),
                  const_cast<char*>("-f"),
                  const_cast<char*>("-c"),
                  const_cast<char*>(conf.c_str()),
                  const_cast<char*>("-s"),
                  const_cast<char*>(files_conf.c_str()),
                  nullptr};
  pid_t pid = 0;
  // The scheduler's spool files are read by filters that run as another user.
  const mode_t umask_was = ::umask(022);
  const int spawned = posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ);
  ::umask(umask_was);
  if (spawned != 0) {
    why_ = "cupsd could not be started";
    return false;
  }
  pid_ = pid;
  for (int i = 0; i < 100; ++i) {
    if (http_t* http =
            httpConnect2(socket_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr)) {
      httpClose(http);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  why_ = "cupsd did not listen: " + read_all(root + "/log/error_log");
  return false;
}

bool CupsServer::add_queues() {
  const std::string root = dir_.path();
  write_text(root + "/raw.ppd", pass_through_ppd);
  const int raw = run({"lpadmin", "-h", socket_, "-p", raw_queue, "-E", "-v", "file:" + output_of(raw_queue),
                       "-P", root + "/raw.ppd"});
  const int pdf = run({"lpadmin", "-h", socket_, "-p", pdf_queue, "-E", "-v", "file:" + output_of(pdf_queue),
                       "-P", "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd"});
  if (raw == 0 && pdf == 0) return true;
  why_ = "lpadmin could not add the queues";
  return false;
}

std::string CupsServer::output_of(const std::string& queue) const {
  return dir_.path() + "/out/" + queue + ".out";
}

std::optional<std::string> CupsServer::job_attribute(int id, const std::string& name) const {
  http_t* http =
      httpConnect2(socket_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (!http) return std::nullopt;
  ipp_t* request = job_request(id, IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
  ipp_t* response = cupsDoRequest(http, request, "/");
  std::optional<std::string> value;
  if (ipp_attribute_t* attr = response ? ippFindAttribute(response, name.c_str(), IPP_TAG_ZERO) : nullptr) {
    char text[1024];
    ippAttributeString(attr, text, sizeof text);
    value = text;
  }
  ippDelete(response);
  httpClose(http);
  return value;
}

int CupsServer::job_state(int id) const {
  const std::optional<std::string> state = job_attribute(id, "job-state");
  if (!state) return 0;
  static const std::map<std::string, int> states = {{"pending", 3},  {"pending-held", 4}, {"processing", 5},
                                                    {"stopped", 6},  {"canceled", 7},     {"aborted", 8},
                                                    {"completed", 9}};
  const auto found = states.find(*state);
  return found == states.end() ? std::atoi(state->c_str()) : found->second;
}

int CupsServer::wait_for_job(int id) const {
  int state = 0;
  for (int i = 0; i < 300; ++i) {
    state = job_state(id);
    if (state >= 7) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return state;
}

std::vector<int> CupsServer::active_jobs() const {
  std::vector<int> ids;
  http_t* http =
      httpConnect2(socket_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (!http) return ids;
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-id");
  ipp_t* response = cupsDoRequest(http, request, "/");
  for (ipp_attribute_t* a = response ? ippFirstAttribute(response) : nullptr; a;
       a = ippNextAttribute(response))
    if (ippGetName(a) && std::string(ippGetName(a)) == "job-id") ids.push_back(ippGetInteger(a, 0));
  ippDelete(response);
  httpClose(http);
  return ids;
}

std::string CupsServer::pdf_text(const std::string& path) const {
  static const std::map<std::uint32_t, std::uint32_t> glyphs = glyph_characters();
  const std::string raw = output_of_command("pdftotext -layout '" + path + "' -");
  std::string text;
  for (std::size_t i = 0; i < raw.size();) {
    const auto b = static_cast<unsigned char>(raw[i]);
    std::uint32_t c = b;
    std::size_t len = 1;
    if (b >= 0xF0) {
      c = b & 0x07, len = 4;
    } else if (b >= 0xE0) {
      c = b & 0x0F, len = 3;
    } else if (b >= 0xC0) {
      c = b & 0x1F, len = 2;
    }
    for (std::size_t k = 1; k < len && i + k < raw.size(); ++k) c = (c << 6) | (raw[i + k] & 0x3F);
    i += len;
    // Line ends, page ends and the blanks of the layout are pdftotext's own. (They stand where
    // the glyphs of "'", ")" and "=" would: the tests print none of those.)
    if (c == '\n' || c == '\f' || c == ' ')
      text += static_cast<char>(c);
    else if (const auto found = glyphs.find(c); found != glyphs.end())
      append_utf8(text, found->second);
    else
      append_utf8(text, c);
  }
  return text;
}

int CupsServer::pdf_pages(const std::string& path) const {
  const std::string info = output_of_command("pdfinfo '" + path + "'");
  const std::size_t at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

}  // namespace kestrune::testing
