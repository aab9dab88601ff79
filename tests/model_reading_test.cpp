// A model and its data read as the refinement reads them: what only re-expresses the original
// gives the original's R1; what is damaged gives a message naming file and line, or a warning
// naming what was left out; no option ever writes over an input.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "input/observations.hpp"
#include "input/shelx_instructions.hpp"
#include "stats/intensity_statistics.hpp"
#include "text/errors.hpp"

namespace velsa {
namespace {

using test::RunResult;
using test::TempDir;
using test::replaced;

// Replaces `from` throughout a copy of the text, from left to right. `from` must not be empty,
// because an empty string is found at any position and the loop would not end.
std::string every(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the text just put in, so a `to` that contains `from` is not replaced
  // again. With "\n" to "\r\n", the break in "a\nb" is found at 1 and the search goes on from 3,
  // past the new "\n" at 2; resuming at 1 would find it again without end.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Each line changed by `change`.
std::string by_line(const std::string& text,
                    const std::function<std::string(const std::string&)>& change) {
  // Each line is written back with its own "\n", so a text with CR LF or a missing last line end
  // does not come out byte for byte as it went in.
  std::string out;
  for (const std::string& line : test::split_lines(text)) out += change(line) + "\n";
  return out;
}

// An .hkl's rows (3I4, 2F8.2, then what follows) with their indices and the rest of the line.
struct HklRow {
  // The index is parsed, so that a case can reindex a row and write it again with `indices`.
  std::array<int, 3> hkl;
  // Kept as the 16 characters of the file, so a case that changes only the index or appends a
  // domain number writes back the same digits.
  std::string values;  // columns 13 to 28
};

// Collects the rows before the closing 0 0 0 row, which is not among them. A data text rebuilt
// from these rows therefore ends with its last reflection unless the case appends kEndRow.
std::vector<HklRow> hkl_rows(const std::string& hkl) {
  std::vector<HklRow> rows;
  for (const std::string& line : test::split_lines(hkl)) {
    // The length is tested before the fields are cut out, since substr throws on a start beyond
    // the line and stoi on a blank field. A closing row shorter than 28 columns is skipped here
    // too and does not end the loop.
    if (line.size() < 28) continue;
    const HklRow row{
        {std::stoi(line.substr(0, 4)), std::stoi(line.substr(4, 4)), std::stoi(line.substr(8, 4))},
        line.substr(12, 16)};
    // The row 0 0 0 marks the end of the data and is no reflection, so whatever follows it in the
    // file is left out.
    if (row.hkl == std::array<int, 3>{0, 0, 0}) break;
    rows.push_back(row);
  }
  return rows;
}

// Writes the three indices right-aligned in four columns each, as the fixed layout needs: {-1, 10,
// 3} gives "  -1  10   3". %4d is a least width, so an index outside -999 to 9999 would push the
// later columns out of place. The 40 characters hold even three ints of 11 characters and the
// closing zero.
std::string indices(const std::array<int, 3>& h) {
  char text[40];
  std::snprintf(text, sizeof text, "%4d%4d%4d", h[0], h[1], h[2]);
  return text;
}

// The closing row in full width: three indices of four columns and two values of eight, 28 columns
// in all.
constexpr const char* kEndRow = "   0   0   0    0.00    0.00\n";

// R1 of the model against its data, and what was said.
struct Outcome {
  // Kept whole, so that a test can check the status and the standard error beside R1.
  RunResult result;
  // Stays at -1, a value no R1 can have, when the run does not end with status 0.
  double r1 = -1.0;
};

// Writes the files into a directory of their own, runs the program there and takes R1 from its
// JSON report. `args` is taken by value because the report option is appended to it. A caller must
// check the status before it uses `r1`.
Outcome run_model(const std::vector<std::pair<std::string, std::string>>& files,
                  std::vector<std::string> args) {
  TempDir dir;
  for (const auto& [name, content] : files) dir.write(name, content);
  args.insert(args.end(), {"--json", "x.json"});
  Outcome outcome;
  outcome.result = dir.run(args);
  // The report is opened only after a run that succeeded. `at` throws when a key is missing, so a
  // report without R1 fails the test instead of leaving -1 to be compared.
  if (outcome.result.status == 0) {
    outcome.r1 = nlohmann::json::parse(dir.read("x.json")).at("computed_from_model").at("r1");
  }
  return outcome;
}

// What only re-expresses the refinement's instructions or data gives the original's R1.
TEST(ModelReading, ReExpressedModelsAndDataGiveTheOriginalsR1) {
  // The model that the cases below rewrite; each replacement relies on the exact spacing of this
  // file's text.
  const std::string res = test::read_file(test::test_data("model/twin4.res"));
  const std::string hkl = test::read_file(test::test_data("model/twin4.hkl"));
  const std::vector<HklRow> rows = hkl_rows(hkl);
  // Builds a data text by passing each row through `row_text`. It captures `rows` by reference and
  // writes no closing row: some cases append kEndRow, the others let the data end with the text.
  auto hkl_of = [&](const std::function<std::string(const HklRow&)>& row_text) {
    std::string out;
    for (const HklRow& row : rows) out += row_text(row);
    return out;
  };
  struct Case {
    const char* what;
    // The complete texts of both files, so a case can change the model, the data or the two
    // together.
    std::string res, hkl;
    const char* warned;  // a warning that names what was not read, or nullptr
  };
  // In the first case the free variables become 0.89450, 0.5 and 1.0. The occupancy 31.0 is 3 * 10
  // + 1 and so means 1 times the third of them, 1.0, the same as the fixed 11.0 it replaces. Were
  // the second FVAR line not to continue the count, 31.0 would find no third variable.
  const Case cases[] = {
      {"free variables on two FVAR lines (atom C1's occupancy from the third)",
       replaced(replaced(res, "FVAR       0.89450", "FVAR 0.89450 0.5\nFVAR 1.0"),
                "0.434753    11.00000", "0.434753    31.00000"),
       hkl, nullptr},
      {"'!' comments on instruction, atom and continuation lines",
       by_line(res,
               [](const std::string& line) {
                 // Titles and remarks stay as they are, since their text is free and a "!" there
                 // starts no comment. The added note holds a "=" on purpose: on an atom line that
                 // ends in "=" the mark before the "!" must still count, and on the other lines
                 // the one inside the note must not.
                 return line.empty() || line.starts_with("REM") || line.starts_with("TITL")
                            ? line
                            : line + " ! a note, = not a continuation";
               }),
       hkl, nullptr},
      {"CR line ends", every(res, "\n", "\r"), every(hkl, "\n", "\r"), nullptr},
      {"CR LF line ends", every(res, "\n", "\r\n"), every(hkl, "\n", "\r\n"), nullptr},
      {"SYMM of the identity and the inversion that LATT 1 gives",
       replaced(res, "LATT  1\n", "LATT  1\nSYMM X, Y, Z\nSYMM -X, -Y, -Z\nSYMM -x,-y,-z\n"), hkl,
       nullptr},
      {"data reindexed (h + k, k, l) and HKLF's matrix that undoes it",
       replaced(res, "HKLF 4", "HKLF 4 1  1 -1 0  0 1 0  0 0 1"),
       hkl_of([](const HklRow& row) {
         // Undone by the matrix in the instructions, whose first row 1 -1 0 forms h' - k' = (h +
         // k) - k = h. The row 1 2 3 is written as 3 2 3, and 3 - 2 gives 1 again. The 1 ahead of
         // the nine elements on the HKLF line is the scale.
         return indices({row.hkl[0] + row.hkl[1], row.hkl[1], row.hkl[2]}) + row.values + "\n";
       }) + kEndRow,
       nullptr},
      {"data on another scale and HKLF's scale", replaced(res, "HKLF 4", "HKLF 4 0.25"),
       hkl_of([](const HklRow& row) {
         // Both values are multiplied by 4 and HKLF's 0.25 takes that back: 12.34 is written as
         // 49.36 and read as 12.34. Two decimals lose nothing here, since four times a number of
         // two decimals has no more than two.
         char values[40];
         std::snprintf(values, sizeof values, "%8.2f%8.2f",
                       4.0 * std::stod(row.values.substr(0, 8)),
                       4.0 * std::stod(row.values.substr(8, 8)));
         return indices(row.hkl) + values + "\n";
       }),
       nullptr},
      {"Fo2 and sigma written without decimal points: two implied, as in an F8.2 field", res,
       hkl_of([](const HklRow& row) {
         // 12.34 becomes the integer 1234, which a field of two implied decimals reads as 12.34.
         // lround is needed because 100 times a decimal fraction can fall just below the whole
         // number, where a plain conversion would cut it to one less. Its result is a long, hence
         // %8ld.
         char values[40];
         std::snprintf(values, sizeof values, "%8ld%8ld",
                       std::lround(100.0 * std::stod(row.values.substr(0, 8))),
                       std::lround(100.0 * std::stod(row.values.substr(8, 8))));
         return indices(row.hkl) + values + "\n";
       }),
       nullptr},
      {"a blank line ends the data, other text after it", res,
       replaced(hkl, "   0   0   0", "\nREM written by the data reduction\n   0   0   0"), nullptr},
      {"HKLF 5, every group one row of component 0", replaced(res, "HKLF 4", "HKLF 5"),
       hkl_of([](const HklRow& row) { return indices(row.hkl) + row.values + "   0\n"; }) + kEndRow,
       nullptr},
      {"HKLF 5, the first domain's row (-1) closed by its partner's (2)",
       replaced(res, "HKLF 4", "HKLF 5"),
       hkl_of([](const HklRow& row) {
         // The negative number says that the group goes on in the next row, the positive 2 closes
         // it. For 1 2 3 the partner is written as -2 -1 -3 with the same Fo2. R1 can only match
         // the original's if the first domain's row stands for the group and the partner is not
         // taken as a further reflection.
         return indices(row.hkl) + row.values + "  -1\n" +
                indices({-row.hkl[1], -row.hkl[0], -row.hkl[2]}) + row.values + "   2\n";
       }) + kEndRow,
       nullptr},
      {"residual peaks before HKLF, with and without their height",
       replaced(res, "HKLF 4",
                "Q1   1   0.1000  0.2000  0.3000  11.00000  0.05    3.23\n"
                "Q2   1   0.4000  0.2000  0.3000  11.00000  0.05\nHKLF 4"),
       hkl, "line 126: 2 residual density peaks (Q) are no atom: left out of Fc2"},
      {"residual peaks after HKLF, END missing",
       replaced(res, "\nEND", "\nQ1    1   0.1000  0.2000  0.3000  11.00000  0.05    1.23"), hkl,
       "after HKLF"},
  };
  // The unchanged files give the R1 that the cases are measured against. This run must itself be
  // silent, otherwise a message on the standard error would say nothing about a case's own change.
  const Outcome original = run_model({{"t.res", res}, {"t.hkl", hkl}}, {"t.res"});
  ASSERT_EQ(original.result.status, 0) << original.result.err;
  EXPECT_EQ(original.result.err, "");
  for (const Case& c : cases) {
    // The file names are the same as in the original run, so the instructions and data are the
    // only difference.
    const Outcome outcome = run_model({{"t.res", c.res}, {"t.hkl", c.hkl}}, {"t.res"});
    ASSERT_EQ(outcome.result.status, 0) << c.what << ": " << outcome.result.err;
    // The tolerance leaves room for rounding, but not for an instruction that is ignored or data
    // that are read differently.
    EXPECT_NEAR(outcome.r1, original.r1, 0.0005) << c.what;
    // A case without `warned` must run without a message; one with it must have that text
    // somewhere in the standard error, where other messages may stand beside it.
    if (c.warned == nullptr) {
      EXPECT_EQ(outcome.result.err, "") << c.what;
    } else {
      EXPECT_NE(outcome.result.err.find(c.warned), std::string::npos)
          << c.what << ": " << outcome.result.err;
    }
  }

  // A journal CIF's embedded instructions: symmetry written with long decimals, fractions,
  // the identity and a repeated operation.
  const std::string cif = test::read_file(test::test_data("real/urea_cifvis_embedded_fcf.cif"));
  // A second baseline, because these variants change the instructions inside a CIF. Here the one
  // file brings the model and the data.
  const Outcome urea = run_model({{"u.cif", cif}}, {"u.cif", "--calculate"});
  ASSERT_EQ(urea.result.status, 0) << urea.result.err;
  // The first variant writes the shift 0.5 as .50000000 and as 1/2 and drops a leading plus sign;
  // the second adds the identity and an operation the group already has. If an added operation
  // were counted twice, the structure factors and with them R1 would change.
  const std::string variants[] = {
      replaced(replaced(cif, "SYMM 0.5+X,0.5-Y,-Z", "SYMM .50000000+X, .500000-Y, -Z"),
               "SYMM 0.5-Y,0.5-X,+Z", "SYMM 1/2-Y,1/2-X,Z"),
      replaced(cif, "LATT -1\n", "LATT -1\nSYMM X,Y,Z\nSYMM -X,-Y,+Z\n"),
  };
  // Only status and R1 are compared here; messages are not checked.
  for (const std::string& variant : variants) {
    const Outcome outcome = run_model({{"u.cif", variant}}, {"u.cif", "--calculate"});
    ASSERT_EQ(outcome.result.status, 0) << outcome.result.err;
    EXPECT_NEAR(outcome.r1, urea.r1, 0.0005);
  }
}

// What is damaged stops with one line naming the file, the line and what to do, or goes on
// with a warning naming what was left out; a stop leaves no listing behind.
TEST(ModelReading, DamagedModelsAndDataAreNamed) {
  const std::string res = test::read_file(test::test_data("model/twin4.res"));
  const std::string hkl = test::read_file(test::test_data("model/twin4.hkl"));
  // Ends nine characters before the closing row: the line end and the last eight columns of the
  // row ahead of it. That leaves 20 of its 28 columns, the number the warning must give.
  const std::string cut_hkl = hkl.substr(0, hkl.find("   0   0   0") - 9);
  struct Case {
    const char* what;
    std::string res, hkl;
    // The command line, which names the model in all cases but the last, where the data file is
    // given alone.
    std::vector<std::string> args;
    // 1 for a run that stops, 0 for one that goes on with a warning.
    int status;
    const char* said;  // on the standard error
  };
  const Case cases[] = {
      {"an atom's number unreadable",
       replaced(res, "0.054780    0.179405", "0.054780    0.17x405"),
       hkl,
       {"t.res"},
       1,
       "t.res, line 25: atom C1: \"0.17x405\" is not a number"},
      {"an atom cut short",
       replaced(res,
                "C1    1    0.054780    0.179405    0.434753    11.00000"
                "    0.02761    0.01788 =\n         0.02593   -0.00019"
                "   -0.00214   -0.00669",
                "C1    1    0.054780"),
       hkl,
       {"t.res"},
       1,
       "t.res, line 25: \"C1    1    0.054780\" names no instruction and is cut short"},
      {"an atom's continuation line lost",
       replaced(res, "=\n         0.02593   -0.00019   -0.00214   -0.00669", ""),
       hkl,
       {"t.res"},
       1,
       "t.res, line 25: atom C1 has 6 numbers"},
      {"instructions cut off before HKLF",
       res.substr(0, res.find("AFIX  43")),
       hkl,
       {"t.res"},
       1,
       "without HKLF or END: the file seems cut off"},
      {"LATT far beyond its range",
       replaced(res, "LATT  1", "LATT 3e9"),
       hkl,
       {"t.res"},
       1,
       "t.res, line 9: LATT 3e9: the lattice type is a whole number from 1 to 7"},
      {"a cell edge of 0",
       replaced(res, "CELL  0.71073   8.1475", "CELL  0.71073   0"),
       hkl,
       {"t.res"},
       1,
       "t.res, line 7: CELL 0 9.426 11.6175 79.43 82.715 79.618 is no cell"},
      {"symmetry operators that form no group (the product of the two twofolds missing)",
       replaced(res, "LATT  1\n", "LATT  1\nSYMM -X, Y, -Z\nSYMM X, -Y, -Z\n"),
       hkl,
       {"t.res"},
       1,
       "t.res, line 10: the symmetry operators (SYMM with LATT's centring and inversion) form "
       "no space group: "},
      {"another file included",
       replaced(res, "LATT  1\n", "LATT  1\n+restraints.inc\n"),
       hkl,
       {"t.res"},
       1,
       "t.res, line 10: +restraints.inc: includes another file"},
      {"data of a kind VELSA does not read",
       replaced(res, "HKLF 4", "HKLF 6"),
       hkl,
       {"t.res"},
       1,
       "HKLF 6: VELSA reads HKLF 3 (F, sigma(F)), HKLF 4 and HKLF 5 data"},
      {"a data file cut inside a row",
       res,
       cut_hkl,
       {"t.res"},
       0,
       "the data end inside this row (20 of its 28 columns): the file seems cut off"},
      {"a solvent correction VELSA does not apply",
       replaced(res, "LATT  1\n", "LATT  1\nSWAT\n"),
       hkl,
       {"t.res"},
       0,
       "t.res, line 10: SWAT: the solvent correction is not applied"},
      {"an atom line begun with a blank: a comment that reads as an atom",
       replaced(res, "\nO001", "\n O001"),
       hkl,
       {"t.res"},
       0,
       "t.res, line 23: the line begins with a blank, so it is a comment (as for the "
       "refinement), yet it reads as atom O001"},
      {"DISP of an element that SFAC does not name",
       replaced(res, "SFAC C H N O\n", "SFAC C H N O\nDISP Cl 0.15 0.16\n"),
       hkl,
       {"t.res"},
       0,
       "t.res, line 11: DISP Cl: no SFAC entry of that name"},
      {"an electron beam's wavelength: the elements' electron factors, said kinematical",
       replaced(res, "CELL  0.71073", "CELL  0.02508"),
       hkl,
       {"t.res"},
       0,
       "t.res: the wavelength 0.02508 A of CELL is an electron beam's: Fc2 are computed "
       "kinematically"},
      {"DISP with f' alone",
       replaced(res, "SFAC C H N O\n", "SFAC C H N O\nDISP O 0.0106\n"),
       hkl,
       {"t.res"},
       0,
       "t.res, line 11: DISP O gives f' alone: f'' is kept at the value computed"},
      {"instructions saved as UTF-16",
       [&] {
         // The two bytes are the byte-order mark of little-endian UTF-16. Each ASCII character
         // then follows as its own byte and a zero byte.
         std::string wide = "\xFF\xFE";
         // The zero is appended as a char. Appended as the literal "\0" it would add nothing,
         // since a C string ends at its first zero.
         for (char c : res) wide += std::string(1, c) + '\0';
         return wide;
       }(),
       hkl,
       {"t.res"},
       1,
       "t.res: UTF-16: save it as plain text (ASCII or UTF-8)"},
      {"data saved as UTF-16 without the byte-order mark",
       res,
       [&] {
         // Built like the model above but with no mark in front, so only the zero bytes between
         // the characters can tell the encoding.
         std::string wide;
         for (char c : hkl) wide += std::string(1, c) + '\0';
         return wide;
       }(),
       {"t.res"},
       1,
       "t.hkl: UTF-16: save it as plain text (ASCII or UTF-8)"},
      {"a NUL byte inside a line is written out, not cut",
       replaced(res, "WGHT    0.042300", std::string("WG") + '\0' + "HT    0.042300"),
       hkl,
       {"t.res"},
       1,
       "t.res, line 21: \"WG\\0HT    0.042300    0.997000\" names no instruction"},
      {"the data named without their model",
       res,
       hkl,
       {"t.hkl"},
       1,
       "t.hkl: measured data (h, k, l, Fo2, sigma) without a model: VELSA needs Fc2, from the "
       "refinement's reflection list (its .fcf of LIST 4 or 6) or from its model; run velsa "
       "t.res"},
  };
  // Each case gets a new directory, so a listing found there can only come from its own run. Both
  // files are written even where the command line names one, since the data are looked up beside
  // the model.
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("t.res", c.res);
    dir.write("t.hkl", c.hkl);
    const RunResult result = dir.run(c.args);
    EXPECT_EQ(result.status, c.status) << c.what << ": " << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << c.what << ": " << result.err;
    // A stop must be a single line and leave no listing. A run that goes on may print further
    // warnings, so for it only the expected text is looked for.
    if (c.status != 0) {
      EXPECT_EQ(test::split_lines(result.err).size(), 1u) << result.err;
      EXPECT_FALSE(dir.exists("velsa.lst")) << c.what;
    }
  }
}

// A CIF model's cell that is no cell stops before the search, naming the cell.
TEST(ModelReading, ACellThatIsNoCellStopsBeforeTheListing) {
  // The edge a is 0, while the symmetry, the atom and the data are complete, so the run has
  // nothing but the cell to stop at.
  TempDir dir;
  dir.write("z.cif",
            "data_x\n_cell_length_a 0\n_cell_length_b 6\n_cell_length_c 7\n_cell_angle_alpha "
            "90\n_cell_angle_beta 90\n_cell_angle_gamma 90\nloop_\n"
            "_space_group_symop_operation_xyz\nx,y,z\nloop_\n_atom_site_label\n"
            "_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n"
            "C1 C 0.1 0.2 0.3\n");
  dir.copy_in(test::test_data("model/twin4.hkl"), "z.hkl");
  // The CIF carries no reflections of its own, so the data are named with --hkl.
  const RunResult result = dir.run({"z.cif", "--hkl", "z.hkl"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("the cell 0 6 7 90 90 90 is no cell"), std::string::npos) << result.err;
  EXPECT_FALSE(dir.exists("velsa.lst"));
}

// No option writes over an input, --force or not, and the refusal never offers --force.
TEST(ModelReading, NoOutputWritesOverAnInput) {
  const std::string res = test::read_file(test::test_data("model/twin4.res"));
  const std::string hkl = test::read_file(test::test_data("model/twin4.hkl"));
  const std::string fcf = test::read_file(test::test_data("tiny.fcf"));
  struct Input {
    // The arguments that name what is read; the output option is appended to them in the loop.
    std::vector<std::string> args;  // the run's input
    // The file may be one the arguments do not name, as t.hkl, which is found through t.res.
    std::string target;             // the input an output is aimed at
  };
  // The cases differ in how the program comes to know the input: named as the model, found beside
  // it, named with --hkl, or named as a reflection list.
  const Input inputs[] = {
      {{"t.res"}, "t.res"},                    // the model
      {{"t.res"}, "t.hkl"},                    // its data, found beside it
      {{"t.res", "--hkl", "d.hkl"}, "d.hkl"},  // its data, named
      {{"t.ins", "--hkl", "d.hkl"}, "t.ins"},  // the model, as .ins
      {{"x.fcf"}, "x.fcf"},                    // a reflection list
  };
  // Five inputs, four output options, and each pair with and without --force make 40 runs. The
  // files are written anew for each, so that damage done by one run cannot hide in the next.
  for (const Input& input : inputs) {
    for (const char* option : {"--hklf5", "--listing", "--json", "--plot"}) {
      for (bool force : {false, true}) {
        TempDir dir;
        dir.write("t.res", res);
        dir.write("t.ins", res);
        dir.write("t.hkl", hkl);
        dir.write("d.hkl", hkl);
        dir.write("x.fcf", fcf);
        std::vector<std::string> args = input.args;
        // The output option follows the input, and its value is the input's own name.
        args.insert(args.end(), {option, input.target});
        if (force) args.push_back("--force");
        const RunResult result = dir.run(args);
        const std::string what =
            input.args[0] + " " + option + " " + input.target + (force ? " --force" : "");
        // Status 2 sets this refusal apart from the 1 of damaged models and data.
        EXPECT_EQ(result.status, 2) << what << ": " << result.err;
        EXPECT_NE(result.err.find("an input, which VELSA never writes over"), std::string::npos)
            << what << ": " << result.err;
        EXPECT_EQ(result.err.find("--force"), std::string::npos) << what << ": " << result.err;
        // All five files are compared with what was written, not just the target, so a run that
        // spoils another file in the directory fails too.
        EXPECT_EQ(dir.read("t.res"), res) << what;
        EXPECT_EQ(dir.read("t.ins"), res) << what;
        EXPECT_EQ(dir.read("t.hkl"), hkl) << what;
        EXPECT_EQ(dir.read("d.hkl"), hkl) << what;
        EXPECT_EQ(dir.read("x.fcf"), fcf) << what;
      }
    }
  }
}

// The space group as the refinement forms it from LATT and SYMM: R-3c (hexagonal axes) in its
// ways of writing.
TEST(ModelReading, SymmetryAsTheRefinementFormsIt) {
  // The instructions are put together from a head, a LATT line, the SYMM lines and a tail, so the
  // cases differ in their symmetry alone.
  const std::string head = "TITL r-3c\nCELL 0.71073 4.99 4.99 17.06 90 90 120\n";
  const std::string tail = "SFAC C O\nC1 1 0 0 0.25 10.33333 0.01\nHKLF 4\nEND\n";
  // Five operations that make six with the identity. LATT 3 triples them by its centring and
  // doubles them by the inversion: 6 * 3 * 2 = 36. A negative LATT leaves the inversion out: 6 * 3
  // = 18.
  const std::string operators =
      "SYMM -Y, X-Y, Z\nSYMM -X+Y, -X, Z\nSYMM Y, X, 1/2-Z\nSYMM -X, -X+Y, 1/2-Z\n"
      "SYMM X-Y, -Y, 1/2-Z\n";
  struct Case {
    const char* what;
    std::string instructions;
    // The size of the whole group, with identity, centring and inversion, not the number of SYMM
    // lines.
    std::size_t operations;
  };
  // The lines added to the middle cases are operations that the group already holds, so they must
  // not raise the count. X+2/3,Y+1/3,Z+1/3, for instance, is one of the two shifts that LATT 3
  // brings.
  const Case cases[] = {
      {"as written", head + "LATT 3\n" + operators + tail, 36},
      {"with the identity and a repeated line",
       head + "LATT 3\nSYMM X,Y,Z\n" + operators + "SYMM -Y, X-Y, Z\n" + tail, 36},
      {"with the inversion that LATT 3 adds",
       head + "LATT 3\n" + operators + "SYMM -X,-Y,-Z\n" + tail, 36},
      {"with decimals", head + "LATT 3\n" + every(operators, "1/2", ".50000000") + tail, 36},
      {"a centring SYMM repeats", head + "LATT 3\n" + operators + "SYMM X+2/3,Y+1/3,Z+1/3\n" + tail,
       36},
      {"without inversion: R3c", head + "LATT -3\n" + operators + tail, 18},
  };
  const StructureModel written = read_shelx_instructions(cases[0].instructions, "r.res");
  std::vector<std::string> group = written.symmetry;
  // Sorted, because the order of the operations may follow the order of the instructions, and only
  // the set matters.
  std::sort(group.begin(), group.end());
  for (const Case& c : cases) {
    const StructureModel model = read_shelx_instructions(c.instructions, "r.res");
    EXPECT_EQ(model.symmetry.size(), c.operations) << c.what;
    // The operations are compared as text, so two spellings of one operation must be read into the
    // same string. The case of 18 is a different group and has its count checked only.
    if (c.operations == 36) {
      std::vector<std::string> sorted = model.symmetry;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, group) << c.what;
    }
  }
}

// What the instructions' syntax allows besides: free variables over several FVAR lines,
// NEUT's scattering lengths, an instruction text that ends in CR alone, a model without atoms.
TEST(ModelReading, InstructionSyntax) {
  // The first FVAR line holds seven values and the second adds the eighth, 0.7. The occupancy 81.0
  // is 8 * 10 + 1, so 1 times the eighth: 0.7. The negative -81.0 stands for 1 minus it: 0.3. The
  // first "!" is part of the title, the second starts a comment.
  const std::string text =
      "TITL x ! not a comment in a title\rCELL 0.71073 5 6 7 90 90 90\rLATT -1\r"
      "NEUT\rSFAC C H\rFVAR 1 0.1 0.2 0.3 0.4 0.5 0.6\rFVAR 0.7 ! the eighth\r"
      "C1 1 0.1 0.2 0.3 81.0 0.02\rH1 2 0.2 0.3 0.4 -81.0 0.03\rHKLF 4\rEND\r";
  const StructureModel model = read_shelx_instructions(text, "n.res");
  ASSERT_EQ(model.atoms.size(), 2u);
  EXPECT_NEAR(model.atoms[0].occupancy, 0.7, 1e-12);
  EXPECT_NEAR(model.atoms[1].occupancy, 0.3, 1e-12);
  EXPECT_TRUE(model.neutron);
  // With NEUT the scattering length is held in the constant term `c`, and the Gaussian factors `a`
  // are all zero, because scattering by a nucleus does not fall off with the angle.
  EXPECT_NEAR(model.types[0].c, 6.646, 1e-9);  // fm
  EXPECT_NEAR(model.types[1].c, -3.739, 1e-9);
  EXPECT_EQ(model.types[0].a, (std::array<double, kGaussians>{}));
  EXPECT_TRUE(model.warnings.empty());
  // DISP before SFAC, and written with $, applies to SFAC's entry.
  const StructureModel disp = read_shelx_instructions(
      "CELL 0.71073 5 6 7 90 90 90\nDISP C 0.5 0.25\nSFAC C H\nDISP $H 0.125 0.0625\n"
      "C1 1 0.1 0.2 0.3 11 0.02\nHKLF 4\nEND\n",
      "d.res");
  // The first DISP comes before the SFAC line that gives C its entry, so its values have to be
  // held until then. The $ in front of H is not part of the element's name.
  EXPECT_DOUBLE_EQ(disp.types[0].f_prime, 0.5);
  EXPECT_DOUBLE_EQ(disp.types[0].f_double_prime, 0.25);
  EXPECT_DOUBLE_EQ(disp.types[1].f_prime, 0.125);
  EXPECT_DOUBLE_EQ(disp.types[1].f_double_prime, 0.0625);
  EXPECT_TRUE(disp.warnings.empty());
  const StructureModel empty =
      read_shelx_instructions("CELL 1 5 6 7 90 90 90\nSFAC C\nHKLF 4\nEND\n", "e.ins");
  // Instructions without atoms are read as an empty model and not refused.
  EXPECT_TRUE(empty.atoms.empty());
}

// HKLF 3 and 5 rows, the matrix's fractional indices, a blank line and a cut row.
TEST(ModelReading, DataRowsAsTheRefinementReadsThem) {
  // One model serves the whole test and is changed as it goes on, so the parts below depend on
  // their order.
  StructureModel model;
  struct Case {
    const char* what;
    int hklf;
    std::string rows;
    // The indices of the observations kept, in the order of the rows.
    std::vector<std::array<int, 3>> read;
    // Groups without a row of the first domain. In the second case the row 5 0 0 of domain 2
    // stands alone and makes this 1.
    long other_domains;
    const char* warned;
  };
  // In HKLF 5 a negative domain number continues the group and a positive one closes it. In the
  // first case -2 and 1 form a group, of which the first domain's row 2 0 0 is read; 0 and a blank
  // number count as domain 1, so the next two rows are groups of their own. A group that is never
  // closed, or that holds two rows of the first domain, is left out with a warning.
  const Case cases[] = {
      {"HKLF 5: partners close with the first domain's row; 0 and blank are 1",
       5,
       "   1   0   0  100.00    1.00  -2\n   2   0   0  100.00    1.00   1\n"
       "   3   0   0  100.00    1.00   0\n   4   0   0  100.00    1.00\n",
       {{2, 0, 0}, {3, 0, 0}, {4, 0, 0}},
       0,
       nullptr},
      {"HKLF 5: the first domain's row a partner, the group closed by domain 2",
       5,
       "   1   0   0  100.00    1.00  -1\n   2   0   0  100.00    1.00   2\n"
       "   5   0   0  100.00    1.00   2\n",
       {{1, 0, 0}},
       1,
       nullptr},
      {"HKLF 5: a group left open at the end",
       5,
       "   1   0   0  100.00    1.00   1\n   2   0   0  100.00    1.00  -1\n",
       {{1, 0, 0}},
       0,
       "line 2: the last HKLF 5 group"},
      {"a blank line ends the data; rows after it said",
       4,
       "   1   0   0  100.00    1.00\n\n   2   0   0  100.00    1.00\n",
       {{1, 0, 0}},
       0,
       "line 2: a blank line ends the data, as for the refinement; the 1 row after it"},
      {"a row 0 0 0 mid-file ends the data; rows after it said",
       4,
       "   1   0   0  100.00    1.00\n   0   0   0    0.00    0.00\n   2   0   0  100.00    1.00\n",
       {{1, 0, 0}},
       0,
       "line 2: the row 0 0 0 ends the data, as for the refinement; the 1 row after it is not"},
      {"every row after the end counted, past more blank lines and text",
       4,
       "   1   0   0  100.00    1.00\n\n\nREM a note\n   2   0   0  100.00    1.00\n\n"
       "   3   0   0  100.00    1.00\n   0   0   0    0.00    0.00\n",
       {{1, 0, 0}},
       0,
       "line 2: a blank line ends the data, as for the refinement; the 2 rows after it are not"},
      {"HKLF 5: a group of two first-domain rows is said, not taken for another domain's",
       5,
       "   1   0   0  100.00    1.00  -1\n   2   0   0  100.00    1.00   1\n"
       "   3   0   0  100.00    1.00   1\n",
       {{3, 0, 0}},
       0,
       "line 1: 1 HKLF 5 group (the first from this line on) holds more than one row of the "
       "first domain"},
      {"a row cut by the end of the text",
       4,
       "   1   0   0  100.00    1.00\n   2   0   0  100.0",
       {{1, 0, 0}},
       0,
       "line 2: the data end inside this row"},
      {"the end row may be short",
       4,
       "   1   0   0  100.00    1.00\n   0   0   0\n",
       {{1, 0, 0}},
       0,
       nullptr},
  };
  for (const Case& c : cases) {
    model.hklf = c.hklf;
    const ObservedData data = read_hklf(c.rows, model, "d.hkl");
    std::vector<std::array<int, 3>> read;
    for (const Observation& o : data.observations) read.push_back(o.hkl);
    EXPECT_EQ(read, c.read) << c.what;
    EXPECT_EQ(data.other_domains, c.other_domains) << c.what;
    if (c.warned == nullptr) {
      // The message behind << is evaluated only when the check fails, that is, when there is a
      // warning, so front() is not called on an empty list.
      EXPECT_TRUE(data.warnings.empty()) << c.what << ": " << data.warnings.front();
    } else {
      // Exactly one warning is expected, and the size is asserted first because the next check
      // takes the first element.
      ASSERT_EQ(data.warnings.size(), 1u) << c.what;
      EXPECT_NE(data.warnings[0].find(c.warned), std::string::npos) << data.warnings[0];
    }
  }
  // HKLF 3: F and sigma(F) become F^2 and 2 F sigma(F); the scale and sm apply.
  model.hklf = 3;
  // The scale applies to F before it is squared: 10 * 2 = 20 gives 400, where scaling the square
  // would give 200. sigma(F) becomes 0.5 * 2 = 1, so sigma(F^2) is 2 * 20 * 1 = 40, and the
  // separate sigma scale makes it 60.
  model.hkl_scale = 2.0;
  model.hkl_sigma_scale = 1.5;
  ObservedData f = read_hklf("   1   2   3   10.00    0.50\n", model, "f.hkl");
  ASSERT_EQ(f.observations.size(), 1u);
  EXPECT_DOUBLE_EQ(f.observations[0].f2, 400.0);
  EXPECT_DOUBLE_EQ(f.observations[0].sigma, 2.0 * 20.0 * 1.0 * 1.5);
  // F = 0 keeps a sigma: sigma(F)^2, as for a CIF's F.
  f = read_hklf("   1   2   3    0.00    0.50\n", model, "f.hkl");
  // By 2 F sigma(F) the sigma would be 0 here. Instead the scaled sigma(F), 0.5 * 2 = 1, is
  // squared and multiplied by the sigma scale, which gives 1.5.
  ASSERT_EQ(f.observations.size(), 1u);
  EXPECT_DOUBLE_EQ(f.observations[0].f2, 0.0);
  EXPECT_DOUBLE_EQ(f.observations[0].sigma, 1.0 * 1.0 * 1.5);
  // A matrix that halves h: odd h become fractional and are left out with a warning.
  model = StructureModel();
  // The new model has dropped the HKLF 3 code and the scales set above. The matrix turns 1 0 0
  // into 0.5 0 0, which is no reflection, and 2 0 0 into 1 0 0, the one observation kept.
  model.hkl_transform = {0.5, 0, 0, 0, 1, 0, 0, 0, 1};
  f = read_hklf("   1   0   0  100.00    1.00\n   2   0   0  100.00    1.00\n", model, "m.hkl");
  ASSERT_EQ(f.observations.size(), 1u);
  EXPECT_EQ(f.observations[0].hkl, (std::array<int, 3>{1, 0, 0}));
  // Rows left out for fractional indices share one warning, which gives the first such line and
  // their number.
  ASSERT_EQ(f.warnings.size(), 1u);
  EXPECT_NE(f.warnings[0].find("m.hkl, line 1: 1 row"), std::string::npos) << f.warnings[0];
  // A short row in the middle of the data stops the run.
  EXPECT_THROW(
      read_hklf("   1   0   0  100.00    1\n   2   0   0  100.00    1.00\n", model, "s.hkl"),
      RunStop);
}

// Rows of 40 sets of four equivalents under 2/m with Friedel's mates, at sigmas that rarely
// round back (1 / sqrt(1 / sigma^2) is not sigma), the sets taken in turn.
std::string scattered_sets() {
  // Four rounds over 40 sets give 160 rows. A set's four equivalents lie a whole round apart, so a
  // merger that relied on neighbouring rows would fail.
  std::string rows;
  for (int round = 0; round < 4; ++round) {
    for (int set = 0; set < 40; ++set) {
      // h runs through 1, 3, 5, 7, 9 and l through 0 to 7, which makes 40 different sets. With h
      // odd and k = 1 the sum h + k is even, so the C centring of the test below removes none of
      // them.
      const int h = 1 + 2 * (set % 5), k = 1, l = set / 5;
      const int sign[4][3] = {{1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}, {1, -1, 1}};
      // Over the four rounds a set passes through all four sign patterns, starting at a different
      // one from its neighbour: set 1 takes patterns 1, 2, 3, 0. No index is written twice, so no
      // row is a repeat.
      const int* s = sign[(round + set) % 4];
      char row[64];
      // The remainders spread the values without a random generator, so each run sees the same
      // rows. The last round is lowered by 20, which makes some intensities negative; the sigmas
      // run from 0.29 to 1.852 before rounding and stay positive.
      std::snprintf(row, sizeof row, "%4d%4d%4d%8.2f%8.2f\n", s[0] * h, s[1] * k, s[2] * l,
                    10.0 + 7.31 * ((set * 13 + round * 7) % 17) - 20.0 * (round == 3),
                    0.29 + 0.071 * ((set * 5 + round * 3) % 23));
      rows += row;
    }
  }
  return rows;
}

// Rows merged while read give the merge of the rows kept: the same sets, means, sigmas and
// counts to the last bit, for the model's list and for the statistics, with rows in scattered
// order (C2: h + k odd absent; 2/m with Friedel's mates; sums that depend on their order).
TEST(ModelReading, RowsMergedWhileReadAsMergedAfter) {
  // A C-centred monoclinic model with one index omitted and a resolution limit, so that the rows
  // can be lost for each of these reasons and the counts of both ways compared.
  StructureModel model;
  model.cell = {10.0, 12.0, 14.0, 90.0, 100.0, 90.0};
  model.symmetry = {"x,y,z", "-x,y,-z", "x+1/2,y+1/2,z", "-x+1/2,y+1/2,-z"};
  model.cuts.omitted = {{2, 2, 0}};
  model.cuts.d_min = 1.0;
  struct Case {
    const char* what;
    std::string rows;
    // How many rows are dropped because index, Fo2 and sigma all equal those of an earlier row.
    long repeated;
  };
  // In the first case 1 1 2 stands three times, two of them repeats, and 0 2 2 with -0.00 and 0.00
  // adds one more: 3. The two rows 2 0 1 differ in sigma and both stay.
  const Case cases[] = {
      {"repeats of earlier rows, scattered, -0 as 0; the same index and Fo2 at another sigma "
       "is no repeat",
       "   1   1   2   10.00    1.00\n   2   0   1    5.00    0.50\n   1   1   2   10.00    1.00\n"
       "   2   0   1    5.00    0.70\n   0   2   2   -0.00    1.00\n   0   2   2    0.00    1.00\n"
       "   1   1   2   10.00    1.00\n",
       3},
      {"equivalents under 2/m and Friedel's mates, in any order, with sums that depend on it",
       "   1   1   2    0.10    1.00\n  -1   1  -2    0.20    1.00\n   3   1   0 1234.56    0.01\n"
       "  -1  -1  -2    0.30    1.00\n   1  -1   2 9999.99  999.00\n  -3  -1   0    0.70    3.00\n"
       "   3  -1   0   -2.50    0.40\n",
       0},
      {"negative intensities; sigma 0 or negative; centring absences, OMIT and d_min cut",
       "   1   1   1   -3.00    2.00\n   1   0   1   40.00    1.00\n   2   1   0    9.00    0.00\n"
       "  -1  -1  -1   -1.00    0.50\n   2   2   0   50.00    1.00\n   9   9   9   50.00    1.00\n"
       "   1   1   1    4.00   -1.00\n   0   1   2   30.00    2.00\n",
       0},
      {"sets of many equivalents at many sigmas, interleaved", scattered_sets(), 0},
  };
  for (const Case& c : cases) {
    // The rows are read without merging here and serve as the yardstick for the two ways of
    // merging while reading.
    ObservedData rows = read_hklf(c.rows, model, "d.hkl");
    // Changes `rows`, so it has to come before the merges below: a repeat left in would weigh in
    // the means.
    EXPECT_EQ(drop_repeated_observations(rows), c.repeated) << c.what;
    const MergedData kept = merge_observations(rows, model);
    // The list that the statistics take; further down it is handed to them row by row.
    const MergedData kept_rows = merge_observations(rows, model, nullptr, false);
    for (const Merging merging : {Merging::for_model, Merging::for_statistics}) {
      ObservedData data = read_hklf(c.rows, model, "d.hkl", 0, merging);
      // The rows must have gone into the merger and not be held as observations as well. It is
      // asserted because the checks below are about its result.
      ASSERT_TRUE(data.merger) << c.what;
      EXPECT_TRUE(data.observations.empty()) << c.what;
      // The repeats must be counted alike although the rows themselves are no longer there.
      EXPECT_EQ(drop_repeated_observations(data), c.repeated) << c.what;
      EXPECT_EQ(data.warnings, rows.warnings) << c.what;
      EXPECT_EQ(data.count(), rows.count()) << c.what;
      // The last argument has to go with the mode the data were read in: true for the model's
      // list, false for the statistics.
      const MergedData merged = merge_observations(data, model, nullptr,
                                                   merging == Merging::for_model);
      const MergedData& expected = merging == Merging::for_model ? kept : kept_rows;
      EXPECT_EQ(merged.absent, expected.absent) << c.what;
      EXPECT_EQ(merged.cut, expected.cut) << c.what;
      EXPECT_EQ(merged.no_sigma, expected.no_sigma) << c.what;
      EXPECT_EQ(merged.centring_absent, expected.centring_absent) << c.what;
      EXPECT_EQ(merged.centring_absent_i_sigma, expected.centring_absent_i_sigma) << c.what;
      // The model's list has to agree in its order too, and in each value to the last bit, so the
      // sums must be formed in the same order both ways. The statistics checks further down do not
      // apply to it.
      if (merging == Merging::for_model) {
        EXPECT_EQ(merged.hkl, kept.hkl) << c.what;
        EXPECT_EQ(merged.f2, kept.f2) << c.what;  // exactly
        EXPECT_EQ(merged.sigma, kept.sigma) << c.what;
        continue;
      }
      // In the order of their first rows, the model's merge of the rows to the bit.
      std::vector<std::array<int, 3>> sorted = merged.hkl;
      // The copy is sorted so that the two lists can be compared as sets; the check also shows
      // that kept.hkl is in order, which the binary search below needs.
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, kept.hkl) << c.what;
      for (std::size_t i = 0; i < merged.hkl.size(); ++i) {
        const std::size_t at = static_cast<std::size_t>(
            std::lower_bound(kept.hkl.begin(), kept.hkl.end(), merged.hkl[i]) - kept.hkl.begin());
        // lower_bound gives the end for an index beyond the last one, and reading f2 there would
        // be out of range.
        ASSERT_LT(at, kept.hkl.size()) << c.what;
        EXPECT_EQ(merged.f2[i], kept.f2[at]) << c.what;
        EXPECT_EQ(merged.sigma[i], kept.sigma[at]) << c.what;
      }
      // The statistics of the rows and of the sets merged while read.
      StatisticsInput from_rows, from_sets;
      from_rows.cell = from_sets.cell = model.cell;
      from_rows.point_group = from_sets.point_group = point_group_on_indices(model.symmetry);
      // One entry per kept row on this side; on the other, below, one per set that was merged
      // while reading.
      for (std::size_t i = 0; i < kept_rows.hkl.size(); ++i)
        from_rows.reflections.push_back({kept_rows.hkl[i], kept_rows.f2[i], kept_rows.sigma[i]});
      for (std::size_t i = 0; i < merged.hkl.size(); ++i)
        from_sets.reflections.push_back({merged.hkl[i], merged.f2[i], merged.sigma[i]});
      // Hands over what was gathered about the sets while they were merged, so that the statistics
      // can treat the entries as sets and not as single rows.
      from_sets.merged = merged.merged_while_read;
      const IntensityStatistics a = intensity_statistics(from_rows, {});
      const IntensityStatistics b = intensity_statistics(from_sets, {});
      EXPECT_EQ(a.reflections, b.reflections) << c.what;
      EXPECT_EQ(a.skipped, b.skipped) << c.what;
      // The sizes are asserted because the loop uses one index for both lists of shells.
      ASSERT_EQ(a.shells.size(), b.shells.size()) << c.what;
      for (std::size_t s = 0; s < a.shells.size(); ++s) {
        // Compared exactly, without a tolerance. A NaN in a shell would fail even if both sides
        // had it, as NaN equals nothing.
        EXPECT_EQ(a.shells[s].mean_i_over_epsilon, b.shells[s].mean_i_over_epsilon) << c.what;
        EXPECT_EQ(a.shells[s].second_moment_acentric, b.shells[s].second_moment_acentric)
            << c.what;
      }
    }
  }
}

// What the data are, said where they could be mistaken: HKLF 3's amplitudes read squared give
// the R1 of the same data as HKLF 4; data whose Fo2 are all negative give no verdict on an R1
// of no reflection; a CIF model's data taken with --hkl from another CIF's block name both
// blocks; NEUT in instructions that cannot be read still makes the atom sites scatter neutrons.
TEST(ModelReading, WhatTheDataAreIsSaid) {
  const std::string res = test::read_file(test::test_data("model/twin4.res"));
  const std::string hkl = test::read_file(test::test_data("model/twin4.hkl"));
  const std::string cif =
      test::read_file(test::test_data("real/dk_ml766_twin4_hklf4_notwinlaw.cif"));
  // The rows rewritten: each value through `f` of Fo2 and sigma, in the fixed layout.
  auto rows = [&](const std::function<std::pair<double, double>(double, double)>& f) {
    // Copies the 12 index columns as text and prints the two new values in eight columns each, so
    // the layout stays at 28 columns. The closing row is left out and the data end with the text.
    std::string text;
    for (const std::string& line : test::split_lines(hkl)) {
      if (line.size() < 28 || line.starts_with("   0   0   0")) continue;
      const auto [value, sigma] = f(std::stod(line.substr(12, 8)), std::stod(line.substr(20, 8)));
      char row[64];
      std::snprintf(row, sizeof row, "%s%8.2f%8.2f\n", line.substr(0, 12).c_str(), value, sigma);
      text += row;
    }
    return text;
  };
  const std::string amplitudes = rows([](double f2, double sigma) {
    // The inverse of what the reader does: Fo2 = 25 with sigma 1 gives F = 5 and sigma(F) = 1 /
    // 10, and 2 * 5 * 0.1 is 1 again. A negative Fo2 becomes F = 0, where that formula would
    // divide by zero; there the root of sigma is written, because the reader squares sigma(F) for
    // F = 0.
    const double f = std::sqrt(std::max(f2, 0.0));
    return std::pair{f, f > 0.0 ? sigma / (2.0 * f) : std::sqrt(sigma)};
  });
  const std::string negative = rows([](double f2, double sigma) {
    // The 1 taken off makes even an Fo2 of 0 negative. The limit of 999 keeps the lowest value at
    // -1000.00, which just fills its eight columns.
    return std::pair{-std::min(std::fabs(f2), 999.0) - 1.0, sigma};
  });
  // The loop names five columns, which the rows of the .hkl supply unchanged as index, Fo2 and
  // sigma. CIF values are separated by blanks, so this works only while neighbouring fields do not
  // touch.
  std::string refln_cif =
      "data_measured\nloop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n"
      "_refln_F_squared_meas\n_refln_F_squared_sigma\n";
  for (const std::string& line : test::split_lines(hkl)) {
    if (line.size() >= 28 && !line.starts_with("   0   0   0")) refln_cif += line + "\n";
  }
  // Instructions that cannot be read as a model (an atom's number damaged), with NEUT.
  std::string neutron_cif = cif;
  // The lengths 12 and 19 are those of the texts searched for and must change with them. If a text
  // is not found, replace throws, so the case cannot quietly run on an unchanged CIF.
  neutron_cif.replace(neutron_cif.find("SFAC C H N O"), 12, "NEUT\nSFAC C H N O");
  neutron_cif.replace(neutron_cif.find("C1    1    0.054780"), 19, "C1    1    0.05x780");
  struct Case {
    const char* what;
    // Name and content of each file the run finds in its directory.
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;
    const char* out;  // part of the summary
    const char* err;  // part of the warnings, or ""
  };
  // The HKLF 3 case asks for one digit of R1 less than the first. Its amplitudes are rounded to
  // two decimals and its negative Fo2 have become 0, so the last digit may differ.
  const Case cases[] = {
      {"HKLF 4", {{"t.res", res}, {"t.hkl", hkl}}, {"t.res"}, "R1 0.0540 (3557 reflections", ""},
      {"HKLF 3: the same data as amplitudes",
       {{"t.res", replaced(res, "HKLF 4", "HKLF 3")}, {"t.hkl", amplitudes}},
       {"t.res"},
       "R1 0.054",
       "t.hkl: HKLF 3: the rows give F and sigma(F), read as Fo2 = F^2 and sigma(Fo2) = 2 F "
       "sigma(F)"},
      {"every Fo2 negative",
       {{"t.res", res}, {"t.hkl", negative}},
       {"t.res"},
       "Verdict           inconclusive: the model's fit cannot be judged: its R1 rests on 0 of "
       "the 3952 reflections",
       ""},
      {"the data of another CIF's block",
       {{"x.cif", cif}, {"d.cif", refln_cif}},
       {"x.cif", "--hkl", "d.cif"},
       "R1 0.0540",
       "d.cif: the data are those of data block measured, the model that of data block twin4 of "
       "x.cif"},
      {"NEUT in instructions that cannot be read",
       {{"x.cif", neutron_cif}},
       {"x.cif"},
       "_atom_site_ loops",
       "the refinement's instructions say NEUT: the atom sites scatter neutrons"},
  };
  for (const Case& c : cases) {
    // Adds the case's name to any failure in the loop body, so the checks below do not have to
    // print it.
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const auto& [name, text] : c.files) {
      // Stops at a text that came out empty, before it can be mistaken for a fault of the run.
      ASSERT_FALSE(text.empty()) << name;
      dir.write(name, text);
    }
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--json", "x.json"});
    const RunResult result = dir.run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    const auto json = nlohmann::json::parse(dir.read("x.json"));
    // The comparison goes through std::string because == on two char pointers would compare
    // addresses. It depends on the wording in the table: if that name is changed there, these
    // verdict checks are skipped without a failure.
    if (std::string(c.what) == "every Fo2 negative") {
      EXPECT_EQ(json.at("verdict"), "inconclusive");
      EXPECT_NE(json.at("verdict_reason").get<std::string>().find("cannot be judged"),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace velsa
