// Runs sentences that fail, each in its own way, and prints what Session::run answers for each:
// a failed sentence answers the number of the message it ended with, or -1 when a program it
// started failed without one; a sentence that ran answers 0.
//
//   failures [ACCOUNT]

#include <kestrune/kestrune.h>

#include <cstdio>
#include <string>

namespace ke = kestrune::embed;

int main(int argc, char** argv) {
  try {
    ke::Session session(argc > 1 ? argv[1] : "DEMO");
    for (const char* sentence : {"CREATE.FILE BIRDS", "LSIT", "LIST NOPE", "SELECT NOPE FROM BIRDS;",
                                 "CREATE.FILE BIRDS", "COUNT BIRDS"}) {
      const int code = session.run(sentence);
      std::fflush(stdout);
      std::fprintf(stderr, "%s: %d\n", sentence, code);
    }
  } catch (const ke::Error& error) {
    std::fprintf(stderr, "failures: %s (%d)\n", error.what(), error.code());
    return 1;
  }
  return 0;
}
