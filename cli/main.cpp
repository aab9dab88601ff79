// velsa: searches a refinement's reflection list for twin laws. Without arguments it runs the
// control file velsa.ins; with arguments, the command line.
#include <exception>
#include <iostream>

#include "cli/command_line.hpp"
#include "cli/interruptions.hpp"
#include "cli/output_files.hpp"
#include "input/platform_files.hpp"
#include "driver/run.hpp"
#include "text/errors.hpp"
#include "text/messages.hpp"

int main(int argc, char** argv) {
  velsa::write_standard_streams_as_bytes();
  velsa::remove_temporary_files_on_interruption();
  velsa::Messages messages(std::cout, std::cerr, velsa::standard_error_is_terminal());
  try {
    if (argc > 1) {
      velsa::run_command_line(argc, argv, messages);
    } else {
      velsa::RunState state;
      velsa::VELSA(state, messages, [](const std::string& path) {
        velsa::check_regular_output(path, path, velsa::kExitError);
        return std::make_unique<velsa::ListingFile>(path, velsa::kExitError);
      });
    }
  } catch (const velsa::RunStop& stop) {
    messages.stop(stop);
    return stop.status();
  } catch (const std::exception& error) {
    messages.stop(velsa::RunStop(std::string("internal error: ") + error.what()));
    return velsa::kExitError;
  }
  return 0;
}
