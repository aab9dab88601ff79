// Journal CIFs as deposited: the model and its data from one data block, named; the atom sites
// when the embedded instructions are `?` or another program's; sites without coordinates named.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace velsa {
namespace {

using test::RunResult;
using test::TempDir;
using test::replaced;

// The text between `item`'s line and the end of its text field replaced by `by`.
std::string field_replaced(const std::string& cif, const std::string& item, const std::string& by) {
  // The opening semicolon's line itself reads as "\n;\n", so the search for the closing one starts
  // item.size() + 2 characters on, just past that semicolon. Started at the item's name, it would
  // take the opening line for the end of the field.
  const std::size_t start = cif.find(item + "\n;");
  const std::size_t end = cif.find("\n;\n", start + item.size() + 2);
  // The empty string signals an item that is absent or has no text field after its name; the tests
  // below assert that a case's text is not empty before running it. Where `start` is npos the sum
  // above wraps round to a small offset, which does no harm because the result is rejected here.
  if (start == std::string::npos || end == std::string::npos) return "";
  // The item's name and the closing semicolon's line both go with the field, so `by` has to bring
  // an item name of its own if one is wanted, and its own final newline, or the next line of the
  // CIF would run on from it.
  return cif.substr(0, start) + by + cif.substr(end + 3);
}

// Runs the program on x.cif once for each case, in a directory of its own, and checks the exit
// status, a part of the summary or stop line, and a part of the warnings. Successful runs that
// computed a model are then held to the refinement's R1, so a block or model wrongly chosen shows
// in the number as well as in the text.
TEST(JournalCif, OneBlocksModelAndDataOrARefusal) {
  const std::string cif =
      test::read_file(test::test_data("real/dk_ml766_twin4_hklf4_notwinlaw.cif"));
  const std::string urea = test::read_file(test::test_data("real/urea_cifvis_embedded_fcf.cif"));
  // The same deposit with its instructions given as unknown, which leaves the atom-site loops as
  // the one source of the model. Several cases below edit this text further.
  const std::string no_res = field_replaced(cif, "_shelx_res_file", "_shelx_res_file ?\n");
  // Cuts the reflection field out whole, from its name to the end of the closing semicolon's line
  // (the + 3), so that a case can take it out of one data block and append it unchanged under
  // another.
  const std::string hkl_field = cif.substr(
      cif.find("_shelx_hkl_file\n;"),
      cif.find("\n;\n", cif.find("_shelx_hkl_file\n;") + 18) + 3 - cif.find("_shelx_hkl_file\n;"));
  // `status` decides where `out` is looked for: in standard output when it is 0, otherwise in
  // standard error, where the stop line goes. An empty `err` demands nothing, since find("")
  // matches at position 0 in any text.
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> args;  // after the file's name
    int status;
    const char* out;  // part of the summary, or of the stop line
    const char* err;  // part of the standard error, or ""
  };
  // Cases with two blocks join two copies of one CIF under different data_ names, so the copies
  // differ in name and in the items added after it. A _refine_ls_dyn_thickness item put right
  // after the block's name is what marks a copy as a dynamical refinement; the case with one such
  // copy puts it first, so that taking the first block would give the wrong answer.
  const Case cases[] = {
      {"as deposited",
       cif,
       {},
       0,
       "Model             x.cif (data block twin4, _shelx_res_file)",
       ""},
      {"_shelx_res_file ?: the atom sites",
       no_res,
       {},
       0,
       "Model             x.cif (data block twin4, _atom_site_ loops; _shelx_res_file is ?)",
       "warning: x.cif (data block twin4): _shelx_res_file is ?: the model is the CIF's atom "
       "sites"},
      {"another program's instructions: the atom sites",
       field_replaced(cif, "_shelx_res_file",
                      "_iucr_refine_instructions_details\n;\n Jana2006 refinement\n  fullmatrix "
                      "\n;\n"),
       {},
       0,
       "_iucr_refine_instructions_details is not a refinement's instructions (no CELL line)",
       "the model is the CIF's atom sites"},
      {"no operators, only the space group's symbol",
       replaced(no_res, "loop_\n _space_group_symop_operation_xyz\n 'x, y, z'\n '-x, -y, -z'\n",
                ""),
       {},
       0,
       "46 atoms (O C H N), 2 symmetry operations",
       ""},
      {"two structures: the first, said",
       cif + replaced(cif, "data_twin4", "data_second"),
       {},
       0,
       "Model             x.cif (data block twin4, _shelx_res_file)",
       "warning: x.cif: 2 data blocks hold a model and its data (twin4 and second): data block "
       "twin4 is analysed, the first; data block second with --block NAME"},
      {"a dynamical refinement before the kinematical one: the kinematical",
       replaced(cif, "data_twin4", "data_dyn\n_refine_ls_dyn_thickness 120") +
           replaced(cif, "data_twin4", "data_kin"),
       {},
       0,
       "Model             x.cif (data block kin, _shelx_res_file)",
       "data block kin is analysed, the one refinement that is kinematical (the other is "
       "dynamical), as VELSA's Fc2 are; data block dyn with --block NAME"},
      {"two dynamical refinements: the first",
       replaced(cif, "data_twin4", "data_a\n_refine_ls_dyn_thickness 120") +
           replaced(cif, "data_twin4", "data_b\n_refine_ls_dyn_thickness 120"),
       {},
       0,
       "Model             x.cif (data block a, _shelx_res_file)",
       "data block a is analysed, the first; data block b with --block NAME"},
      {"a dynamical refinement named with --block",
       replaced(cif, "data_twin4", "data_dyn\n_refine_ls_dyn_thickness 120") +
           replaced(cif, "data_twin4", "data_kin"),
       {"--block", "dyn"},
       0,
       "Model             x.cif (data block dyn, _shelx_res_file)",
       "(data block dyn): the refinement was dynamical"},
      {"two structures, one named",
       cif + replaced(cif, "data_twin4", "data_second"),
       {"--block", "second"},
       0,
       "Model             x.cif (data block second, _shelx_res_file)",
       ""},
      {"two structures with their reflection lists",
       urea + replaced(urea, "data_I\n", "data_II\n"),
       {},
       1,
       "x.cif: 2 data blocks hold a reflection list (I, II): name the one to analyse with --block "
       "NAME",
       ""},
      {"two structures with their reflection lists, one named",
       urea + replaced(urea, "data_I\n", "data_II\n"),
       {"--block", "II"},
       0,
       "(the list in data block II, _iucr_refine_fcf_details)",
       ""},
      {"a block named in a reflection list",
       test::read_file(test::test_data("tiny.fcf")),
       {"--block", "tiny"},
       1,
       "x.cif: --block: the file is one reflection list",
       ""},
      {"a block named that is not there",
       cif,
       {"--block", "third"},
       1,
       "x.cif: no data block named third",
       ""},
      {"the data in another block",
       replaced(cif, hkl_field, "") + "\ndata_measured\n" + hkl_field,
       {},
       1,
       "x.cif: the model stands in data block twin4 and measured data only in data block measured",
       ""},
      {"a site without coordinates",
       replaced(replaced(no_res, "C5 C 0.3618(2) 0.7147(2) 0.40954(17)", "C5 C ? ? ?"),
                "H5 H 0.445639 0.733303 0.452085", "H5 H . . ."),
       {},
       0,
       "Verdict           inconclusive: the model lacks the sites C5, which the CIF gives "
       "without coordinates",
       "warning: x.cif (data block twin4): the site C5 has no coordinates (? or .): left out of "
       "the model"},
  };
  // The ASSERT checks in this loop leave the whole test at the first failure, so the cases after a
  // failing one are not run; the EXPECT checks let the loop go on.
  for (const Case& c : cases) {
    ASSERT_FALSE(c.text.empty()) << c.what << ": the fixture's edit found nothing";
    TempDir dir;
    dir.write("x.cif", c.text);
    std::vector<std::string> args = {"x.cif"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The JSON report is asked for only where a success is expected, because it is read back only
    // in that case.
    if (c.status == 0) args.insert(args.end(), {"--json", "x.json"});
    const RunResult result = dir.run(args);
    ASSERT_EQ(result.status, c.status) << c.what << ": " << result.err;
    const std::string& said = c.status == 0 ? result.out : result.err;
    EXPECT_NE(said.find(c.out), std::string::npos) << c.what << ": " << said;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << c.what << ": " << result.err;
    // A refused run must not leave a listing behind that could be taken for a result. There is no
    // x.json for such a case, so the loop moves on before the parse.
    if (c.status != 0) {
      EXPECT_FALSE(dir.exists("velsa.lst")) << c.what;
      continue;
    }
    // The same structure however it was read: the refinement's R1, 0.0540 (a site left out
    // raises it); the urea lists are the refinement's own.
    const auto json = nlohmann::json::parse(dir.read("x.json"));
    // The value is null where no model was computed, as when a reflection list is judged. The key
    // itself has to be present: operator[] on a const json object must not be given a key that is
    // missing.
    if (json["computed_from_model"].is_null()) continue;
    const double r1 = json["computed_from_model"]["r1"];
    // The case is recognised by the words in its `what`, so rewording that text would send it to
    // the wrong check.
    if (std::string(c.what).find("without coordinates") == std::string::npos) {
      EXPECT_NEAR(r1, 0.0540, 0.0005) << c.what;
    } else {
      // With C5 and H5 left out of the model R1 has to rise. The bound, 0.0545, is the upper edge
      // of the tolerance the other cases have, 0.0540 + 0.0005, so no value can pass as both the
      // full and the reduced model.
      EXPECT_GT(r1, 0.0545) << c.what;
    }
  }
}

// A CIF's atom sites read as the refinement used them: its extinction coefficient and its
// radiation as the instructions' EXTI and NEUT give them (the same R1 both ways), anisotropic
// parameters as U or B; what cannot be read so is said, or refused.
TEST(JournalCif, AtomSitesAsTheRefinementUsedThem) {
  // The expected values come from two directions. twin4.res and twin4.hkl, run with an EXTI or
  // NEUT line added, give the R1 that the CIF's atom sites have to reproduce when the CIF's own
  // items say the same thing; the B and F forms are held to the unchanged refinement's 0.0540.
  const std::string cif =
      test::read_file(test::test_data("real/dk_ml766_twin4_hklf4_notwinlaw.cif"));
  const std::string sites = field_replaced(cif, "_shelx_res_file", "_shelx_res_file ?\n");
  const std::string res = test::read_file(test::test_data("model/twin4.res"));
  const std::string hkl = test::read_file(test::test_data("model/twin4.hkl"));
  // Runs the named file in a fresh directory holding `files` and returns the model's R1, or -1.0
  // if the run failed, a value no R1 can have.
  auto r1_of = [](const std::string& name,
                  const std::vector<std::pair<std::string, std::string>>& files) {
    TempDir dir;
    for (const auto& [file, text] : files) dir.write(file, text);
    const RunResult result = dir.run({name, "--json", "x.json"});
    // This has to be EXPECT: a failed ASSERT returns without a value, which a lambda returning
    // double cannot do.
    EXPECT_EQ(result.status, 0) << result.err;
    return result.status == 0 ? nlohmann::json::parse(dir.read("x.json"))
                                    .at("computed_from_model")
                                    .at("r1")
                                    .get<double>()
                              : -1.0;
  };
  // The refinement's extinction, named by its program or written out in the expression.
  const std::string shelxl_extinction =
      replaced(replaced(sites, "_refine_ls_extinction_method      none",
                        "_refine_ls_extinction_method      'SHELXL-2018/3 (Sheldrick 2018)'"),
               "_refine_ls_extinction_coef        .", "_refine_ls_extinction_coef        0.05(3)");
  // Here the method is unknown and the formula alone identifies the correction. In CIF's notation
  // \l is lambda and \q is theta, so the text is SHELXL's Fc* = kFc[1 + 0.001 x Fc^2 lambda^3 /
  // sin(2 theta)]^(-1/4), and the coefficient 0.05 must act just as EXTI 0.05 does.
  const std::string written_out =
      replaced(replaced(sites, "_refine_ls_extinction_method      none",
                        "_refine_ls_extinction_method      ?\n_refine_ls_extinction_expression\n"
                        " 'Fc^*^=kFc[1+0.001xFc^2^\\l^3^/sin(2\\q)]^-1/4^'"),
               "_refine_ls_extinction_coef        .", "_refine_ls_extinction_coef        0.05(3)");
  // The aniso loop as B = 8 pi^2 U.
  std::string as_b = replaced(sites, " _atom_site_aniso_U_11\n _atom_site_aniso_U_22\n",
                              " _atom_site_aniso_B_11\n _atom_site_aniso_B_22\n");
  // Renames the loop's remaining items to their B forms. All six have to change together, and the
  // values with them below, or the loop would mix the two conventions.
  as_b = replaced(
      replaced(replaced(replaced(as_b, " _atom_site_aniso_U_33\n", " _atom_site_aniso_B_33\n"),
                        " _atom_site_aniso_U_23\n", " _atom_site_aniso_B_23\n"),
               " _atom_site_aniso_U_13\n", " _atom_site_aniso_B_13\n"),
      " _atom_site_aniso_U_12\n", " _atom_site_aniso_B_12\n");
  {
    // The 22 characters are the length of the last item's name with its newline, so `start` is the
    // first character of the first data row.
    const std::size_t start = as_b.find("_atom_site_aniso_B_12\n") + 22;
    // A line holding a single blank ends the loop in this fixture. `end` is the newline that
    // closes the last data row, and the text put back from end + 1 begins with that blank line.
    const std::size_t end = as_b.find("\n \n", start);
    std::string rows;
    for (const std::string& line : test::split_lines(as_b.substr(start, end - start))) {
      std::istringstream words(line);
      std::string label, value;
      words >> label;
      rows += label;
      // Each value after the label is multiplied by 8 pi^2, about 78.957, so a U of 0.0222 is
      // written as a B of 1.752842. std::stod stops at an opening parenthesis, so a value such as
      // 0.0222(5) converts as 0.0222 and its uncertainty is dropped.
      while (words >> value) {
        char b[32];
        std::snprintf(b, sizeof b, " %.6f",
                      std::stod(value) * 8.0 * std::acos(-1.0) * std::acos(-1.0));
        rows += b;
      }
      rows += "\n";
    }
    as_b = as_b.substr(0, start) + rows + as_b.substr(end + 1);
  }
  // Neutron data with the CIF's own scattering lengths, in 10^-12 cm: the natural ones (the
  // same R1 as NEUT's), and deuterium in place of hydrogen (another model).
  auto with_lengths = [&](const char* hydrogen) {
    // The new item is declared last in the atom-type loop, so the length belonging to it has to be
    // the last value of each row; the loop below appends it there.
    std::string text = replaced(sites, " _atom_type_scat_source\n",
                                " _atom_type_scat_source\n _atom_type_scat_length_neutron\n");
    const std::string source = "'International Tables Vol C Tables 4.2.6.8 and 6.1.1.4'";
    std::size_t at = 0;
    // The lengths go to the rows in the order these stand in the loop: carbon, the hydrogen value
    // passed in, nitrogen, oxygen. Another order of rows in the fixture would give the elements
    // each other's lengths without any edit failing.
    for (const char* length : {"0.6646", hydrogen, "0.936", "0.5803"}) {
      // The newline in the search text picks out a row that ends with the source and so has no
      // length yet. After the insertion `at` moves past the source, and the next search finds the
      // next row.
      at = text.find(source + "\n", at);
      // Fewer than four matching rows means the fixture has changed; the empty text then trips the
      // loop's check that the edit found something.
      if (at == std::string::npos) return std::string();
      text.insert(at + source.size(), std::string(" ") + length);
      at += source.size();
    }
    return replaced(text, "_diffrn_radiation_wavelength      0.71073",
                    "_diffrn_radiation_wavelength      1.0\n_diffrn_radiation_probe neutron");
  };
  // Refined against F (_refine_ls_structure_factor_coef F) with the data as F and sigma(F),
  // the rows of an HKLF 3 file: read so, the refinement's R1.
  const std::string against_f = [&] {
    std::string rows;
    for (const std::string& line : test::split_lines(hkl)) {
      int h = 0, k = 0, l = 0;
      double f2 = 0.0, sigma = 0.0;
      // Reads the fixed columns of an HKLF 4 row, three indices of width 4 and two values of width
      // 8. Lines that do not yield all five are skipped, and the row 0 0 0 ends the data.
      if (std::sscanf(line.c_str(), "%4d%4d%4d%8lf%8lf", &h, &k, &l, &f2, &sigma) != 5) continue;
      if (h == 0 && k == 0 && l == 0) break;
      // A negative F2 is possible in measured data and has no real root, so it is taken as 0.
      const double f = std::sqrt(std::max(f2, 0.0));
      char row[64];
      // From F2 = F^2 follows sigma(F) = sigma(F2) / (2F): an F2 of 100 with sigma 4 becomes F
      // 10.00 with sigma 0.20. At F = 0 that would divide by zero, so the square root of sigma(F2)
      // stands in for it.
      std::snprintf(row, sizeof row, "%4d%4d%4d%8.2f%8.2f\n", h, k, l, f,
                    f > 0.0 ? sigma / (2.0 * f) : std::sqrt(sigma));
      rows += row;
    }
    return field_replaced(
        replaced(sites, "_refine_ls_structure_factor_coef  Fsqd",
                 "_refine_ls_structure_factor_coef  F"),
        "_shelx_hkl_file", "_shelx_hkl_file\n;\n" + rows + ";\n");
  }();
  // The two reference values. Both runs use the .res file's own atoms and data and differ from the
  // plain refinement by one inserted line; NEUT is put ahead of SFAC because SHELXL wants it
  // there, so that it governs the scattering factors that follow.
  const double with_exti =
      r1_of("t.res", {{"t.res", replaced(res, "\nFVAR", "\nEXTI 0.05\nFVAR")}, {"t.hkl", hkl}});
  const double with_neut =
      r1_of("t.res", {{"t.res", replaced(res, "\nSFAC", "\nNEUT\nSFAC")}, {"t.hkl", hkl}});
  // `r1` is compared within 0.0005 unless it is negative. An empty `said` is a demand of its own:
  // the run may give no warning beyond the usual ones.
  struct Case {
    const char* what;
    std::string text;
    int status;
    double r1;         // -1: any
    const char* said;  // on the standard error
  };
  const Case cases[] = {
      {"the refinement's extinction coefficient", shelxl_extinction, 0, with_exti, ""},
      {"its expression written out", written_out, 0, with_exti, ""},
      {"another extinction correction",
       replaced(replaced(sites, "_refine_ls_extinction_method      none",
                         "_refine_ls_extinction_method      'B-C type 1 Gaussian isotropic'"),
                "_refine_ls_extinction_coef        .", "_refine_ls_extinction_coef        120(3)"),
       0, -1,
       "the extinction coefficient 120(3) (B-C type 1 Gaussian isotropic) is of a "
       "correction VELSA does not apply"},
      {"neutron data",
       replaced(sites, "_diffrn_radiation_wavelength      0.71073",
                "_diffrn_radiation_wavelength      0.71073\n"
                "_diffrn_radiation_probe           neutron"),
       0, with_neut, ""},
      {"neutron data, the CIF's own lengths", with_lengths("-0.3739"), 0, with_neut, ""},
      {"a subgroup listed beside the space group's symbol",
       replaced(sites, " 'x, y, z'\n '-x, -y, -z'\n", " 'x, y, z'\n"), 0, -1,
       "the CIF lists 1 symmetry operation, its space-group symbol names a group of 2: the "
       "listed ones are used"},
      {"electron data",
       replaced(sites, "_diffrn_radiation_wavelength      0.71073",
                "_diffrn_radiation_wavelength      0.02508\n"
                "_diffrn_radiation_probe           electron"),
       0, -1,
       "the data are of electron diffraction (_diffrn_radiation_probe electron): Fc2 are "
       "computed kinematically"},
      {"the anisotropic parameters as B", as_b, 0, 0.0540, ""},
      {"refined against F, the data F and sigma(F)", against_f, 0, 0.0540,
       "_refine_ls_structure_factor_coef is F and no instructions give the data's HKLF: the "
       "refinement used amplitudes, so the data's rows are read as F and sigma(F) (HKLF 3)"},
      {"an aniso row's label in another case", replaced(sites, "\nC20 0.0222", "\nc20 0.0222"), 0,
       -1,
       "the site C20 is anisotropic (adp_type Uani) without a readable _atom_site_aniso_ row: "
       "taken isotropic"},
  };
  // Guards the two extinction cases. Were EXTI without effect, with_exti would be 0.0540 and a CIF
  // reader that ignored the coefficient would pass them.
  ASSERT_GT(with_exti, 0.055);  // the coefficient matters: 0.0540 without it
  // Deuterium's length (6.67 fm for hydrogen's -3.74) is another model: the CIF's own is read.
  {
    TempDir dir;
    dir.write("x.cif", with_lengths("0.6671"));
    const RunResult result = dir.run({"x.cif", "--json", "x.json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const double r1 = nlohmann::json::parse(dir.read("x.json")).at("computed_from_model").at("r1");
    // The difference asked for is twenty times the tolerance within which two models count as the
    // same here, so falling back on natural hydrogen's length cannot satisfy it.
    EXPECT_GT(std::fabs(r1 - with_neut), 0.01);
  }
  // The warnings the atom sites give as they are (that they are the model, a quote repaired):
  // a case that names nothing says no more.
  auto warnings = [](const std::string& err) {
    long count = 0;
    for (std::size_t at = err.find("warning:"); at != std::string::npos;
         at = err.find("warning:", at + 1)) {
      ++count;
    }
    return count;
  };
  // The baseline is measured on the unedited atom-site CIF and not written as a number, so the
  // cases compare only what their own edit adds.
  const long usual = [&] {
    TempDir dir;
    dir.write("x.cif", sites);
    return warnings(dir.run({"x.cif"}).err);
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.text.empty()) << "the fixture's edit found nothing";
    TempDir dir;
    dir.write("x.cif", c.text);
    const RunResult result = dir.run({"x.cif", "--json", "x.json"});
    ASSERT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    // The search for an empty text above succeeds on anything, so the count is what shows that
    // nothing further was said.
    if (*c.said == '\0') {
      EXPECT_EQ(warnings(result.err), usual) << result.err;
    }
    if (c.status != 0 || c.r1 < 0) continue;
    const double r1 = nlohmann::json::parse(dir.read("x.json")).at("computed_from_model").at("r1");
    EXPECT_NEAR(r1, c.r1, 0.0005);
  }
}

// Operations of another order than the space-group symbol's group are said, but the
// rhombohedral axes' six operations beside an R symbol (which names the hexagonal setting's
// eighteen) are that group.
TEST(JournalCif, SymmetryBesideItsSymbol) {
  // Makes 9 x 9 x 5 = 405 reflections without a fixture file. The generator is a fixed recurrence
  // on an unsigned number, whose overflow wraps by definition, so the data are the same in each
  // run. With 32 bits the first step from seed 7 gives 3429651764, hence an intensity of 10 +
  // 707.7 = 717.7 and a sigma of 22.031. The intensities follow no symmetry; the check is on the
  // warning alone.
  std::string rows;
  unsigned seed = 7;
  for (int h = -4; h <= 4; ++h) {
    for (int k = -4; k <= 4; ++k) {
      for (int l = 0; l <= 4; ++l) {
        seed = seed * 1103515245u + 12345u;
        const double intensity = 10.0 + static_cast<double>((seed >> 8) % 10000) / 10.0;
        rows += std::to_string(h) + " " + std::to_string(k) + " " + std::to_string(l) + " " +
                std::to_string(intensity) + " " + std::to_string(0.5 + 0.03 * intensity) + "\n";
      }
    }
  }
  // The three axes are equal in both cases; the angles decide whether the cell is rhombohedral (80
  // each) or has right angles. The operations and the angles are passed with their final newlines,
  // since the next item follows directly.
  auto cif = [&](const char* ops, const char* symbol, const char* angles) {
    return std::string("data_x\n_cell_length_a 7.1\n_cell_length_b 7.1\n_cell_length_c 7.1\n") +
           angles + "_space_group_name_H-M_alt '" + symbol +
           "'\nloop_\n_space_group_symop_operation_xyz\n" + ops +
           "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
           "_refln_F_squared_sigma\n" +
           rows;
  };
  // The threefold rotation about the body diagonal, which permutes x, y and z, and the same three
  // with inversion: six in all. On hexagonal axes the R centring triples them to the eighteen that
  // the symbol stands for.
  const char* rhombohedral_ops = "x,y,z\nz,x,y\ny,z,x\n-x,-y,-z\n-z,-x,-y\n-y,-z,-x\n";
  const char* rhombohedral_angles =
      "_cell_angle_alpha 80\n_cell_angle_beta 80\n_cell_angle_gamma 80\n";
  const char* square = "_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n";
  struct Case {
    const char* what;
    std::string text;
    bool warned;
  };
  // In the second case four operations are listed, while C centring doubles the group of the
  // symbol to eight. Unlike the rhombohedral six, these do not make up the whole group on any axes
  // the cell could have, so the warning is due.
  const Case cases[] = {
      {"R -3 on rhombohedral axes", cif(rhombohedral_ops, "R -3", rhombohedral_angles), false},
      {"C 2/m listed without its centring",
       cif("x,y,z\n-x,y,-z\n-x,-y,-z\nx,-y,z\n", "C 1 2/m 1", square), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("x.cif", c.text);
    const RunResult result = dir.run({"x.cif"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Comparing the two truth values tests both directions: the warning must appear in the one
    // case and be absent in the other.
    EXPECT_EQ(result.err.find("its space-group symbol names a group of") != std::string::npos,
              c.warned)
        << result.err;
  }
}

// Measured data alone in the forms databases and editors give them: the space group named by
// its number alone (its standard setting taken, said) or by a symbol no table knows (named in
// the stop), lines ended by CR alone, and intensities all at or below zero (said).
TEST(JournalCif, MeasuredDataAsDepositedReadOrRefusedNamingWhy) {
  // Here k and l run from 0 to 4 and h from -4 to 4, which makes 9 x 5 x 5 = 225 rows, the number
  // the successful cases look for in the summary. Intensities lie between 10.0 and 1009.9, so
  // before the negation below all are positive.
  std::string rows;
  unsigned seed = 11;
  for (int h = -4; h <= 4; ++h) {
    for (int k = 0; k <= 4; ++k) {
      for (int l = 0; l <= 4; ++l) {
        seed = seed * 1103515245u + 12345u;
        const double intensity = 10.0 + static_cast<double>((seed >> 8) % 10000) / 10.0;
        rows += std::to_string(h) + " " + std::to_string(k) + " " + std::to_string(l) + " " +
                std::to_string(intensity) + " " + std::to_string(0.5 + 0.03 * intensity) + "\n";
      }
    }
  }
  // The cell is tetragonal, a = b and c different with right angles, so that it agrees with P 4,
  // the group numbered 75. The symmetry items are left to the case, and no operations are listed.
  auto cif = [&](const std::string& symmetry, const std::string& data) {
    return "data_x\n_cell_length_a 7.1\n_cell_length_b 7.1\n_cell_length_c 9.3\n"
           "_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n" +
           symmetry +
           "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_intensity_meas\n"
           "_refln_intensity_sigma\n" +
           data;
  };
  const std::string p4 = "_space_group_name_H-M_alt 'P 4'\n";
  std::string carriage_returns = cif(p4, rows);
  // The text is changed after it is complete, so header, loop and rows alike end in CR and no
  // newline is left in the file.
  std::replace(carriage_returns.begin(), carriage_returns.end(), '\n', '\r');
  std::string negative;  // each row's intensity negated
  for (std::size_t start = 0; start < rows.size();) {
    const std::size_t end = rows.find('\n', start);
    std::string row = rows.substr(start, end - start);
    std::size_t value = 0;
    // Steps over three blanks to the start of the fourth field. In "-4 0 0 238.600000 7.658000"
    // `value` goes 3, 5, 7, and the minus sign is put at 7, before the intensity; the sigma stays
    // positive.
    for (int field = 0; field < 3; ++field) value = row.find(' ', value) + 1;
    negative += row.substr(0, value) + "-" + row.substr(value) + "\n";
    start = end + 1;
  }
  struct Case {
    const char* what;
    std::string text;
    int status;
    const char* said;  // on the standard error
  };
  const Case cases[] = {
      {"a number alone", cif("_space_group_IT_number 75\n", rows), 0,
       "x.cif (data block x): the space group is named by _space_group_IT_number 75 alone: the "
       "group's standard setting, P 4, is taken"},
      {"a number of no group", cif("_space_group_IT_number 999\n", rows), 1,
       "no space-group symbol or number that names them (_space_group_IT_number 999 names no "
       "space group)"},
      {"a symbol of no group", cif("_space_group_name_H-M_alt 'Q 9'\n", rows), 1,
       "(_space_group_name_H-M_alt 'Q 9' names no space group)"},
      {"lines ended by CR alone", carriage_returns, 0, ""},
      {"every intensity negative", cif(p4, negative), 0,
       "x.cif: every intensity is <= 0 (225 observations)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("x.cif", c.text);
    const RunResult result = dir.run({"x.cif"});
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    // The full count shows that no row was lost, which matters most for the CR file, where a
    // reader splitting at newlines alone would see a single line.
    if (c.status == 0) {
      EXPECT_NE(result.out.find("225 observations"), std::string::npos) << result.out;
    }
    // Nothing judged from no intensity, and the verdict says why.
    if (std::string(c.what) == "every intensity negative") {
      EXPECT_NE(result.out.find("not judged: no intensity above 0"), std::string::npos)
          << result.out;
    }
  }
}

}  // namespace
}  // namespace velsa
