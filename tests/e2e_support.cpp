/*
 * Gives the end-to-end tests a scratch directory in which the built binary is run through the
 * shell. A test writes or copies its input in, runs the program there and gets back the exit
 * status with both output streams, which pass through hidden files in that same directory. Every
 * path is taken relative to the directory, which lives as long as its object.
 */
#include "e2e_support.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace velsa::test {
namespace {

// Single quotes keep the shell from expanding anything; a quote inside closes the string, adds an
// escaped one and reopens it, so it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string quoted = "'";
  for (char c : s) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "velsa-test-";
    name += std::to_string(random());
    auto candidate = std::filesystem::temp_directory_path() / name;
    // False means the name is already taken, so another is drawn and no existing directory is
    // adopted.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, as a destructor must not.
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const {
  std::ofstream out(path_ / name, std::ios::binary);
  out << content;
}

std::string TempDir::read(const std::string& name) const { return read_file(path_ / name); }

bool TempDir::exists(const std::string& name) const {
  return std::filesystem::exists(path_ / name);
}

void TempDir::copy_in(const std::filesystem::path& from, const std::string& name) const {
  std::filesystem::copy_file(from, path_ / name, std::filesystem::copy_options::overwrite_existing);
}

RunResult TempDir::run(const std::vector<std::string>& args) const {
  std::string command = "cd ";
  command += shell_quote(path_.string());
  command += " && ";
  command += VELSA_BINARY;
  for (const auto& arg : args) {
    command += ' ';
    command += shell_quote(arg);
  }
  command += " > .stdout 2> .stderr < /dev/null";
  RunResult result;
  const int raw = std::system(command.c_str());
  // A normal exit gives its own code, an end by signal 128 plus the signal's number, so 137 for
  // SIGKILL.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  result.out = read(".stdout");
  result.err = read(".stderr");
  // Removed only once read, so that a test sees just the files the program left.
  std::filesystem::remove(path_ / ".stdout");
  std::filesystem::remove(path_ / ".stderr");
  return result;
}

RunResult TempDir::run_shell(const std::string& script) const {
  // The assignment takes the script's first line, so line numbers in the shell's messages are one
  // higher.
  write(".script", "VELSA=\"" + std::string(VELSA_BINARY) + "\"\n" + script + "\n");
  const std::string command =
      "cd " + shell_quote(path_.string()) + " && sh .script > .stdout 2> .stderr < /dev/null";
  RunResult result;
  const int raw = std::system(command.c_str());
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  result.out = read(".stdout");
  result.err = read(".stderr");
  for (const char* name : {".stdout", ".stderr", ".script"}) std::filesystem::remove(path_ / name);
  return result;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::filesystem::path test_data(const std::string& name) {
  return std::filesystem::path(VELSA_TEST_DATA) / name;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  // An ASSERT would need a function returning void, so the test goes on and the next line guards
  // the replacement.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace velsa::test
