// install: the launcher of the installation medium. It greets the user with a window that offers
// the readme files, the product's setup and Exit; see launcher_logic.h for its rules.

#include "launcher_window.h"

int main() { return kestrune::launcher::launcher_main(); }
