#pragma once
// Libraries loaded while the process runs.

#include <string>

namespace kestrune::os {

/// Opens the shared library at `path`, its symbols kept to itself; null when it cannot be
/// loaded, with the loader's reason in `error`.
void* open_library(const std::string& path, std::string& error);
/// The address of `symbol` in a library that `open_library` gave; null when it has none.
void* library_symbol(void* library, const std::string& symbol);
/// The same, with the loader's reason in `error` when the library has no such symbol.
void* library_symbol(void* library, const std::string& symbol, std::string& error);

}  // namespace kestrune::os
