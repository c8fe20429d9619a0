// The cryptographic functions beside the openssl program, on one file of --megabytes (100 by
// default): encrypt with aes-256-cbc, key action 4 (the MD5 key derivation of "openssl enc -md md5
// -k"), file to file, and its decryption; the SHA-256 digest; Base64 encoding. Each side runs RUNS
// times and the medians count; the openssl side is a whole process for each run. Each pair of
// results is compared, so a fast wrong answer cannot count. Writes a line a measure to --out:
// name, our seconds, "openssl", its seconds and the ratio (its time over ours: above 1 we are
// faster).
//
//   kestrune_security_bench [--megabytes M] [--runs R] [--out FILE]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "security/crypto/crypto.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

double timed(const std::function<bool()>& work, bool& ok) {
  const auto start = clock_type::now();
  ok = work() && ok;
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Runs a program with its output into `out` (when not empty); true when it ends with 0.
bool run(std::vector<std::string> argv, const std::string& out = "") {
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out.empty())
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // its key derivation warning
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return started == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

bool same_file(const std::string& a, const std::string& b) { return bytes_of(a) == bytes_of(b); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Row {
  std::string name;
  double ours, peer;
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = 100;
  int runs = 5;
  std::string out_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--megabytes") megabytes = std::stoul(argv[i + 1]);
    if (option == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--out") out_path = argv[i + 1];
  }
  const fs::path work = fs::temp_directory_path() / ("kestrune-security-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const std::string plain = (work / "plain").string(), ours = (work / "ours").string(),
                    theirs = (work / "theirs").string(), back = (work / "back").string();
  {
    std::mt19937_64 random(42);
    std::ofstream file(plain, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::size_t written = 0; written < megabytes << 20; written += block.size() * 8) {
      for (std::uint64_t& word : block) word = random();
      file.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }

  bool ok = true;
  std::vector<Row> rows;
  const auto measure = [&](const std::string& name, const std::function<bool()>& our_side,
                           const std::function<bool()>& their_side, const std::function<bool()>& agree) {
    std::vector<double> us, them;
    for (int r = 0; r < runs; ++r) {
      us.push_back(timed(our_side, ok));
      them.push_back(timed(their_side, ok));
      if (!agree()) {
        std::fprintf(stderr, "%s: the two results differ\n", name.c_str());
        ok = false;
      }
    }
    rows.push_back({name, median(us), median(them)});
  };

  std::string result;
  measure(
      "encrypt aes-256-cbc file",
      [&] {
        result = ours;
        return kestrune::encryptData("aes-256-cbc", 1, plain, 2, "secret", 1, 4, "", "", result, 2) == 0;
      },
      [&] {
        return run(
            {"openssl", "enc", "-aes-256-cbc", "-md", "md5", "-k", "secret", "-in", plain, "-out", theirs});
      },
      // Each side decrypts the other's: the salts differ from run to run.
      [&] {
        return run({"openssl", "enc", "-d", "-aes-256-cbc", "-md", "md5", "-k", "secret", "-in", ours, "-out",
                    back}) &&
               same_file(back, plain);
      });
  measure(
      "decrypt aes-256-cbc file",
      [&] {
        result = back;
        return kestrune::encryptData("aes-256-cbc", 3, theirs, 2, "secret", 1, 4, "", "", result, 2) == 0;
      },
      [&] {
        return run({"openssl", "enc", "-d", "-aes-256-cbc", "-md", "md5", "-k", "secret", "-in", theirs,
                    "-out", (work / "their_back").string()});
      },
      [&] { return same_file(back, plain) && same_file((work / "their_back").string(), plain); });
  std::string digest;
  measure(
      "digest sha256 file",
      [&] { return kestrune::digestOrSign("sha256", 0, plain, 2, "", 0, 0, "", "", digest) == 0; },
      [&] {
        return run({"openssl", "dgst", "-sha256", "-binary", plain}, theirs);
      },
      [&] { return digest == bytes_of(theirs); });
  measure(
      "encode base64 file",
      [&] {
        result = ours;
        return kestrune::encodeData("base64", 1, plain, 2, result, 2) == 0;
      },
      [&] {
        return run({"openssl", "base64", "-in", plain, "-out", theirs});
      },
      [&] { return same_file(ours, theirs); });

  std::ofstream file;
  if (!out_path.empty()) file.open(out_path);
  for (const Row& row : rows) {
    const double ratio = row.ours > 0 ? row.peer / row.ours : 0;
    std::printf("%-32s %10.4f s   openssl %10.4f s   %6.2f\n", row.name.c_str(), row.ours, row.peer, ratio);
    if (file) file << row.name << '\t' << row.ours << "\topenssl\t" << row.peer << '\t' << ratio << '\n';
  }
  fs::remove_all(work);
  return ok ? 0 : 1;
}
