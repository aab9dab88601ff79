// Damaged and hostile inputs end to end: each gives a correct listing or one clear line with
// exit status 1, never a crash, a hang, nan or inf in the listing, or a control file deleted
// after a failed read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "test_support.hpp"

namespace velsa::test {
namespace {

std::string rows(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    char row[80];
    std::snprintf(row, sizeof row, "%4d%4d%4d%14.2f%14.2f%13.2f o\n", i % 7 - 3, i % 5, i % 9 + 1,
                  100.0 + i, 130.0 + 3 * i, 2.0 + i % 4);
    text += row;
  }
  return text;
}

std::string binary_garbage() {
  std::string text;
  Lcg random(99);
  for (int i = 0; i < 5000; ++i) text += static_cast<char>(random.next() >> 24);
  return text;
}

struct Case {
  const char* what;
  std::string control;
  std::string fcf;      // written as x.fcf unless empty and `no_fcf`
  int status;           // 0: a listing; 1: a stop
  const char* message;  // part of the one line on the standard error (or output)
  bool control_kept = false;
};

TEST(BadInput, EveryDamageIsLoudOrHarmless) {
  const std::string full = fcf_header() + rows(40);
  const Case cases[] = {
      {"empty reflection file", "x\nY\n", "", 1, "no unit cell found"},
      {"binary garbage", "x\nY\n", binary_garbage(), 1, "x.fcf"},
      {"cut in the middle of the header", "x\nY\n", fcf_header().substr(0, 60), 1, "x.fcf, line 4"},
      {"cut in the middle of a row", "x\nY\n", full.substr(0, full.size() - 30), 0, ""},
      {"header lines longer than 80 and 251 columns", "x\nY\n",
       "_shelx_title '" + std::string(300, 'a') + "'\n" + std::string(90, ' ') +
           "_refln_observed_status\n" + fcf_header() + rows(40),
       0, ""},
      {"a name longer than 251 characters", std::string(300, 'x') + "\nY\n", full, 1,
       "Error opening FCF file : "},
      {"nan and inf in the cell", "x\nY\n", fcf_header(4, "nan 11 12 90 100 inf") + rows(40), 1,
       "expected a number after _cell_length_a, found \"nan\""},
      {"nan and inf in rows end the rows", "x\nY\n",
       fcf_header() + rows(35) + "   1   2   3          nan          inf         1.00 o\n" +
           rows(5),
       0, ""},
      {"a huge exponent in the cell", "x\nY\n", fcf_header(4, "1e39 11 12 90 100 90") + rows(40), 1,
       "out of range"},
      {"a huge exponent in a row ends the rows", "x\nY\n",
       fcf_header() + rows(35) + "   1   2   3  1e39  1.0  1.0 o\n" + rows(5), 0, ""},
      {"zero sigmas are skipped", "x\nY\n",
       fcf_header() + rows(35) + "   1   2   3        100.00       900.00         0.00 o\n", 0, ""},
      {"a cell of zeros", "x\nY\n", fcf_header(4, "0 0 0 0 0 0") + rows(40), 1, "degenerate cell"},
      {"control file without its line 3", "x\nN\n", full, 1, "velsa.ins", true},
      {"control file with a huge angle", "x\nN\n1e39 1 5\n", full, 1, "velsa.ins", true},
      // Any line 1 is a name: the reads succeed, and no file of that name exists.
      {"control file of binary garbage", binary_garbage(), full, 1, "Error opening FCF file"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("x.fcf", c.fcf);
    dir.write("velsa.ins", c.control);
    const RunResult result = dir.run();
    EXPECT_EQ(result.status, c.status) << c.what << "\n" << result.err << result.out;
    const std::string console = result.err + result.out;
    if (c.status == 0) {
      EXPECT_TRUE(result.out.empty()) << c.what;
    } else {
      EXPECT_EQ(split_lines(console).size(), 1u) << c.what << ": " << console;
      EXPECT_NE(console.find(c.message), std::string::npos) << c.what << ": " << console;
    }
    EXPECT_EQ(dir.exists("velsa.ins"), c.control_kept) << c.what;
    const std::string listing = dir.exists("velsa.lst") ? dir.read("velsa.lst") : "";
    EXPECT_EQ(listing.find("nan"), std::string::npos) << c.what;
    EXPECT_EQ(listing.find("inf"), std::string::npos) << c.what;
  }
}

TEST(BadInput, ReflectionFileThatIsADirectoryOrUnreadable) {
  TempDir dir;
  std::filesystem::create_directory(dir / "x.fcf");
  dir.write("velsa.ins", "x\nY\n");
  const RunResult result = dir.run();
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.starts_with("Error opening FCF file : x.fcf")) << result.out;
}

// A model's data that no reflection file holds stop at once with one line, naming the file and
// the line: NUL bytes (a device, a disk image), a line longer than any row, a gzip stream that
// inflates a thousandfold. Memory never follows such a stream.
TEST(BadInput, DataThatNoReflectionFileHoldsStopAtOnce) {
  const std::string res = read_file(test_data("model/twin4.res"));
  const std::string hkl = read_file(test_data("model/twin4.hkl"));
  std::string row_bomb;  // 24 MB of one row: 137 times what it compresses to
  while (row_bomb.size() < (std::size_t{24} << 20)) row_bomb += "   1   2   3  100.00    1.00\n";
  struct DataCase {
    const char* what;
    std::string data;  // written as t.hkl; empty: --hkl /dev/zero
    const char* said;
  };
  const std::string bomb_said =
      "t.hkl: the compressed stream inflates to more than 100 times its own size (past 16 MB), "
      "which no reflection file does: refused as a decompression bomb";
  const DataCase cases[] = {
      {"the device of zeros", "", "/dev/zero, line 1: NUL bytes: binary data, not an HKLF file"},
      {"NUL bytes after the first rows", hkl.substr(0, 300) + std::string(5000, '\0'),
       "t.hkl, line 12: NUL bytes: binary data, not an HKLF file"},
      {"a line longer than any row", hkl.substr(0, 300) + std::string(3000, '7') + "\n",
       "t.hkl, line 12: a line of more than 1024 characters, where a reflection row has 28"},
      {"zeros compressed", gzip_of(std::string(std::size_t{8} << 20, '\0')),
       "t.hkl, line 1: NUL bytes"},
      {"rows compressed a hundredfold", gzip_of(row_bomb), bomb_said.c_str()},
  };
  for (const DataCase& c : cases) {
    for (const bool data_only : {false, true}) {
      TempDir dir;
      // The instructions without atoms read the same data for the statistics alone.
      dir.write("t.res", data_only ? res.substr(0, res.find("FVAR")) + "HKLF 4\nEND\n" : res);
      dir.write("t.hkl", c.data);
      const std::string model = data_only ? "t.ins" : "t.res";
      if (data_only) std::filesystem::rename(dir / "t.res", dir / model);
      const RunResult result =
          dir.run({model, "--hkl", c.data.empty() ? std::string("/dev/zero") : "t.hkl"});
      EXPECT_EQ(result.status, 1) << c.what << (data_only ? " (data alone)" : "");
      EXPECT_EQ(split_lines(result.err).size(), 1u) << c.what << ": " << result.err;
      EXPECT_NE(result.err.find(c.said), std::string::npos) << c.what << ": " << result.err;
    }
  }
}

// A compressed MTZ file that inflates a thousandfold is refused as the .hkl.gz is, long before
// the largest MTZ file read.
TEST(BadInput, AnMtzBombIsRefusedAsAnHklBombIs) {
  TempDir dir;
  dir.write("t.mtz.gz", gzip_of("MTZ " + std::string(std::size_t{40} << 20, ' ')));
  const RunResult result = dir.run({"t.mtz.gz"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("velsa: t.mtz.gz: the compressed stream inflates to more than 100 "
                            "times its own size (past 16 MB), which no reflection file does"),
            std::string::npos)
      << result.err;
}

// The data read as a stream give what the whole file gave: plain or compressed, lines ended by
// LF, CR LF or CR alone, from a file or a pipe.
TEST(BadInput, TheDataReadAsAStreamAreTheDataOfTheWholeFile) {
  const std::string res = read_file(test_data("model/twin4.res"));
  const std::string hkl = read_file(test_data("model/twin4.hkl"));
  auto ended = [&](const std::string& end) {
    std::string text;
    for (const char c : hkl) text += c == '\n' ? end : std::string(1, c);
    return text;
  };
  TempDir dir;
  dir.write("t.res", res);
  dir.write("t.hkl", hkl);
  const RunResult plain = dir.run({"t.res"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string fc2 = plain.out.substr(plain.out.find("Fc2"), 80);
  const std::pair<const char*, std::string> variants[] = {
      {"d.hkl.gz", gzip_of(hkl)}, {"cr.hkl", ended("\r")}, {"crlf.hkl", ended("\r\n")}};
  for (const auto& [name, text] : variants) {
    dir.write(name, text);
    const RunResult result = dir.run({"t.res", "--hkl", name});
    EXPECT_EQ(result.status, 0) << name << ": " << result.err;
    EXPECT_NE(result.out.find(fc2), std::string::npos) << name << ": " << result.out;
  }
  const RunResult piped = dir.run_shell("cat d.hkl.gz | $VELSA t.res --hkl -");
  EXPECT_NE(piped.out.find(fc2), std::string::npos) << piped.err;
}

}  // namespace
}  // namespace velsa::test
