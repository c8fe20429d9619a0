#include "interp/code/gci.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "os/files/directory.h"
#include "os/process/dynamic_library.h"
#include "platform/home.h"

namespace kestrune {

int gcierrno = 0;
namespace {

using InitEntry = int (*)(const char* const**);
using CallEntry = GciCallEntry;

struct GciFunction {
  std::string name;
  void* library;
  CallEntry call;
  int index;  // within its library
};

struct GciState {
  bool looked = false;
  std::size_t builtin = 0;  // the first `builtin` functions are the built-in library's
  std::vector<void*> libraries;
  std::vector<GciFunction> functions;
};

GciState& state() {
  static GciState s;
  return s;
}

void look_once() {
  if (state().looked) return;
  state().looked = true;
  const std::optional<std::string_view> home = getzehome(0);
  if (home && !home->empty()) load_gci_libraries(std::string(*home) + "/gci");
}

}  // namespace

void set_builtin_gci_library(std::span<const char* const> names, GciCallEntry call) {
  std::vector<GciFunction>& functions = state().functions;
  functions.erase(functions.begin(), functions.begin() + static_cast<std::ptrdiff_t>(state().builtin));
  std::vector<GciFunction> builtin;
  for (std::size_t i = 0; i < names.size(); ++i)
    builtin.push_back({names[i], nullptr, call, static_cast<int>(i)});
  functions.insert(functions.begin(), builtin.begin(), builtin.end());
  state().builtin = builtin.size();
}

int load_gci_libraries(const std::string& directory) {
  state().looked = true;
  std::vector<std::string> names;
  if (!os::list_directory(directory, names).ok()) return static_cast<int>(state().functions.size());
  std::sort(names.begin(), names.end());
  for (const std::string& file : names) {
    if (file.size() < 4 || file.compare(file.size() - 3, 3, ".so") != 0) continue;
    const std::string path = directory + "/" + file;
    std::string error;
    void* library = os::open_library(path, error);
    if (library == nullptr) {
      warning(msg::gci_library_unusable, path, error);
      continue;
    }
    auto init = reinterpret_cast<InitEntry>(os::library_symbol(library, "InitGCI"));
    auto call = reinterpret_cast<CallEntry>(os::library_symbol(library, "CallGCI"));
    if (init == nullptr || call == nullptr) {
      warning(msg::gci_library_unusable, path, "it has no InitGCI or CallGCI entry");
      continue;
    }
    state().libraries.push_back(library);
    const char* const* list = nullptr;
    const int count = init(&list);
    for (int i = 0; i < count && list != nullptr; ++i) {
      if (list[i] == nullptr) break;
      state().functions.push_back({list[i], library, call, i});
    }
  }
  return static_cast<int>(state().functions.size());
}

int findgci(STR name) {
  look_once();
  const std::vector<GciFunction>& functions = state().functions;
  for (std::size_t i = 0; i < functions.size(); ++i) {
    if (functions[i].name == name) return static_cast<int>(i + 1);
  }
  return 0;
}

int callgci(int number, std::span<VAR* const> arguments) {
  if (number < 1 || number > static_cast<int>(state().functions.size())) return -1;
  const GciFunction& function = state().functions[number - 1];
  return function.call(function.index, static_cast<int>(arguments.size()),
                       const_cast<VAR**>(arguments.data()));
}

void* find_library_function(STR name) {
  look_once();
  for (void* library : state().libraries) {
    if (void* address = os::library_symbol(library, std::string(name))) return address;
  }
  return nullptr;
}

}  // namespace kestrune
