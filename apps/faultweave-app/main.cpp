#include <cstdio>
#include <cstdlib>

#include "engine/gui_app/launcher.h"

int main(int argc, char** argv) {
  int code = engine::gui_app::main(argc, argv);
  // The service thread and any request still running end with the process, without clean-up.
  std::fflush(nullptr);
  std::_Exit(code);
}
