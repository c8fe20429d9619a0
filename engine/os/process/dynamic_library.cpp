#include "os/process/dynamic_library.h"

#include <dlfcn.h>

namespace kestrune::os {

void* open_library(const std::string& path, std::string& error) {
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    error = reason ? reason : "unknown error";
  }
  return library;
}

void* library_symbol(void* library, const std::string& symbol) {
  ::dlerror();
  return ::dlsym(library, symbol.c_str());
}

void* library_symbol(void* library, const std::string& symbol, std::string& error) {
  ::dlerror();
  void* address = ::dlsym(library, symbol.c_str());
  if (address == nullptr) {
    const char* reason = ::dlerror();
    error = reason ? reason : "symbol not found";
  }
  return address;
}

}  // namespace kestrune::os
