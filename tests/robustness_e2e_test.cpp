// Faults and hostile input as a careful user or a script meets them: special files as outputs
// and inputs, interrupted and concurrent runs, damaged data, names that are not UTF-8, a full
// disk. Nothing lost, nothing hung, never a false success.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "test_support.hpp"

namespace velsa::test {
namespace {

std::filesystem::path example() { return std::filesystem::path(VELSA_EXAMPLES) / "twin.fcf"; }

bool leftovers_in(const TempDir& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().find(".velsa-") != std::string::npos) return true;
  }
  return false;
}

// A device, a named pipe or a directory is never written over, --force or not; the run
// stops with status 2 before anything is read or written.
TEST(Robustness, OutputsAreRegularFilesOnly) {
  struct Case {
    const char* option;
    const char* target;
    const char* what;
  };
  const Case cases[] = {
      {"--listing", "/dev/null", "a device"}, {"--json", "/dev/null", "a device"},
      {"--plot", "pipe", "a named pipe"},     {"--hklf5", "pipe", "a named pipe"},
      {"--listing", "folder", "a directory"}, {"--json", "folder", "a directory"},
  };
  for (const Case& c : cases) {
    for (bool force : {false, true}) {
      TempDir dir;
      dir.copy_in(example(), "twin.fcf");
      std::filesystem::create_directory(dir / "folder");
      ASSERT_EQ(dir.run_shell("mkfifo pipe").status, 0);
      std::vector<std::string> args = {"twin.fcf", c.option, c.target};
      if (force) args.push_back("--force");
      const RunResult result = dir.run(args);
      EXPECT_EQ(result.status, 2) << c.option << " " << c.target << result.err;
      EXPECT_NE(result.err.find(std::string(c.target) + " is " + c.what), std::string::npos)
          << result.err;
      EXPECT_TRUE(std::filesystem::is_fifo(dir / "pipe"));
      EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
      EXPECT_FALSE(dir.exists("velsa.lst"));
      EXPECT_FALSE(leftovers_in(dir));
    }
  }
  // The control-file run's listing as well, with status 1: the control file stays.
  TempDir dir;
  dir.copy_in(test_data("tiny.fcf"), "tiny.fcf");
  dir.write("velsa.ins", "tiny\nY\n");
  std::filesystem::create_directory(dir / "velsa.lst");
  const RunResult result = dir.run();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("velsa.lst is a directory"), std::string::npos) << result.err;
  EXPECT_TRUE(dir.exists("velsa.ins"));
}

