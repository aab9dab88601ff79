// velsa [options] FILE end to end: the same listing as the control-file run, the summary of
// distinct laws, the JSON, and bad command lines.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace velsa::test {
namespace {

// The tests run the program in temporary directories and check its exit status, standard output,
// standard error and the files it leaves. Status 0 stands for a completed run, 1 for a file that
// does not exist and 2 for a refused command line. Most tests start from the bundled twin.fcf;
// others use test data or a reflection file written in the test. Some also read README.md and
// docs/method.md, found from VELSA_EXAMPLES, so a change in the printed text needs the same change
// in those documents.
std::filesystem::path example() { return std::filesystem::path(VELSA_EXAMPLES) / "twin.fcf"; }

TEST(CommandLine, ListingEqualsTheControlFileRun) {
  // A control file's text and the command line that must give the same listing.
  struct Case {
    const char* control;
    std::vector<std::string> options;
  };
  // A "Y" answer is matched by a run without options, with or without the .fcf extension. In "90
  // -1 40" the numbers stand for --angle 90, --inversion and --limit=40. The last case passes no
  // limit, so it also ties the command line's default to the 5 in its control line. Options come
  // before and after the file, with a blank or an equals sign before the value.
  const Case cases[] = {
      {"twin\nY\n", {"twin.fcf"}},
      {"twin\nY\n", {"twin"}},
      {"twin\nN\n90 -1 40\n", {"--angle", "90", "--inversion", "--limit=40", "twin.fcf"}},
      {"twin\nN\n120 1 5\n", {"twin", "--angle=120", "--listing", "other.lst"}},
  };
  for (const Case& c : cases) {
    // Each run has its own directory, because both may write a velsa.lst.
    TempDir control, command;
    control.copy_in(example(), "twin.fcf");
    control.write("velsa.ins", c.control);
    ASSERT_EQ(control.run().status, 0);
    command.copy_in(example(), "twin.fcf");
    command.write("velsa.ins", "untouched\n");
    const RunResult result = command.run(c.options);
    ASSERT_EQ(result.status, 0) << result.err;
    // Only the last case names its listing; the others leave it under the default name.
    const std::string listing = command.exists("other.lst") ? "other.lst" : "velsa.lst";
    EXPECT_EQ(command.read(listing), control.read("velsa.lst")) << c.control;
    EXPECT_EQ(command.read("velsa.ins"), "untouched\n");  // no control file is read or deleted
  }
}

// The README shows the example's summary as the program prints it.
TEST(CommandLine, TheReadmeShowsTheExamplesSummary) {
  TempDir dir;
  dir.copy_in(example(), "twin.fcf");
  // The README's block comes from a run with --hklf5, so the same option and output name are
  // needed to reproduce it.
  const RunResult result = dir.run({"twin.fcf", "--hklf5", "twin.hkl"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string block;
  for (const std::string& line : split_lines(result.out)) {
    // Lines are indented by four blanks as in a Markdown code block, but empty lines stay bare:
    // "a", "", "b" becomes "    a\n\n    b\n".
    block += line.empty() ? "\n" : "    " + line + "\n";
  }
  // The block is sought as one piece, so a single changed, missing or reordered line fails the
  // test.
  EXPECT_NE(read_file(std::filesystem::path(VELSA_EXAMPLES) / ".." / "README.md").find(block),
            std::string::npos)
      << "the README's summary of the example differs from the program's:\n"
      << block;
}

TEST(CommandLine, SummaryOfTheExample) {
  TempDir dir;
  dir.copy_in(example(), "twin.fcf");
  const RunResult result = dir.run({"twin.fcf"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto lines = split_lines(result.out);
  // Gives the first line with this start, or an empty string when there is none. A missing line
  // therefore fails a comparison with its text, and comparing with "" checks that no such line was
  // printed.
  auto find = [&](const std::string& start) -> std::string {
    for (const auto& line : lines) {
      if (line.starts_with(start)) return line;
    }
    return "";
  };
  EXPECT_EQ(find("Reflection file"), "Reflection file   twin.fcf");
  EXPECT_NE(find("Crystal symmetry").find("Laue group of 4 operations"), std::string::npos);
  EXPECT_TRUE(find("Verdict").starts_with(
      "Verdict           twinned: law 1 (twofold about [1 0 0]) explains the outliers"))
      << result.out;
  // The twofold about [100] and its three other descriptions make one law, judged a twin and
  // named by its simplest axis; the monoclinic twofold about b is the crystal's own symmetry.
  const std::string law1 = find("   1 ");
  EXPECT_NE(law1.find(" twin  "), std::string::npos) << law1;
  EXPECT_NE(law1.find("[  1   0   0] direct"), std::string::npos) << law1;
  EXPECT_TRUE(find(" law 1, twofold about [1 0 0] (twin): ").starts_with(" law 1, "));
  // The count of candidates merged into law 1: the twofold about [100] and its three other
  // descriptions.
  EXPECT_NE(law1.find("           4  "), std::string::npos) << law1;
  const std::string law2 = find("   2 ");
  EXPECT_NE(law2.find("crystal symmetry"), std::string::npos) << law2;
  // No third row: the two laws above account for all the candidates.
  EXPECT_EQ(find("   3 "), "");
  // The law maps half the nodes onto nodes: no TWIN instruction, but HKLF 5 data. The R1
  // figures are a regression guard, copied from the program's output (the hand-over's refit
  // checks what they should be).
  EXPECT_EQ(find("Twin model"), "Twin model        law 1, R1 0.1383 -> 0.0185");
  EXPECT_TRUE(find("  HKLF 5 required: --hklf5 PATH").starts_with("  HKLF 5 required"));
  EXPECT_EQ(find("  BASF"), "  BASF 0.300");
  // The one fractional entry, 1/2, decides the fraction of nodes. Taken by rows, (2 0 0) goes to
  // (-2 0 1), a node, but (1 0 0) goes to (-1 0 1/2), which is none; so one node in two is mapped
  // onto a node.
  EXPECT_TRUE(find(" law 1  ")
                  .starts_with(" law 1  HKLF 5 required: T = (-1 0 0 / 0 -1 0 / 1/2 0 1) maps 1 "
                               "node in 2 onto a node"))
      << result.out;
}

TEST(CommandLine, JsonReadsBack) {
  TempDir dir;
  dir.copy_in(example(), "twin.fcf");
  const RunResult result = dir.run({"twin.fcf", "--json", "out.json"});
  ASSERT_EQ(result.status, 0) << result.err;
  const nlohmann::json json = nlohmann::json::parse(dir.read("out.json"));
  EXPECT_EQ(json.at("schema").get<std::string>(), "velsa-summary/2");
  EXPECT_EQ(json.at("verdict"), "twinned");
  EXPECT_TRUE(json.at("strong_outliers").get<bool>());
  const nlohmann::json& model = json.at("twin_model");
  // Laws are numbered from 1, as in the printed table, while the array "laws" is indexed from 0:
  // law 1 is laws[0] below.
  EXPECT_EQ(model.at("laws"), nlohmann::json::array({1}));
  // The fitted fraction gets a tolerance, while the BASF text below is compared exactly, to its
  // three decimals.
  EXPECT_NEAR(model.at("fractions")[0].get<double>(), 0.3, 0.01);
  EXPECT_TRUE(model.at("hklf5_required").get<bool>());
  EXPECT_TRUE(model.at("twin").is_null());
  EXPECT_EQ(model.at("basf"), "BASF 0.300");
  EXPECT_EQ(json.at("reflection_file").get<std::string>(), "twin.fcf");
  EXPECT_EQ(json.at("angle").get<double>(), 180.0);
  EXPECT_EQ(json.at("laue_group_order").get<double>(), 4.0);
  const auto& candidates = json.at("candidates");
  // Four of the six belong to law 1, which leaves two for the crystal's own twofold.
  ASSERT_EQ(candidates.size(), 6u);
  for (const nlohmann::json& c : candidates) {
    EXPECT_EQ(c.at("matrix").size(), 3u);
    EXPECT_EQ(c.at("axis").size(), 3u);
    EXPECT_LT(c.at("fom").get<double>(), 2.0);
    // Law numbers start at 1, so this shows that every candidate was assigned to a law.
    EXPECT_GE(c.at("law").get<double>(), 1.0);
  }
  const auto& laws = json.at("laws");
  ASSERT_EQ(laws.size(), 2u);
  EXPECT_FALSE(laws[0].at("crystal_symmetry").get<bool>());
  EXPECT_EQ(laws[0].at("verdict"), "twin");
  EXPECT_EQ(laws[1].at("verdict"), "crystal symmetry");
  EXPECT_EQ(laws[0].at("candidates").get<double>(), 4.0);
  EXPECT_TRUE(laws[0].at("twin").is_null());  // not integral: HKLF 5
  EXPECT_EQ(laws[0].at("ideal_matrix")[2][0].get<double>(), 0.5);
  EXPECT_EQ(laws[0].at("twin_index").get<int>(), 2);
  // The uncertainty and the misfit are only bounded, so small numerical changes in the fit do not
  // fail the test.
  EXPECT_GT(laws[0].at("twin_fraction_su").get<double>(), 0.0);
  EXPECT_LT(laws[0].at("twin_fraction_su").get<double>(), 0.02);
  EXPECT_LT(laws[0].at("misfit").get<double>(), 0.01);
  EXPECT_TRUE(laws[1].at("crystal_symmetry").get<bool>());
  // The crystal's own symmetry is no twin law, so it gets neither a TWIN instruction nor an
  // idealised matrix.
  EXPECT_TRUE(laws[1].at("twin").is_null());
  EXPECT_TRUE(laws[1].at("ideal_matrix").is_null());
  // The size of the entry is fixed but not its sign, unlike in the idealised matrix above.
  EXPECT_EQ(std::abs(laws[0].at("matrix")[2][0].get<double>()), 0.5);
}

TEST(CommandLine, BadCommandLinesChangeNothing) {
  // Values that are not finite numbers, a missing value, an unknown option, two files, a value
  // given to a switch, --law with no other option, no file at all, and values out of range. Angles
  // of 0, 360 and 720 are whole turns, which leave every lattice as it was.
  const std::vector<std::vector<std::string>> cases = {
      {"--angle", "ninety", "twin.fcf"},
      {"--angle", "nan", "twin.fcf"},
      {"--limit"},
      {"--frobnicate", "twin.fcf"},
      {"twin.fcf", "other.fcf"},
      {"--inversion=yes", "twin.fcf"},
      {"--law", "1", "twin.fcf"},
      {"--angle", "90"},
      {"--overlap", "0", "twin.fcf"},
      {"--angle", "0", "twin.fcf"},
      {"--angle", "360", "twin.fcf"},
      {"--angle", "720", "twin.fcf"},
      {"--limit", "0", "twin.fcf"},
      {"--limit", "-1", "twin.fcf"},
  };
  for (const auto& args : cases) {
    TempDir dir;
    dir.copy_in(example(), "twin.fcf");
    // An old listing and a usable control file lie ready, so a run that opened its output too
    // early, or fell back on the control file when no FILE was given, would show.
    dir.write("velsa.lst", "old listing\n");
    dir.write("velsa.ins", "twin\nY\n");
    const RunResult result = dir.run(args);
    EXPECT_EQ(result.status, 2) << args[0];
    // One line of explanation, not the whole usage text.
    EXPECT_EQ(split_lines(result.err).size(), 1u) << result.err;
    EXPECT_EQ(dir.read("velsa.lst"), "old listing\n");
    EXPECT_TRUE(dir.exists("velsa.ins"));
  }
}

// The messages the README shows are the program's own: each comes from a run made to give it.
TEST(CommandLine, TheReadmesMessagesAreTheProgramsOwn) {
  const std::string cell =
      "_cell_length_a 5\n_cell_length_b 5\n_cell_length_c 5\n_cell_angle_alpha 90\n"
      "_cell_angle_beta 90\n_cell_angle_gamma 90\n";
  // Each run sets up one failure: a misspelt option, a file without reflections, a control line
  // with 0 as its second number, and a reflection list of code 5.
  const struct {
    std::string file;     // quartz.fcf
    std::string control;  // velsa.ins, or empty for a command-line run
    std::vector<std::string> args;
  } runs[] = {
      {"data_q\n", "", {"--limt", "2", "quartz.fcf"}},
      {"data_q\n_x 1\n", "", {"quartz.fcf"}},
      {"data_q\n", "quartz\nN\n90 0 2.5\n", {}},
      {"data_q\n_shelx_refln_list_code 5\n" + cell +
           "loop_\n _refln_index_h\n _refln_observed_status\n1 2 3 4 5 6 o\n",
       "",
       {"quartz.fcf"}},
  };
  // The error output of all four runs is gathered, so the README may show the messages in any
  // order.
  std::string messages;
  for (const auto& run : runs) {
    TempDir dir;
    dir.write("quartz.fcf", run.file);
    if (!run.control.empty()) dir.write("velsa.ins", run.control);
    messages += dir.run(run.args).err;
  }
  const std::string readme = read_file(std::filesystem::path(VELSA_EXAMPLES) / ".." / "README.md");
  long shown = 0;
  for (const std::string& line : split_lines(readme)) {
    if (!line.starts_with("    velsa: ")) continue;
    ++shown;
    // The indent of four is cut off and a line end added, so the README must show a message up to
    // its end; one cut short is not found.
    EXPECT_NE(messages.find(line.substr(4) + "\n"), std::string::npos) << line;
  }
  // Without this count the loop would pass even if the README showed no messages at all.
  EXPECT_EQ(shown, 4);
}

// The listing excerpt of docs/method.md is the example's listing, line for line (the listing's
// trailing blanks aside).
TEST(CommandLine, TheMethodsListingExcerptIsTheExamples) {
  TempDir dir;
  dir.copy_in(example(), "twin.fcf");
  ASSERT_EQ(dir.run({"twin.fcf"}).status, 0);
  std::vector<std::string> listing;
  for (std::string line : split_lines(dir.read("velsa.lst"))) {
    // For a line of blanks only, find_last_not_of returns npos, and npos + 1 wraps round to 0, so
    // the whole line is erased. For "ab  " it returns 1 and erasing starts at 2.
    line.erase(line.find_last_not_of(' ') + 1);
    listing.push_back(line);
  }
  const std::string method =
      read_file(std::filesystem::path(VELSA_EXAMPLES) / ".." / "docs" / "method.md");
  std::vector<std::string> excerpt;
  // Collecting starts once the introducing words have been seen. Lines indented by seven blanks or
  // more are taken without those seven; empty lines are passed over, and the first other line
  // after the excerpt ends it.
  bool inside = false;
  for (const std::string& line : split_lines(method)) {
    if (line.find("From the bundled") != std::string::npos) inside = true;
    if (inside && line.starts_with("       ")) excerpt.push_back(line.substr(7));
    if (inside && !excerpt.empty() && !line.starts_with("       ") && !line.empty()) break;
  }
  // Guards excerpt[0] below and notices when the search of the document took too little or too
  // much.
  ASSERT_EQ(excerpt.size(), 6u);
  const auto first = std::find(listing.begin(), listing.end(), excerpt[0]);
  ASSERT_NE(first, listing.end()) << excerpt[0];
  for (std::size_t k = 0; k < excerpt.size(); ++k) {
    // This has to be an ASSERT: the next line dereferences the iterator, which must not pass the
    // end of the listing.
    ASSERT_LT(static_cast<std::size_t>(first - listing.begin()) + k, listing.size());
    EXPECT_EQ(*(first + static_cast<long>(k)), excerpt[k]);
  }
}

// An unknown option near a known one gets the known one offered; one near none, nothing.
TEST(CommandLine, AnOptionMistypedIsNamed) {
  const struct {
    const char* given;
    const char* offered;  // empty: nothing offered
  } cases[] = {{"--limt", "--limit"},    {"--plto", "--plot"}, {"-limit", "--limit"},
               {"--inv", "--inversion"}, {"--jsno", "--json"}, {"--frobnicate", ""}};
  for (const auto& c : cases) {
    // The directory holds no twin.fcf. A missing file gives status 1, so status 2 shows that the
    // options are checked before the file is looked for.
    TempDir dir;
    const RunResult result = dir.run({c.given, "1", "twin.fcf"});
    EXPECT_EQ(result.status, 2);
    const std::string offer = std::string("; did you mean ") + c.offered + "?";
    EXPECT_EQ(result.err.find(offer) != std::string::npos, *c.offered != 0) << result.err;
    // For --frobnicate the text built above is "; did you mean ?", which would not match a real
    // but unwanted offer; this check catches any offer.
    EXPECT_EQ(result.err.find("did you mean") != std::string::npos, *c.offered != 0) << result.err;
  }
}

// Numbers as a user reads them: no "-0.00", a limit with the digits it was given, and one
// operator in the singular.
TEST(CommandLine, SummaryWordsAndNumbers) {
  std::string fcf =
      "data_x\n_shelx_refln_list_code 4\nloop_\n _space_group_symop_operation_xyz\n 'x, y, z'\n"
      "_cell_length_a 10\n_cell_length_b 11\n_cell_length_c 12\n"
      "_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n"
      "loop_\n _refln_index_h\n _refln_observed_status\n";
  // The remainders by 7, 5 and 9 repeat together only after 315 rows, so the 40 reflections are
  // all different, and k is at least 1, so none is 0 0 0. Row 7, for example, is 0 3 7.
  for (int i = 1; i <= 40; ++i) {
    char row[80];
    // The second value less the first, over the third, is (99.99 - 100.00) / 5.00 = -0.002, which
    // plain rounding to two decimals would print as -0.00.
    std::snprintf(row, sizeof row, "%4d%4d%4d%14.2f%14.2f%13.2f o\n", i % 7, i % 5 + 1, i % 9,
                  100.0, 99.99, 5.0);  // a score of -0.002
    fcf += row;
  }
  TempDir dir;
  dir.write("x.fcf", fcf);
  // The limit needs three decimals: printed with two, 0.005 would lose the digits the user typed.
  const RunResult result = dir.run({"--limit", "0.005", "x.fcf"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("Test-set scores   0.00 down to 0.00 (30 reflections)"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("-0.00"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("from 1 symmetry operator in the file"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("figure of merit below 0.005:"), std::string::npos) << result.out;
}

// Thousands of laws (a figure-of-merit limit of 100 lets every candidate through): twenty
// rows of each kind reach the terminal, the JSON holds them all.
TEST(CommandLine, TheTerminalShowsTwentyRowsOfEachKind) {
  TempDir dir;
  dir.copy_in(test_data("tiny.fcf"), "tiny.fcf");
  const RunResult result = dir.run({"tiny.fcf", "--limit", "100", "--json", "tiny.json"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto json = nlohmann::json::parse(dir.read("tiny.json"));
  long twin_laws = 0;
  for (const auto& law : json.at("laws")) twin_laws += !law.at("crystal_symmetry").get<bool>();
  // Far more than twenty laws are needed, or the cut in the table would not be tested.
  EXPECT_GT(twin_laws, 1000);
  long twin_rows = 0;
  for (const std::string& line : split_lines(result.out)) {
    // A law's row is long, starts with two blanks and has a digit in its fourth column, as in "
    // 1 ". The length is tested first, so line[3] exists.
    const bool table_row = line.size() > 60 && line.starts_with("  ") &&
                           std::isdigit(static_cast<unsigned char>(line[3]));
    twin_rows += table_row && line.find("crystal symmetry") == std::string::npos;
  }
  EXPECT_EQ(twin_rows, 20);
  // The remainder is worked out from the JSON's count: 1500 twin laws would have to read "... and
  // 1480 more".
  EXPECT_NE(
      result.out.find("... and " + std::to_string(twin_laws - 20) + " more twin-law candidates"),
      std::string::npos)
      << result.out;
}

// Nine rows cannot decide: no law is formed or fitted, and the verdict comes at once.
TEST(CommandLine, TooFewRowsDecideAtOnce) {
  TempDir dir;
  dir.copy_in(test_data("real/cod_bk5076_extract.fcf"), "few.fcf");
  const RunResult result = dir.run({"few.fcf", "--json", "few.json"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Too few data are a result, not an error: the status is 0 and the verdict says why.
  EXPECT_NE(result.out.find("Verdict           inconclusive: only 9 scored rows"),
            std::string::npos);
  EXPECT_NE(result.out.find("Laws not formed: with so few reflections no law can be judged; the "
                            "12674 candidates are in velsa.lst"),
            std::string::npos)
      << result.out;
  const auto json = nlohmann::json::parse(dir.read("few.json"));
  EXPECT_TRUE(json.at("laws").empty());
  // The candidates are still listed in full, in the same number as the summary gives.
  EXPECT_EQ(json.at("candidates").size(), 12674u);
}

// A metrically cubic P1 model with cubic intensities: the cubic twofolds are symmetries of
// the model and the data, not twin laws; no TWIN line for any of them.
TEST(CommandLine, LawsTheModelAlreadyHasAreModelSymmetry) {
  TempDir dir;
  dir.copy_in(test_data("real/sr_p1_simulated.fcf"), "sr.fcf");
  const RunResult result = dir.run({"sr.fcf", "--json", "sr.json"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Neither a law judged a twin in the table nor a TWIN instruction may appear anywhere in the
  // output.
  EXPECT_EQ(result.out.find("  twin  "), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("TWIN "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("the space group is probably too low"), std::string::npos);
  const auto json = nlohmann::json::parse(dir.read("sr.json"));
  // A cube has nine twofold directions: three along its edges and six along its face diagonals.
  ASSERT_EQ(json.at("laws").size(), 9u);
  for (const auto& law : json.at("laws")) {
    EXPECT_TRUE(law.at("model_symmetry").get<bool>());
    EXPECT_TRUE(law.at("twin").is_null());
  }
}

TEST(CommandLine, HelpAndVersion) {
  TempDir dir;
  const RunResult help = dir.run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--inversion"), std::string::npos);
  // The README shows the usage text as it is, indented as a code block.
  std::string block;
  for (const std::string& line : split_lines(help.out)) block += "    " + line + "\n";
  EXPECT_NE(read_file(std::filesystem::path(VELSA_EXAMPLES) / ".." / "README.md").find(block),
            std::string::npos)
      << "the README's option list differs from velsa --help:\n"
      << block;
  EXPECT_EQ(dir.run({"-h"}).out, help.out);
  const RunResult version = dir.run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("velsa "));
  // None of the runs above may leave a listing behind.
  EXPECT_FALSE(dir.exists("velsa.lst"));
}

TEST(CommandLine, MissingFileStopsWithStatusOne) {
  TempDir dir;
  // The command line itself is well formed, so the status is 1 and not the 2 of a bad one.
  const RunResult result = dir.run({"nowhere.fcf"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.empty()) << result.out;
  EXPECT_EQ(result.err, "velsa: nowhere.fcf: no such file\n");
}

}  // namespace
}  // namespace velsa::test
