// Running the built velsa binary as a user would: in a fresh temporary directory, with its
// standard output, standard error and exit status captured.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velsa::test {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Copies a file of the test data (tests/data) or any path into the directory.
  void copy_in(const std::filesystem::path& from, const std::string& name) const;

  // Runs velsa with `args` (each quoted for the shell) in this directory.
  RunResult run(const std::vector<std::string>& args = {}) const;
  // Runs a shell script in this directory, with $VELSA the program: pipes, named pipes,
  // signals. Its standard output and error are captured; its standard input is empty.
  RunResult run_shell(const std::string& script) const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
std::vector<std::string> split_lines(const std::string& text);
std::filesystem::path test_data(const std::string& name);
// `text` with the first `from` replaced by `to`; a `from` the text does not hold fails the test
// that asked, and leaves the text as it was.
std::string replaced(std::string text, const std::string& from, const std::string& to);

// The real reflection files of tests/data/real that the search reads (the CIFs and the file
// without a list code aside), by name without .fcf.
inline constexpr const char* kRealFcfFiles[] = {
    "dom1_mc",
    "nacl",
    "cod_bk5076_extract",
    "cu3182_p212121_truncated",
    "mgco3_ii_jana",
    "mgco3_test_jana",
    "fepse3_r3_10gpa",
    "fepse3_rm3_10gpa",
    "fepse3_p1_pseudohex_10gpa",
    "caf2",
    "p1bar_106c",
    "sucrose_olex2refine",
    "sr_p1_simulated",
};

}  // namespace velsa::test