// The input read once, as a stream where it is one: a named pipe, a pipe into /dev/stdin or
// "-", a compressed stream. Each gives the listing the file itself gives.
TEST(Robustness, PipesAndTheStandardInputReadAsTheFile) {
  TempDir dir;
  dir.copy_in(example(), "twin.fcf");
  dir.write("twin.fcf.gz", gzip_of(read_file(example())));
  ASSERT_EQ(dir.run({"twin.fcf", "--listing", "file.lst"}).status, 0);
  const std::string expected = dir.read("file.lst").substr(dir.read("file.lst").find('\n', 200));
  const std::string scripts[] = {
      "mkfifo pipe.fcf; cat twin.fcf > pipe.fcf & $VELSA pipe.fcf --listing out.lst",
      "cat twin.fcf | $VELSA /dev/stdin --listing out.lst",
      "cat twin.fcf | $VELSA - --listing out.lst",
      "cat twin.fcf.gz | $VELSA - --listing out.lst",
      "mkfifo gz.pipe; cat twin.fcf.gz > gz.pipe & $VELSA gz.pipe --listing out.lst",
  };
  for (const std::string& script : scripts) {
    const RunResult result = dir.run_shell(script);
    EXPECT_EQ(result.status, 0) << script << result.err;
    EXPECT_NE(result.out.find("Verdict           twinned"), std::string::npos) << script;
    const std::string listing = dir.read("out.lst");
    EXPECT_EQ(listing.substr(listing.find('\n', 200)), expected) << script;
    std::filesystem::remove(dir / "out.lst");
    std::filesystem::remove(dir / "pipe.fcf");
    std::filesystem::remove(dir / "gz.pipe");
  }
  // A device that never ends, and a terminal, are refused.
  RunResult result = dir.run({"/dev/zero"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("/dev/zero: a device, not a reflection file"), std::string::npos)
      << result.err;
}

// Memory stays bounded: a line of more than 1 MB stops the run naming the line, and a CIF is
// read whole only up to 256 MB.
TEST(Robustness, LongLinesAndHugeCifsStopWithAMessage) {
  TempDir dir;
  dir.write("zeros.fcf.gz", gzip_of(std::string(3 << 20, '\0')));
  RunResult result = dir.run({"zeros.fcf.gz"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("zeros.fcf.gz, line 1: the line runs on for more than 1 MB"),
            std::string::npos)
      << result.err;

  std::string cif = "data_big\n_iucr_refine_fcf_details\n;\n";
  const std::string line(79, 'x');
  while (cif.size() < (std::size_t{260} << 20)) cif += line + "\n";
  cif += ";\n";
  dir.write("big.cif.gz", gzip_of(cif));
  cif.clear();
  result = dir.run({"big.cif.gz"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("big.cif.gz: a CIF of more than 256 MB"), std::string::npos)
      << result.err;
  EXPECT_FALSE(dir.exists("velsa.lst"));
}

// A run interrupted by SIGINT, SIGTERM or SIGHUP leaves no temporary file; one killed outright
// leaves them, and the next run beside the same targets removes them.
TEST(Robustness, InterruptedRunsLeaveNoTemporaryFiles) {
  // The run waits on a named pipe that no one writes: its outputs' temporary files exist.
  const std::string start =
      "mkfifo wait.fcf; $VELSA wait.fcf --json x.json --plot x.svg --listing x.lst & run=$!\n"
      "for i in $(seq 400); do ls .x.json.velsa-* > /dev/null 2>&1 && break; sleep 0.05; done\n"
      "ls -a | grep -c velsa- > before.txt\n";
  for (const char* signal : {"INT", "TERM", "HUP"}) {
    TempDir dir;
    const RunResult result =
        dir.run_shell(start + "kill -" + signal + " $run; wait $run; echo $? > status.txt");
    EXPECT_EQ(dir.read("before.txt"), "3\n") << signal;
    EXPECT_NE(dir.read("status.txt"), "0\n") << signal;
    std::filesystem::remove(dir / "wait.fcf");
    EXPECT_FALSE(leftovers_in(dir)) << signal;
  }
  TempDir dir;
  dir.run_shell(start + "kill -KILL $run; wait $run");
  std::filesystem::remove(dir / "wait.fcf");
  EXPECT_TRUE(leftovers_in(dir));
  dir.copy_in(example(), "twin.fcf");
  const RunResult result =
      dir.run({"twin.fcf", "--json", "x.json", "--plot", "x.svg", "--listing", "x.lst"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(leftovers_in(dir));
}

// The control-file run interrupted while it reads: no listing half written, no temporary file.
TEST(Robustness, AnInterruptedControlFileRunLeavesNoEmptyListing) {
  TempDir dir;
  dir.write("velsa.lst", "an old listing\n");
  dir.write("velsa.ins", "wait\nY\n");
  const RunResult result = dir.run_shell(
      "mkfifo wait.fcf; $VELSA & run=$!\n"
      "for i in $(seq 400); do ls .velsa.lst.velsa-* > /dev/null 2>&1 && break; sleep 0.05; done\n"
      "kill -TERM $run; wait $run");
  std::filesystem::remove(dir / "wait.fcf");
  EXPECT_FALSE(dir.exists("velsa.ins"));  // the run had started
  EXPECT_FALSE(dir.exists("velsa.lst"));
  EXPECT_FALSE(leftovers_in(dir));
}

// Two runs write the same listing at once: one is held with its listing begun (its input, a
// pipe, stops after the header until the other has finished), so that the two certainly
// overlap, which the script shows; the listing is then the held run's, whole. Both ways round.
TEST(Robustness, ConcurrentRunsDoNotMixTheirListings) {
  TempDir dir;
  dir.copy_in(example(), "a.fcf");
  dir.copy_in(test_data("tiny.fcf"), "b.fcf");
  ASSERT_EQ(dir.run({"a.fcf", "--listing", "a.lst"}).status, 0);
  ASSERT_EQ(dir.run({"b.fcf", "--listing", "b.lst"}).status, 0);
  // The fourth line names the file; the rest is one run's listing.
  auto body = [](const std::string& listing) {
    return listing.substr(listing.find('\n', listing.find("generation for:")));
  };
  for (const std::string held : {"a", "b"}) {
    const std::string other = held == "a" ? "b" : "a";
    const RunResult result = dir.run_shell(
        "rm -f same.lst gate; mkfifo gate\n"
        "{ head -c 1500 " +
        held + ".fcf; read go < gate; tail -c +1501 " + held +
        ".fcf; } |\n"
        "  $VELSA - --listing same.lst > /dev/null 2>&1 & held=$!\n"
        "n=0; until ls .same.lst.velsa-* > /dev/null 2>&1 || [ $n -ge 1000 ]; do\n"
        "  sleep 0.01; n=$((n + 1)); done\n"
        "ls .same.lst.velsa-* > /dev/null 2>&1 && echo held run writing\n"
        "$VELSA " +
        other +
        ".fcf --listing same.lst --force > /dev/null 2>&1; other=$?\n"
        "kill -0 $held 2> /dev/null && echo held run still running\n"
        "echo go > gate; wait $held; echo $? $other");
    EXPECT_EQ(result.out, "held run writing\nheld run still running\n0 0\n") << held;
    EXPECT_EQ(body(dir.read("same.lst")), body(dir.read(held + ".lst"))) << held;
  }
}

// Damaged data: the rows read stay as they are, and the stop before the end is said.
TEST(Robustness, RowsThatStopBeforeTheEndAreReported) {
  const std::string file = read_file(test_data("tiny.fcf"));
  const std::size_t row = file.find("\n", file.find("_refln_observed_status")) + 1;
  struct Case {
    const char* what;
    const char* inserted;
  };
  const Case cases[] = {{"an unreadable value", "   1   2   3      x.00      1.00      1.00\n"},
                        {"a 0 0 0 row", "   0   0   0      1.00      1.00      1.00\n"}};
  TempDir whole;
  whole.write("x.fcf", file);
  ASSERT_EQ(whole.run({"x.fcf", "--json", "x.json"}).status, 0);
  const long rows = nlohmann::json::parse(whole.read("x.json")).at("rows_read");
  for (const Case& c : cases) {
    TempDir dir;
    const std::size_t third = file.find('\n', file.find('\n', row) + 1) + 1;
    dir.write("x.fcf", file.substr(0, third) + c.inserted + file.substr(third));
    const RunResult result = dir.run({"x.fcf", "--json", "x.json"});
    EXPECT_EQ(result.status, 0) << c.what;
    EXPECT_NE(result.err.find("the reflection rows stop here"), std::string::npos) << result.err;
    const long line = static_cast<long>(std::count(file.begin(), file.begin() + third, '\n')) + 1;
    EXPECT_NE(result.err.find("x.fcf, line " + std::to_string(line) + ":"), std::string::npos)
        << c.what << result.err;
    EXPECT_NE(result.err.find(std::to_string(rows - 2) + " more lines after it read as rows"),
              std::string::npos)
        << c.what << result.err;
    EXPECT_EQ(nlohmann::json::parse(dir.read("x.json")).at("rows_read"), 2) << c.what;
  }
}

// Whatever the data and the names hold, the JSON parses and the picture is well-formed XML:
// a score that overflows (a denormal sigma), a file name that is not UTF-8, an unreadable
// symmetry operator (a warning, the crystal taken as P1: no internal error).
TEST(Robustness, JsonAndPictureStayValid) {
  std::string file = read_file(example());
  const std::size_t row = file.find("\n", file.find("_refln_observed_status")) + 1;
  const std::size_t end = file.find('\n', row);
  std::string first = file.substr(row, end - row);
  first.replace(first.size() - 12, 12, "     1e-40 o");  // sigma 1e-40: the score overflows
  std::string operators = file;
  operators.replace(operators.find("'-x, y+1/2, -z+1/2'"), 19, "'99999999999999999999x, y, z'");
  struct Case {
    const char* name;
    std::string content;
    const char* said;
  };
  const Case cases[] = {
      {"sigma.fcf", file.substr(0, row) + first + file.substr(end),
       "score is not finite (a sigma too small to divide by); the JSON gives it as null"},
      {"n\xff\xfe-- \x01.fcf", file, "Verdict           twinned"},
      {"ops.fcf", operators, "Crystal symmetry  no symmetry operators in the file: taken as P1"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write(c.name, c.content);
    const RunResult result = dir.run({c.name, "--json", "x.json", "--plot", "x.svg"});
    EXPECT_EQ(result.status, 0) << c.name << result.err;
    EXPECT_NE(result.out.find(c.said), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("internal error"), std::string::npos) << result.err;
    nlohmann::json parsed;
    EXPECT_NO_THROW(parsed = nlohmann::json::parse(dir.read("x.json"))) << c.name;
    EXPECT_EQ(std::system(("xmllint --noout '" + (dir / "x.svg").string() + "'").c_str()), 0)
        << c.name;
  }
}

// A summary or listing that cannot be written whole is an error, not a success.
TEST(Robustness, OutputThatCannotBeWrittenIsAnError) {
  TempDir dir;
  dir.copy_in(example(), "twin.fcf");
  RunResult result = dir.run_shell("$VELSA twin.fcf > /dev/full");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("the summary could not be written"), std::string::npos) << result.err;
  result = dir.run_shell("$VELSA twin.fcf --listing x.lst >&-");
  EXPECT_EQ(result.status, 1);
  // A byte-order mark before a CIF reads as it does in a plain file; --overlap has a bound.
  dir.write("bom.cif", "\xEF\xBB\xBF" + read_file(test_data("real/urea_cifvis_embedded_fcf.cif")));
  result = dir.run({"bom.cif", "--listing", "bom.lst"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("(the list in data block"), std::string::npos) << result.out;
  result = dir.run({"twin.fcf", "--overlap", "1e30"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("at most 0.1 1/Angstrom"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace velsa::test
