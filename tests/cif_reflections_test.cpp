// Measured reflections from CIF loops: each layout journals and databases deposit, what is left
// out and said, and the faults that stop the run.
#include "input/cif_reflections.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "text/errors.hpp"

namespace velsa {
namespace {

// A loop of `items` (without their prefix) with the given rows.
std::string loop(const std::string& prefix, const std::vector<std::string>& items,
                 const std::string& rows) {
  // The prefix carries its own separator, "_refln_" or mmCIF's "_refln.", and is joined to the
  // items as it stands. `rows` has to end in a newline if more text is to follow; it may be empty,
  // and the caller then appends the rows.
  std::string text = "loop_\n";
  for (const std::string& item : items) text += prefix + item + "\n";
  return text + rows;
}

// Calls the reader directly, without running the program, and compares the number of rows kept,
// the first row's values and the description of the layout that was chosen.
TEST(CifReflections, EachLayoutGivesF2AndSigma) {
  struct Case {
    const char* what;
    std::string cif;
    const char* layout;
    std::size_t rows;
    double f2, sigma;  // of the first row read
  };
  const std::vector<std::string> f2_items = {"index_h", "index_k", "index_l", "F_squared_meas",
                                             "F_squared_sigma"};
  // Where values are derived or chosen: F 10 with sigma 0.5 gives F2 = 100 and sigma = 2 x 10 x
  // 0.5 = 10; "50(2)" reads as 50, its sigma coming from the sigma column; repeated indices in
  // unmerged data stay separate rows. In the last case one row of four remains, as the first lacks
  // a value, the third is a satellite and the fourth lacks a sigma.
  const Case cases[] = {
      {"F2 with its sigma", "data_a\n" + loop("_refln_", f2_items, "1 0 0 100.5 2.5\n2 0 0 7 1\n"),
       "_refln_F_squared_meas", 2, 100.5, 2.5},
      {"intensities",
       "data_a\n" + loop("_refln_",
                         {"index_h", "index_k", "index_l", "intensity_meas", "intensity_sigma"},
                         "1 2 3 50(2) 4\n"),
       "_refln_intensity_meas", 1, 50.0, 4.0},
      {"F turned into F2",
       "data_a\n" + loop("_refln_", {"index_h", "index_k", "index_l", "F_meas", "F_sigma"},
                         "1 2 3 10 0.5\n0 0 2 0.1 0.5\n"),
       "_refln_F_meas, F turned into F2", 2, 100.0, 10.0},
      {"unmerged data",
       "data_a\n" + loop("_diffrn_refln_",
                         {"index_h", "index_k", "index_l", "intensity_net", "intensity_u"},
                         "1 1 1 30 3\n-1 -1 -1 31 3\n1 1 1 29 3\n"),
       "_diffrn_refln_intensity_net", 3, 30.0, 3.0},
      {"the older sigma item of unmerged data",
       "data_a\n" + loop("_diffrn_refln_",
                         {"index_h", "index_k", "index_l", "intensity_net", "intensity_sigma"},
                         "1 1 1 30 3\n"),
       "_diffrn_refln_intensity_net", 1, 30.0, 3.0},
      {"mmCIF structure factors",
       "data_r1abcsf\n" + loop("_refln.",
                               {"crystal_id", "index_h", "index_k", "index_l", "intensity_meas",
                                "intensity_sigma"},
                               "1 1 0 0 80 8\n1 0 1 0 ? ?\n"),
       "_refln.intensity_meas", 1, 80.0, 8.0},
      {"F2 preferred to F in the same loop",
       "data_a\n" + loop("_refln_",
                         {"index_h", "index_k", "index_l", "F_meas", "F_sigma", "F_squared_meas",
                          "F_squared_sigma"},
                         "1 0 0 10 1 99 3\n"),
       "_refln_F_squared_meas", 1, 99.0, 3.0},
      {"F2 without sigma beside intensities with it",
       "data_a\n" + loop("_refln_",
                         {"index_h", "index_k", "index_l", "F_squared_meas", "intensity_meas",
                          "intensity_sigma"},
                         "1 0 0 10 12 2\n"),
       "_refln_intensity_meas", 1, 12.0, 2.0},
      {"rows without a value, satellites and items between",
       "data_a\n_cell_length_a 5\n" +
           loop("_refln_",
                {"index_h", "index_k", "index_l", "index_m_1", "F_squared_meas", "F_squared_sigma",
                 "observed_status"},
                "1 0 0 0 ? 1 o\n2 0 0 0 20 2 o\n2 0 0 1 5 1 o\n3 0 0 0 30 . o\n"),
       "_refln_F_squared_meas", 1, 20.0, 2.0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> left_out;
    const ObservedData data = read_cif_reflections(c.cif, "x.cif", 1.0, "", left_out);
    // "data block " is 11 characters long, so the substr picks the block's name out of the result
    // itself. The comparison therefore fixes the wording and the layout that follows the comma,
    // whatever the block is called; the names are checked in the next test.
    EXPECT_EQ(data.layout,
              "data block " + data.layout.substr(11, data.layout.find(',') - 11) + ", " + c.layout)
        << c.what;
    EXPECT_EQ(data.source, "x.cif") << c.what;
    ASSERT_EQ(data.observations.size(), c.rows) << c.what;
    EXPECT_DOUBLE_EQ(data.observations[0].f2, c.f2) << c.what;
    EXPECT_DOUBLE_EQ(data.observations[0].sigma, c.sigma) << c.what;
    // The quick recognition of a CIF with reflections has to agree with the full reader on each of
    // these layouts.
    EXPECT_TRUE(names_cif_reflections(c.cif)) << c.what;
  }
  // What was left out is said, with its count.
  std::vector<std::string> left_out;
  // Index 8 is the last case, the one with missing values and a satellite; a case inserted before
  // it would shift the index. The two rows lacking a value or sigma share one message, and the
  // satellite has its own after it.
  read_cif_reflections(cases[8].cif, "x.cif", 1.0, "", left_out);
  ASSERT_EQ(left_out.size(), 2u);
  EXPECT_NE(left_out[0].find("2 rows of the _refln_F_squared_meas loop without a value"),
            std::string::npos)
      << left_out[0];
  EXPECT_NE(left_out[1].find("1 satellite (non-zero index_m) left out"), std::string::npos)
      << left_out[1];
}

TEST(CifReflections, BlocksAreChosenByName) {
  const std::string rows = "1 0 0 10 1\n";
  const std::vector<std::string> items = {"index_h", "index_k", "index_l", "F_squared_meas",
                                          "F_squared_sigma"};
  // The block in the middle has a cell but no reflections. It must not count among the candidates
  // when none is named, and naming it is an error different from naming a block that does not
  // exist.
  const std::string two = "data_first\n" + loop("_refln_", items, "1 0 0 10 1\n") +
                          "data_model\n_cell_length_a 5\n" + "data_second\n" +
                          loop("_refln_", items, "2 0 0 20 2\n3 0 0 30 3\n");
  std::vector<std::string> left_out;
  // With the block named, its two rows are read and the other block's row is not. The factor 2.0
  // turns the first F2 of 20 into 40.
  const ObservedData second = read_cif_reflections(two, "x.cif", 2.0, "second", left_out);
  ASSERT_EQ(second.observations.size(), 2u);
  EXPECT_DOUBLE_EQ(second.observations[0].f2, 40.0);  // the scale applied
  EXPECT_EQ(second.layout, "data block second, _refln_F_squared_meas");

  struct Case {
    const char* what;
    std::string cif;
    std::string block;
    const char* said;
  };
  // Reflections are numbered from 1 in the messages, so the faulty second row is "reflection 2".
  // "inf" is there because common number parsers accept it, yet it cannot serve as a sigma. In the
  // Friedel case the I_plus values are good, and the fault in the mate's column must still stop
  // the run.
  const Case cases[] = {
      {"two blocks, none named", two, "",
       "2 data blocks hold measured reflections (first, "
       "second): name the one to use with --block NAME"},
      {"a block that is not there", two, "third", "no data block named third"},
      {"a block without data", two, "model", "data block model holds no measured reflections"},
      {"no reflections", "data_a\n_cell_length_a 5\n", "", "no measured reflections in the CIF"},
      {"no sigma",
       "data_a\n" +
           loop("_refln_", {"index_h", "index_k", "index_l", "F_squared_meas"}, "1 0 0 10\n"),
       "", "gives no standard uncertainties (_refln_F_squared_sigma)"},
      {"an index that is no whole number",
       "data_a\n" + loop("_refln_", items, "1 0 0 10 1\n1.5 0 0 10 1\n"), "",
       "reflection 2 of the loop has index_h \"1.5\", not a whole number"},
      {"a value that is no number",
       "data_a\n" + loop("_refln_", items, "1 0 0 10 1\n2 0 0 abc 1\n"), "",
       "reflection 2 of the loop has _refln_F_squared_meas \"abc\", neither a number nor ? or ."},
      {"a sigma that is no finite number",
       "data_a\n" + loop("_refln_", items, "1 0 0 10 1\n2 0 0 10 inf\n"), "",
       "reflection 2 of the loop has _refln_F_squared_sigma \"inf\", neither a number"},
      {"the Friedel mate's value that is no number",
       "data_a\n" + loop("_refln.", {"index_h", "index_k", "index_l", "pdbx_I_plus",
                                      "pdbx_I_plus_sigma", "pdbx_I_minus", "pdbx_I_minus_sigma"},
                         "1 0 0 10 1 x 1\n"),
       "", "reflection 1 of the loop has _refln.pdbx_I_minus \"x\""},
      {"not CIF", "data_a\nloop_\n_refln_index_h\n'open\n", "", "not a readable CIF"},
  };
  for (const Case& c : cases) {
    // Reaching ADD_FAILURE means that the reader accepted the text. Only RunStop is caught, so an
    // exception of another type counts as a failure too. The messages in left_out are not examined
    // here.
    try {
      read_cif_reflections(c.cif, "x.cif", 1.0, c.block, left_out);
      ADD_FAILURE() << c.what << ": read";
    } catch (const RunStop& stop) {
      EXPECT_NE(std::string(stop.what()).find(c.said), std::string::npos)
          << c.what << ": " << stop.what();
    }
  }
}

// A refinement's data written as a CIF loop, given with --hkl: the model's R1 as from the .hkl;
// a row without a value named in a warning.
TEST(CifReflections, HklTakesACifOfTheSameData) {
  test::TempDir dir;
  dir.copy_in(test::test_data("model/twin4.res"), "t.res");
  dir.copy_in(test::test_data("model/twin4.hkl"), "t.hkl");
  // The loop is made with its header alone, and the rows are appended as they are converted.
  std::string cif =
      "# written from t.hkl\ndata_t\n" +
      loop("_refln_", {"index_h", "index_k", "index_l", "F_squared_meas", "F_squared_sigma"}, "");
  // HKLF 4 rows have fixed columns: twelve characters of indices, then two values of eight.
  // Neighbouring values may touch there, while a CIF separates values by white space, so blanks
  // are put between them. The 0 0 0 row that closes the data is not a reflection and is passed
  // over.
  for (const std::string& line : test::split_lines(dir.read("t.hkl"))) {
    if (line.size() < 28 || line.substr(0, 12) == "   0   0   0") continue;
    cif += line.substr(0, 12) + " " + line.substr(12, 8) + " " + line.substr(20, 8) + "\n";
  }
  // One row more than the .hkl has. It must be reported and not counted, which is why the expected
  // count stays at 3952.
  cif += "1 2 3 ? ?\n";
  dir.write("t.cif", cif);
  const test::RunResult hkl = dir.run({"t.res", "--json", "hkl.json"});
  const test::RunResult loop_cif = dir.run({"t.res", "--hkl", "t.cif", "--json", "cif.json"});
  ASSERT_EQ(hkl.status, 0) << hkl.err;
  ASSERT_EQ(loop_cif.status, 0) << loop_cif.err;
  EXPECT_NE(loop_cif.out.find("t.cif (data block t, _refln_F_squared_meas): 3952 observations"),
            std::string::npos)
      << loop_cif.out;
  EXPECT_NE(loop_cif.err.find("warning: t.cif (data block t): 1 row of the "
                              "_refln_F_squared_meas loop without a value or sigma (? or .) left "
                              "out"),
            std::string::npos)
      << loop_cif.err;
  const auto r1 = [&](const char* name) {
    return nlohmann::json::parse(dir.read(name)).at("computed_from_model").at("r1").get<double>();
  };
  // Both runs share the same t.res, so the data's path into the program is the only difference
  // between the two values.
  EXPECT_NEAR(r1("cif.json"), r1("hkl.json"), 0.0005);
}

// A twin's intensities as a _twin_refln_ loop (the CIF form of an HKLF 5 file), in the CIF with
// the model or given with --hkl, read as the same data written as HKLF 5 beside the model:
// each datum's reflection of the first individual, wherever it stands among the datum's rows
// and in the loop, the datums of the second individual alone counted apart.
TEST(CifReflections, ATwinLoopReadsAsItsHklf5File) {
  test::TempDir dir;
  std::string res = test::read_file(test::test_data("model/twin4.res"));
  // The replacement has the length of the text it replaces, so the rest of the line, such as
  // further HKLF parameters, is kept.
  res.replace(res.find("HKLF 4"), 6, "HKLF 5");
  dir.write("t.res", res);
  // Datum n: the measured row alone (individual 1); or with a partner of individual 2 before
  // it; or the first individual's row as the partner (-1) of a row of individual 2; or a row
  // of individual 2 alone.
  std::string hklf5;
  std::string rows, later;  // the loop's rows; the partners written at the loop's end
  // Counted up before use, so the ids start at 1 and the first datum falls under case 1.
  long datum = 0;
  for (const std::string& line :
       test::split_lines(test::read_file(test::test_data("model/twin4.hkl")))) {
    if (line.size() < 28 || line.substr(0, 12) == "   0   0   0") continue;
    std::string values = " ";
    values.append(line, 12, 8).append(" ").append(line, 20, 8);
    const std::string id = std::to_string(++datum);
    // The partner keeps h and k and gets 99 as its l, in the same four columns. It carries the
    // datum's own intensity, so a reader that took the partner's indices for the first
    // individual's would show it in R1 and not in the data.
    const std::string partner = line.substr(0, 8) + "  99";  // h k 99
    // The 3952 reflections of twin4.hkl fall evenly on the four forms, 988 on each. Those of case
    // 3 have no row of individual 1, which leaves 3952 - 988 = 2964 observations and 988 data of
    // the other domain, the numbers expected below.
    switch (datum % 4) {
      case 0:
        hklf5 += line.substr(0, 28) + "   1\n";
        rows += id + " 1 " + line.substr(0, 12) + values + "\n";
        break;
      case 1:
        // In HKLF 5 a negative number marks a row whose datum goes on in the next row, and a
        // positive one ends it, so the order of rows matters. In the loop the shared datum_id
        // joins them instead; putting the partner in `later` sends it far from its datum, to test
        // that.
        hklf5 += partner + line.substr(12, 16) + "  -2\n" + line.substr(0, 28) + "   1\n";
        later += id + " 2 " + partner + values + "\n";
        rows += id + " 1 " + line.substr(0, 12) + values + "\n";
        break;
      case 2:
        // The mirror of case 1: the first individual's row comes first and carries the minus sign,
        // and the partner closes the datum. In the loop the two rows stand together.
        hklf5 += line.substr(0, 28) + "  -1\n" + partner + line.substr(12, 16) + "   2\n";
        rows += id + " 1 " + line.substr(0, 12) + values + "\n";
        rows += id + " 2 " + partner + values + "\n";
        break;
      case 3:
        hklf5 += line.substr(0, 28) + "   2\n";
        rows += id + " 2 " + line.substr(0, 12) + values + "\n";
        break;
    }
  }
  dir.write("t.hkl", hklf5 + "   0   0   0    0.00    0.00   0\n");
  const std::string twin_loop = loop("_twin_refln_",
                                     {"datum_id", "individual_id", "index_h", "index_k", "index_l",
                                      "F_squared_meas", "F_squared_sigma"},
                                     rows + later);
  dir.write("loop.cif", "data_t\n" + twin_loop);
  // A text field ends where a line begins with a semicolon, so `res` has to end in a newline for
  // the ";" after it to close the field.
  dir.write("deposit.cif", "data_t\n_shelx_res_file\n;\n" + res + ";\n" + twin_loop);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* data;  // the summary's Data line, as far as its count
  };
  // The .res and .hkl pair comes first because its result, models[0], is what the other two are
  // compared with.
  const Case cases[] = {
      {"the HKLF 5 file", {"t.res"}, "t.hkl (HKLF 5): 2964 observations"},
      {"the loop given with --hkl",
       {"t.res", "--hkl", "loop.cif"},
       "loop.cif (data block t, _twin_refln_F_squared_meas, HKLF 5): 2964 observations"},
      {"the loop beside the model in one CIF",
       {"deposit.cif"},
       "deposit.cif (_twin_refln_F_squared_meas, HKLF 5): 2964 observations"},
  };
  std::vector<nlohmann::json> models;
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--json", "x.json"});
    const test::RunResult result = dir.run(args);
    ASSERT_EQ(result.status, 0) << c.what << "\n" << result.err;
    EXPECT_NE(result.out.find(c.data), std::string::npos) << c.what << "\n" << result.out;
    models.push_back(nlohmann::json::parse(dir.read("x.json")).at("computed_from_model"));
  }
  // R1 has to agree to 1e-6, far closer than elsewhere, because the three runs read the same
  // digits and differ only in how the rows are grouped. The fixed 988 guards against all three
  // being wrong in the same way.
  for (std::size_t i = 1; i < models.size(); ++i) {
    EXPECT_EQ(models[i].at("observations"), models[0].at("observations")) << cases[i].what;
    EXPECT_EQ(models[i].at("other_domains"), models[0].at("other_domains")) << cases[i].what;
    EXPECT_EQ(models[i].at("other_domains"), 988) << cases[i].what;
    EXPECT_NEAR(models[i].at("r1").get<double>(), models[0].at("r1").get<double>(), 1e-6)
        << cases[i].what;
  }
  // Without sigma the loop cannot be scored.
  dir.write("bare.cif", "data_t\n" + loop("_twin_refln_",
                                          {"datum_id", "individual_id", "index_h", "index_k",
                                           "index_l", "F_squared_meas"},
                                          "1 1 1 0 0 100.0\n"));
  // A loop without a sigma item is refused outright, naming the file, the block and the item whose
  // uncertainties are wanted.
  const test::RunResult bare = dir.run({"t.res", "--hkl", "bare.cif"});
  EXPECT_EQ(bare.status, 1);
  EXPECT_NE(bare.err.find("bare.cif (data block t): the loop of _twin_refln_F_squared_meas gives "
                          "no standard uncertainties"),
            std::string::npos)
      << bare.err;
}

// A reflection list whose cell items stand in another order, with other items between them,
// reads as the list in the usual order: the same listing; one whose loop lacks sigma is
// refused for that.
TEST(CifReflections, AListsCellIsFoundByName) {
  const std::string usual = test::read_file(test::test_data("tiny.fcf"));
  std::vector<std::string> cell;
  std::string moved;
  // Lines outside the cell are copied as they come. The first six cell lines are held back until
  // the sixth has been seen, and are then written together at that place, so the list keeps its
  // shape except for the cell.
  for (const std::string& line : test::split_lines(usual)) {
    if (!line.starts_with("_cell_")) {
      moved += line + "\n";
    } else if (cell.size() < 6) {
      cell.push_back(line);
      if (cell.size() < 6) continue;
      // The six where they stood, in another order, other items between them.
      for (std::size_t i : {5, 2, 0, 4, 1, 3}) {
        moved += cell[i] + "\n";
        if (i == 0) moved += "_cell_special_details\n;\n measured at 100 K\n;\n_cell_volume 500\n";
      }
    }
  }
  // Fewer than six would mean that the rearranged cell was never written and the comparison below
  // tested something else.
  ASSERT_EQ(cell.size(), 6u);
  // Separate directories let both lists have the same name, so the name cannot make the two
  // listings differ; these are compared character for character.
  test::TempDir a, b;
  a.write("x.fcf", usual);
  b.write("x.fcf", moved);
  ASSERT_EQ(a.run({"x.fcf"}).status, 0);
  const test::RunResult result = b.run({"x.fcf"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(a.read("velsa.lst"), b.read("velsa.lst"));

  std::string no_sigma = usual;
  const std::size_t sigma = no_sigma.find(" _refln_F_squared_sigma\n");
  // Without this check a missing item would make erase throw on npos, and the test would end in an
  // exception in place of a clear failure.
  ASSERT_NE(sigma, std::string::npos);
  // Only the item's name is taken out, while the rows keep their sigma values. The message
  // expected is nevertheless the one about the uncertainties, not one about the number of values
  // in the loop.
  no_sigma.erase(sigma, std::string(" _refln_F_squared_sigma\n").size());
  test::TempDir c;
  c.write("x.fcf", no_sigma);
  const test::RunResult refused = c.run({"x.fcf"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("x.fcf: its reflection loop gives no standard uncertainties "
                             "(_refln_F_squared_sigma)"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(c.exists("velsa.lst"));
}

}  // namespace
}  // namespace velsa
