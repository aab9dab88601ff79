// velsa: searches a refinement's reflection list for twin laws. Without arguments it runs the
// control file velsa.ins; with arguments, the command line.
#include <exception>
#include <iostream>

#include "analysis/command_line.hpp"
#include "driver/errors.hpp"
#include "driver/run.hpp"

int main(int argc, char** argv) {
  try {
    if (argc > 1) {
      velsa::run_command_line(argc, argv);
    } else {
      velsa::RunState state;
      velsa::VELSA(state);
    }
  } catch (const velsa::RunStop& stop) {
    std::cout.flush();
    (stop.console() == velsa::RunStop::Console::Output ? std::cout : std::cerr)
        << stop.what() << '\n';
    return stop.status();
  } catch (const std::exception& error) {
    std::cerr << "velsa: internal error: " << error.what() << '\n';
    return velsa::kExitError;
  }
  return 0;
}
