// A small program that embeds Kestrune: it attaches to an account, makes a file, stores a
// record with two multivalued fields, reads it back, and lists the file with a sentence.
//
//   pets [ACCOUNT]      (ACCOUNT defaults to DEMO of the installation that ZEHOME names)

#include <kestrune/kestrune.h>

#include <cstdio>
#include <string>

namespace ke = kestrune::embed;

int main(int argc, char** argv) {
  try {
    ke::Session session(argc > 1 ? argv[1] : "DEMO");
    if (const int code = session.run("CREATE.FILE PETS"); code != 0)
      std::printf("CREATE.FILE ended with %d\n", code);

    ke::File pets = session.open("PETS");
    const std::string record =
        std::string("Rex") + ke::field_mark + "dog" + ke::field_mark + "walk" + ke::value_mark + "fetch";
    pets.write("1", record);

    const std::optional<std::string> back = pets.read("1");
    std::printf("read back %s\n", back && *back == record ? "the same record" : "something else");
    std::printf("record 2 is %s\n", pets.read("2") ? "there" : "absent");

    session.run("COUNT PETS");
    pets.remove("1");
    session.run("COUNT PETS");
  } catch (const ke::Error& error) {
    std::fprintf(stderr, "pets: %s (%d)\n", error.what(), error.code());
    return 1;
  }
  return 0;
}
