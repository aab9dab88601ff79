// File operations on POSIX systems and on Windows.
#include "input/platform_files.hpp"

#if defined(_WIN32)
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <process.h>  // for _getpid
#include <random>
#include <sys/stat.h>
#else
#include <cerrno>
#include <csignal>     // for kill
#include <sys/stat.h>  // for fchmod, umask
#include <unistd.h>    // for access, close, getpid, isatty, mkstemp
#endif

namespace velsa {

#if defined(_WIN32)

void write_standard_streams_as_bytes() {
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

bool standard_input_is_terminal() { return ::_isatty(::_fileno(stdin)) != 0; }

bool standard_error_is_terminal() { return ::_isatty(::_fileno(stderr)) != 0; }

bool may_write(const std::string& path) { return ::_access(path.c_str(), 2) == 0; }

std::string create_unique_file(const std::string& prefix) {
  std::random_device entropy;
  std::mt19937 random(entropy());
  const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + std::to_string(::_getpid()) + "-";
    for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
    const int descriptor =
        ::_open(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (descriptor >= 0) {
      ::_close(descriptor);
      return name;
    }
  }
  return "";
}

bool process_may_run(long) { return true; }

#else

void write_standard_streams_as_bytes() {}

bool standard_input_is_terminal() { return ::isatty(STDIN_FILENO) != 0; }

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) != 0; }

bool may_write(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

std::string create_unique_file(const std::string& prefix) {
  std::string pattern = prefix + std::to_string(::getpid()) + "-XXXXXX";
  const int descriptor = ::mkstemp(pattern.data());
  if (descriptor < 0) return "";
  // mkstemp makes the file private; the output gets the mode any new file would get, and in
  // any case its owner may read and write it (the WebAssembly build's file system starts
  // with a umask that would leave it unwritable).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(descriptor, (0666 & ~mask) | 0600);
  ::close(descriptor);
  return pattern;
}

bool process_may_run(long process) {
#if defined(__EMSCRIPTEN__)
  (void)process;
  return true;
#else
  if (process <= 0 || process != static_cast<pid_t>(process)) return true;
  return ::kill(static_cast<pid_t>(process), 0) == 0 || errno != ESRCH;
#endif
}

#endif

}  // namespace velsa
