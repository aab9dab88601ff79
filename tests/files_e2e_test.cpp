// The command line's files, end to end: outputs that would destroy an input or existing data
// are refused before anything is touched; the reflection file is read by what it holds (plain,
// gzip, a CIF with the list in a text field), and a file that cannot be read says why.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "test_support.hpp"

namespace velsa::test {
namespace {

namespace fs = std::filesystem;

fs::path example() { return fs::path(VELSA_EXAMPLES) / "twin.fcf"; }

// The listing without its fourth line, which shows the file's name.
std::string listing_without_name(const std::string& listing) {
  std::vector<std::string> lines = split_lines(listing);
  if (lines.size() > 3) lines.erase(lines.begin() + 3);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::vector<std::string> files_in(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each of these is refused with status 2 before anything is read or written: the files in the
// directory stay exactly as they were.
TEST(OutputFiles, RefusedBeforeAnythingIsTouched) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {"the listing is the reflection file", {"--listing", "x.fcf", "x.fcf"}, "is the reflection"},
      {"the JSON is the reflection file", {"--json", "x.fcf", "x.fcf"}, "is the reflection"},
      {"the HKLF 5 file is the reflection file",
       {"--hklf5", "x.fcf", "x.fcf"},
       "is the reflection"},
      {"through another path", {"--json", "./sub/../x.fcf", "x.fcf"}, "is the reflection"},
      {"through a link", {"--listing", "link.fcf", "x.fcf"}, "is the reflection"},
      {"two outputs are one file", {"--json", "out", "--hklf5", "./out", "x.fcf"}, "same file"},
      {"the listing and the JSON are one file", {"--json", "velsa.lst", "x.fcf"}, "same file"},
      {"an existing HKLF 5 file", {"--hklf5", "data.hkl", "x.fcf"}, "--force"},
      {"an existing file that VELSA did not write", {"--listing", "notes.txt", "x.fcf"}, "--force"},
      {"a directory that does not exist",
       {"--json", "no/such/out.json", "x.fcf"},
       "does not exist"},
      {"an output that is a directory", {"--hklf5", "sub", "x.fcf"}, "is a directory"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.copy_in(example(), "x.fcf");
    dir.write("data.hkl", "   1   0   0  100.00    1.00\n");
    dir.write("notes.txt", "my notes\n");
    fs::create_directory(dir / "sub");
    fs::create_symlink("x.fcf", dir / "link.fcf");
    const std::vector<std::string> before = files_in(dir);
    const RunResult result = dir.run(c.args);
    EXPECT_EQ(result.status, 2) << c.what << ": " << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
    EXPECT_TRUE(result.out.empty()) << c.what;
    EXPECT_EQ(files_in(dir), before) << c.what;
    EXPECT_EQ(dir.read("x.fcf"), read_file(example())) << c.what;
    EXPECT_EQ(dir.read("data.hkl"), "   1   0   0  100.00    1.00\n") << c.what;
    EXPECT_EQ(dir.read("notes.txt"), "my notes\n") << c.what;
  }
}

TEST(OutputFiles, ForceReplacesAndOwnOutputsAreReplacedWithoutIt) {
  TempDir dir;
  dir.copy_in(example(), "x.fcf");
  dir.write("data.hkl", "old\n");
  const RunResult forced = dir.run({"--hklf5", "data.hkl", "--force", "x.fcf"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(dir.read("data.hkl"), "old\n");
  // A second run replaces the listing and the JSON it wrote itself.
  EXPECT_EQ(dir.run({"--json", "out.json", "x.fcf"}).status, 0);
  const RunResult again = dir.run({"--json", "out.json", "x.fcf"});
  EXPECT_EQ(again.status, 0) << again.err;
  // The outputs have the mode of any new file and no temporary file is left.
  struct stat info {};
  ASSERT_EQ(::stat((dir / "out.json").c_str(), &info), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
  EXPECT_EQ(files_in(dir),
            (std::vector<std::string>{"data.hkl", "out.json", "velsa.lst", "x.fcf"}));
}

// Intensities on a small scale: the whole file is scaled up by one power of ten, and no sigma
// is written as 0.00.
TEST(OutputFiles, Hklf5SigmasNeverPrintAsZero) {
  TempDir dir;
  dir.copy_in(test_data("real/sr_p1_simulated.fcf"), "sr.fcf");
  // Its laws are model symmetry: the file is written because --law asks for one, with a warning.
  const RunResult result = dir.run({"--hklf5", "sr.hkl", "--law", "1", "sr.fcf"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("velsa: warning: --law 1 is judged \"model symmetry\""),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.out.find("Fo2 and sigma are multiplied by 10 "), std::string::npos)
      << result.out;
  long lines = 0;
  for (const std::string& line : split_lines(dir.read("sr.hkl"))) {
    ASSERT_EQ(line.size(), 32u) << line;
    if (line.substr(0, 12) == "   0   0   0") break;
    ++lines;
    EXPECT_NE(line.substr(20, 8), "    0.00") << line;
  }
  EXPECT_GT(lines, 33000);
}

TEST(OutputFiles, ALawOutOfRangeIsRefusedBeforeAnyOutputButTheListing) {
  TempDir dir;
  dir.copy_in(example(), "x.fcf");
  const RunResult result =
      dir.run({"--json", "out.json", "--hklf5", "out.hkl", "--law", "3", "x.fcf"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("--law 3"), std::string::npos) << result.err;
  EXPECT_NE(result.out.find("Distinct laws"), std::string::npos) << result.out;
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{"velsa.lst", "x.fcf"}));
}

// The same rows give the same listing whether they come plain, compressed or inside a CIF; only
// the name in the header may differ.
TEST(InputFiles, GzipAndCifGiveTheListingOfThePlainFile) {
  TempDir dir;
  const std::string cif = read_file(test_data("real/urea_cifvis_embedded_fcf.cif"));
  // The list as a plain file: the text field between its ';' lines.
  const std::size_t item = cif.find("_iucr_refine_fcf_details\n;");
  ASSERT_NE(item, std::string::npos);
  const std::size_t start = cif.find('\n', item + 26) + 1;
  const std::size_t end = cif.find("\n;", start);
  dir.write("urea.fcf", cif.substr(start, end + 1 - start));
  dir.write("urea.cif", cif);
  dir.write("urea.fcf.gz", gzip_of(cif.substr(start, end + 1 - start)));
  dir.write("renamed.fcf", gzip_of(read_file(example())));
  dir.copy_in(example(), "twin.fcf");

  auto listing_of = [&](const std::string& file) {
    const RunResult result = dir.run({"--listing", file + ".lst", file});
    EXPECT_EQ(result.status, 0) << file << ": " << result.err;
    return dir.read(file + ".lst");
  };
  const std::string plain = listing_of("urea.fcf");
  EXPECT_EQ(listing_of("urea.fcf.gz"), plain);  // the header shows "urea" for both
  EXPECT_EQ(listing_without_name(listing_of("urea.cif")), listing_without_name(plain));
  EXPECT_EQ(listing_without_name(listing_of("renamed.fcf")),
            listing_without_name(listing_of("twin.fcf")));

  const RunResult summary = dir.run({"--listing", "s.lst", "urea.cif"});
  EXPECT_NE(summary.out.find("urea.cif (the list in data block I, _iucr_refine_fcf_details)"),
            std::string::npos)
      << summary.out;
  EXPECT_NE(summary.out.find("8 symmetry operators"), std::string::npos) << summary.out;
}

TEST(InputFiles, PathAsGivenAndDotFcfOnlyForAMissingNameWithoutExtension) {
  TempDir dir;
  dir.copy_in(example(), "DOM1.FCF");
  dir.copy_in(example(), "twin.fcf");
  EXPECT_EQ(dir.run({"DOM1.FCF"}).status, 0);
  EXPECT_EQ(dir.run({"twin"}).status, 0);  // no file "twin": twin.fcf
  const RunResult missing = dir.run({"twin.hkl"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("twin.hkl: no such file"), std::string::npos) << missing.err;
}

TEST(InputFiles, UnreadableFilesSayWhyOnTheStandardError) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  dir.write("measured.cif", "data_x\n_shelx_hkl_file\n;\n   1   0   0 1351.59 4.55608\n;\n");
  dir.write("broken.fcf.gz", std::string("\x1f\x8b\x08\x00garbage", 12));
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"nosuch.fcf", "velsa: nosuch.fcf: no such file"},
      {"folder", "velsa: folder: a directory, not a reflection file"},
      // Measured data, but no cell to analyse them in.
      {"measured.cif", "velsa: measured.cif (data block x): no unit cell"},
      {"broken.fcf.gz", "velsa: broken.fcf.gz: the compressed file is damaged"},
  };
  for (const Case& c : cases) {
    const RunResult result = dir.run({c.file});
    EXPECT_EQ(result.status, 1) << c.file;
    EXPECT_TRUE(result.out.empty()) << c.file << ": " << result.out;
    EXPECT_EQ(split_lines(result.err).size(), 1u) << result.err;
    EXPECT_TRUE(result.err.starts_with(c.message)) << result.err;
    EXPECT_FALSE(dir.exists("velsa.lst")) << c.file;
  }
}

// A file the user may not read. Permissions do not hold for root, as whom CI runs: root runs
// the program as the user nobody (setpriv), or the test is skipped and shows so. Nobody runs a
// copy of the program in the test's own directory, by a relative path: the build may lie
// below a folder that only its owner may enter (a clone in a home of mode 700).
TEST(InputFiles, AFileThatMayNotBeReadSaysSo) {
  std::string run_as;
  if (::geteuid() == 0) {
    if (std::system("setpriv --version > /dev/null 2>&1") != 0) {
      GTEST_SKIP() << "run as root, and no setpriv to run the program as another user";
    }
    run_as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);  // nobody writes the listing here
  dir.copy_in(example(), "locked.fcf");
  fs::permissions(dir / "locked.fcf", fs::perms::none);
  // The program is the command's last word: a cross build's runs it through an emulator.
  const std::string command = VELSA_BINARY;
  const std::size_t last = command.find_last_of(' ');
  const std::string emulator = last == std::string::npos ? "" : command.substr(0, last + 1);
  dir.copy_in(last == std::string::npos ? command : command.substr(last + 1), "velsa");
  fs::permissions(dir / "velsa", fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  const RunResult locked = dir.run_shell(run_as + emulator + "./velsa locked.fcf");
  EXPECT_EQ(locked.status, 1);
  EXPECT_NE(locked.err.find("locked.fcf: permission denied"), std::string::npos) << locked.err;
}

TEST(InputFiles, ControlFileNamesThatEndInFcfAndAMissingControlFileExplainThemselves) {
  TempDir dir;
  dir.copy_in(example(), "twin.fcf");
  dir.write("velsa.ins", "twin.fcf\nY\n");
  const RunResult doubled = dir.run();
  EXPECT_EQ(doubled.status, 1);
  EXPECT_TRUE(doubled.out.starts_with("Error opening FCF file : twin.fcf.fcf")) << doubled.out;
  EXPECT_NE(doubled.err.find("twin.fcf is given as twin"), std::string::npos) << doubled.err;
  const RunResult none = dir.run();
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("velsa FILE"), std::string::npos) << none.err;
}

}  // namespace
}  // namespace velsa::test
