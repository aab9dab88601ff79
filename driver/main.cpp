// velsa: searches a refinement's reflection list for twin laws.
#include <exception>
#include <iostream>

#include "driver/errors.hpp"
#include "driver/run.hpp"

int main() {
  velsa::RunState state;
  try {
    velsa::VELSA(state);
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
