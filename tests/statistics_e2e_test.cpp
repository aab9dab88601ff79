// Measured data without a model, end to end: the same twinned data as instructions without
// atoms with their .hkl, as a CIF reflection loop and as an MTZ file give the same statistics
// and the same judgement; options that need a model are refused; the real files that hold a
// model and its data give, without their atoms, the law their model gives.
#define USE_STD_SNPRINTF            // gemmi's MTZ writer through std::snprintf
#define GEMMI_WRITE_IMPLEMENTATION  // the writer is compiled here, in this one unit
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <functional>
#include <gemmi/mtz.hpp>  // for Mtz, to write an MTZ file as a pipeline would
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "test_support.hpp"
#include "twin_generator.hpp"

namespace velsa::test {
namespace {

using nlohmann::json;

// A merohedral twin in P4 (Laue group 4/m, lattice 4/mmm): the twofold about [1 1 0].
synth::TwinRecipe p4_twin(double fraction) {
  synth::TwinRecipe recipe;
  recipe.cell = {8.3, 8.3, 11.7, 90.0, 90.0, 90.0};
  recipe.symops = {"x, y, z", "-x, -y, z", "-y, x, z", "y, -x, z"};
  recipe.axis = {1, 1, 0};
  recipe.twin_fraction = fraction;
  recipe.overlap = 0.002;
  recipe.d_min = 0.8;
  recipe.atoms = 16;
  recipe.seed = 7;
  return recipe;
}

std::string cell_text(const synth::TwinRecipe& r) {
  char text[128];
  std::snprintf(text, sizeof text, "%.4f %.4f %.4f %.3f %.3f %.3f", r.cell[0], r.cell[1], r.cell[2],
                r.cell[3], r.cell[4], r.cell[5]);
  return text;
}

// Instructions as data reduction writes them (no atoms), with the data in HKLF 4.
std::vector<std::string> write_instructions(const TempDir& dir, const synth::TwinRecipe& r,
                                            const synth::TwinData& data) {
  std::string ins =
      "TITL twin in P4\nCELL 0.71073 " + cell_text(r) + "\nZERR 2 0 0 0 0 0 0\n" + "LATT -1\n";
  for (std::size_t i = 1; i < r.symops.size(); ++i) ins += "SYMM " + r.symops[i] + "\n";
  ins += "SFAC C H\nUNIT 32 32\nHKLF 4\nEND\n";
  dir.write("twin.ins", ins);
  std::string hkl;
  for (const synth::Reflection& x : data.reflections) {
    char line[64];
    std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f\n", x.hkl[0], x.hkl[1], x.hkl[2], x.f2obs,
                  x.sigma);
    hkl += line;
  }
  dir.write("twin.hkl", hkl + "   0   0   0    0.00    0.00\n");
  return {"twin.ins"};
}

// A CIF with the cell, the space group's operators and a _refln_ loop, no model.
std::vector<std::string> write_cif(const TempDir& dir, const synth::TwinRecipe& r,
                                   const synth::TwinData& data) {
  std::string cif = "data_twin\n";
  const char* items[] = {"_cell_length_a",    "_cell_length_b",   "_cell_length_c",
                         "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
  for (std::size_t i = 0; i < 6; ++i) {
    cif += std::string(items[i]) + " " + std::to_string(r.cell[i]) + "\n";
  }
  cif += "loop_\n_space_group_symop_operation_xyz\n";
  for (const std::string& op : r.symops) cif += "'" + op + "'\n";
  cif +=
      "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
      "_refln_F_squared_sigma\n_refln_observed_status\n";
  for (const synth::Reflection& x : data.reflections) {
    char line[96];
    std::snprintf(line, sizeof line, "%d %d %d %.2f %.2f o\n", x.hkl[0], x.hkl[1], x.hkl[2],
                  x.f2obs, x.sigma);
    cif += line;
  }
  dir.write("twin.cif", cif);
  return {"twin.cif"};
}

// A merged MTZ file as a pipeline writes it: H K L, IMEAN and SIGIMEAN, then an amplitude.
std::vector<std::string> write_mtz(const TempDir& dir, const synth::TwinRecipe& r,
                                   const synth::TwinData& data) {
  gemmi::Mtz mtz(true);
  mtz.spacegroup = gemmi::find_spacegroup_by_name("P 4");
  mtz.set_cell_for_all(
      gemmi::UnitCell(r.cell[0], r.cell[1], r.cell[2], r.cell[3], r.cell[4], r.cell[5]));
  mtz.add_dataset("twin").wavelength = 0.71073;
  mtz.add_column("FP", 'F', -1, -1, false);
  mtz.add_column("IMEAN", 'J', -1, -1, false);
  mtz.add_column("SIGIMEAN", 'Q', -1, -1, false);
  std::vector<float> values;
  for (const synth::Reflection& x : data.reflections) {
    const float row[] = {float(x.hkl[0]), float(x.hkl[1]),
                         float(x.hkl[2]), float(std::sqrt(std::max(x.f2obs, 0.0))),
                         float(x.f2obs),  float(x.sigma)};
    values.insert(values.end(), std::begin(row), std::end(row));
  }
  mtz.set_data(values.data(), values.size());
  std::string bytes;
  mtz.write_to_string(bytes);
  dir.write("twin.mtz", bytes);
  return {"twin.mtz"};
}

struct Format {
  const char* name;
  std::function<std::vector<std::string>(const TempDir&, const synth::TwinRecipe&,
                                         const synth::TwinData&)>
      write;
};

const Format kFormats[] = {
    {"instructions without atoms with their .hkl", write_instructions},
    {"a CIF reflection loop", write_cif},
    {"an MTZ file", write_mtz},
};

json run_json(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.end(), {"--json", "out.json", "--plot", "out.svg", "--force"});
  const RunResult result = dir.run(args);
  EXPECT_EQ(result.status, 0) << result.err;
  if (result.status != 0) return json::object();
  EXPECT_NE(result.out.find("Verdict"), std::string::npos) << result.out;
  EXPECT_NE(dir.read("out.svg").find("L-test"), std::string::npos);
  return json::parse(dir.read("out.json"));
}

TEST(DataWithoutModel, EachFormatGivesTheSameStatisticsAndJudgement) {
  struct Case {
    double fraction;
    const char* judgement;
  };
  const Case cases[] = {{0.0, "not twinned"}, {0.3, "twinned"}};
  for (const Case& c : cases) {
    const synth::TwinRecipe recipe = p4_twin(c.fraction);
    const synth::TwinData data = synth::generate(recipe);
    std::vector<double> fractions;
    for (const Format& format : kFormats) {
      SCOPED_TRACE(std::string(format.name) + " at fraction " + std::to_string(c.fraction));
      TempDir dir;
      const json out = run_json(dir, format.write(dir, recipe, data));
      if (out.empty()) continue;
      EXPECT_TRUE(out.at("computed_from_model").is_null());
      EXPECT_FALSE(dir.exists("velsa.lst"));  // no search, no listing
      const json& statistics = out.at("statistics");
      EXPECT_EQ(out.at("measured_data").at("reflections").get<long>(),
                static_cast<long>(data.reflections.size()));
      EXPECT_EQ(statistics.at("judgement"), c.judgement) << statistics.at("judgement_text");
      ASSERT_FALSE(statistics.at("laws").empty());
      const json& law = statistics.at("laws").at(0);
      EXPECT_NEAR(law.at("h_fraction").get<double>(), c.fraction, 0.03);
      EXPECT_NEAR(law.at("britton_fraction").get<double>(), c.fraction, 0.03);
      if (c.fraction > 0) {
        EXPECT_EQ(statistics.at("judged_law"), 1);
        EXPECT_EQ(out.at("verdict"), "twinned");
      }
      fractions.push_back(law.at("h_fraction").get<double>());
    }
    // The three files hold the same data: the same figures, but for the rounding of each.
    for (double f : fractions) EXPECT_NEAR(f, fractions.front(), 0.005);
  }
}

TEST(DataWithoutModel, OptionsThatNeedAModelAreRefused) {
  const synth::TwinRecipe recipe = p4_twin(0.2);
  const synth::TwinData data = synth::generate(recipe);
  TempDir dir;
  write_instructions(dir, recipe, data);
  write_mtz(dir, recipe, data);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{"twin.ins", "--hklf5", "out.hkl"}, 2, "--hklf5: twin.ins holds measured data"},
      {{"twin.ins", "--angle", "120"}, 2, "belongs to the search for twin laws"},
      {{"twin.mtz", "--calculate"}, 1, "no model to compute Fc2 from"},
      {{"twin.ins", "--column", "IMEAN"}, 1, "--column names an MTZ file's intensity column"},
      {{"twin.mtz", "--column", "FP"}, 1, "the amplitude column FP has no standard deviations"},
      {{"twin.mtz", "--column", "INONE"}, 1, "no such column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const RunResult result = dir.run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_FALSE(dir.exists("out.hkl"));
  }
  const RunResult named = dir.run({"twin.mtz", "--column", "IMEAN"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.out.find("IMEAN with SIGIMEAN"), std::string::npos) << named.out;

  // A damaged header whose offset (bytes 5 to 8, in 4-byte words) points before the file or
  // past its end: refused, nothing read from outside the file.
  for (const std::int32_t offset : {0, -7, 1 << 28}) {
    std::string damaged = dir.read("twin.mtz");
    std::memcpy(damaged.data() + 4, &offset, sizeof offset);
    dir.write("damaged.mtz", damaged);
    const RunResult result = dir.run({"damaged.mtz"});
    EXPECT_EQ(result.status, 1) << offset;
    EXPECT_NE(result.err.find(offset > 0 ? "damaged.mtz: the file is cut short ("
                                         : "damaged.mtz: not a readable MTZ file"),
              std::string::npos)
        << result.err;
  }
}

// The CIF without its model: the refinement's instructions, the list computed from them and
// the loops of atom sites left out; the cell, the symmetry and the measured data kept.
std::string without_model(const std::string& cif) {
  const std::vector<std::string> lines = split_lines(cif);
  auto trimmed = [](const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : line.substr(first);
  };
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string text = trimmed(lines[i]);
    if (text.starts_with("_iucr_refine_instructions_details") ||
        text.starts_with("_shelx_res_file") || text.starts_with("_iucr_refine_fcf_details")) {
      // Its text field, from the line that opens it with ";" to the one that closes it.
      if (i + 1 < lines.size() && lines[i + 1].starts_with(";")) {
        ++i;
        while (i + 1 < lines.size() && !lines[i + 1].starts_with(";")) ++i;
        ++i;
      }
      continue;
    }
    if (text == "loop_" && i + 1 < lines.size() &&
        trimmed(lines[i + 1]).starts_with("_atom_site")) {
      ++i;
      while (i + 1 < lines.size() && trimmed(lines[i + 1]).starts_with("_")) ++i;
      while (i + 1 < lines.size()) {
        const std::string next = trimmed(lines[i + 1]);
        if (next.empty() || next.starts_with("_") || next == "loop_" || next.starts_with("data_")) {
          break;
        }
        ++i;
      }
      continue;
    }
    out += lines[i] + "\n";
  }
  return out;
}

// The statistics' law behind each law of a twin model, with its fitted fraction: its name and
// its number in the statistics' list (0: the law is no operation of the lattice).
struct ModelLaw {
  std::string name;
  std::size_t statistics_law = 0;
  double fitted = 0.0;
};

std::vector<ModelLaw> model_laws(const json& out) {
  std::vector<ModelLaw> laws;
  if (out.at("twin_model").is_null()) return laws;
  for (const json& n : out.at("twin_model").at("laws")) {
    const json& law = out.at("laws").at(n.get<std::size_t>() - 1);
    ModelLaw found;
    found.fitted = law.at("twin_fraction").get<double>();
    if (!law.at("model_free").is_null()) {
      found.statistics_law = law.at("model_free").at("statistics_law").get<std::size_t>();
      found.name = out.at("statistics")
                       .at("laws")
                       .at(found.statistics_law - 1)
                       .at("name")
                       .get<std::string>();
    }
    laws.push_back(found);
  }
  return laws;
}

// Each real file that holds a model and its data, run without its model, finds the law its
// model finds (the statistics' laws are those of the lattice: the same list, in the same order,
// with or without the model): no law where the model has none; where the model has laws, the
// law the statistics' figures point at is one of them, and the model's first law (its largest
// fraction) shows an H fraction within 0.05 of its fit. (The twin of atomstwoline.cif has four
// domains, a fourfold about c: its twofolds about [1 1 0] and [1 0 0] both show.)
TEST(DataWithoutModel, RealModelAndDataFilesGiveTheirModelsLawWithoutTheirAtoms) {
  const char* files[] = {"atomstwoline", "dk_ml766_twin4_hklf4_notwinlaw",
                         "urea_cifvis_embedded_fcf"};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string cif = read_file(test_data(std::string("real/") + name + ".cif"));
    dir.write("model.cif", cif);
    dir.write("data.cif", without_model(cif));
    const json with = run_json(dir, {"model.cif"});
    const json without = run_json(dir, {"data.cif"});
    if (with.empty() || without.empty()) continue;
    ASSERT_TRUE(without.at("computed_from_model").is_null());
    ASSERT_FALSE(without.at("measured_data").is_null());
    const std::vector<ModelLaw> laws = model_laws(with);
    const json& statistics = without.at("statistics");
    const std::string judgement = statistics.at("judgement");
    if (laws.empty()) {
      // No twin; or, where a caution keeps the statistics from judging, no law pointed at.
      EXPECT_TRUE(judgement == "not twinned" || judgement == "higher symmetry" ||
                  (judgement == "not judged" && statistics.at("judged_law").is_null()))
          << statistics.at("judgement_text");
      continue;
    }
    ASSERT_FALSE(statistics.at("judged_law").is_null()) << statistics.at("judgement_text");
    const std::string pointed =
        statistics.at("laws").at(statistics.at("judged_law").get<std::size_t>() - 1).at("name");
    bool among = false;
    for (const ModelLaw& law : laws) among = among || law.name == pointed;
    EXPECT_TRUE(among) << pointed << " is none of the model's laws";
    const ModelLaw& first = laws.front();
    ASSERT_GT(first.statistics_law, 0u) << "the model's first law is no law of the lattice";
    const json& figures = statistics.at("laws").at(first.statistics_law - 1);
    EXPECT_TRUE(figures.at("judged").get<bool>());
    EXPECT_NEAR(figures.at("h_fraction").get<double>(), first.fitted, 0.05) << first.name;
  }
}

// An MTZ file of the recipe's data as `columns` say: each a label, a type and the value of a
// reflection; `space_group` and `cell` as written (the recipe's when empty).
struct MtzColumn {
  const char* label;
  char type;
  std::function<float(const synth::Reflection&)> value;
};

std::string mtz_bytes(const synth::TwinData& data, const std::vector<MtzColumn>& columns,
                      const std::array<double, 6>& cell, const char* space_group = "P 4") {
  gemmi::Mtz mtz(true);
  mtz.spacegroup = gemmi::find_spacegroup_by_name(space_group);
  mtz.set_cell_for_all(gemmi::UnitCell(cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]));
  mtz.add_dataset("twin").wavelength = 0.71073;
  for (const MtzColumn& column : columns) mtz.add_column(column.label, column.type, -1, -1, false);
  std::vector<float> values;
  for (const synth::Reflection& x : data.reflections) {
    values.insert(values.end(), {float(x.hkl[0]), float(x.hkl[1]), float(x.hkl[2])});
    for (const MtzColumn& column : columns) values.push_back(column.value(x));
  }
  mtz.set_data(values.data(), values.size());
  std::string bytes;
  mtz.write_to_string(bytes);
  return bytes;
}

float amplitude(const synth::Reflection& x) { return float(std::sqrt(std::max(x.f2obs, 0.0))); }
float amplitude_sigma(const synth::Reflection& x) {
  return float(x.sigma / (2.0 * std::sqrt(std::max(x.f2obs, 0.0)) + std::sqrt(x.sigma)));
}
const std::vector<MtzColumn> kIntensities = {
    {"IMEAN", 'J', [](const synth::Reflection& x) { return float(x.f2obs); }},
    {"SIGIMEAN", 'Q', [](const synth::Reflection& x) { return float(x.sigma); }}};

// Every 80-byte header record of an MTZ file that begins with `word`, replaced by `record`.
std::string with_record(std::string bytes, const std::string& word, const std::string& record) {
  std::int32_t offset = 0;
  std::memcpy(&offset, bytes.data() + 4, sizeof offset);
  bool found = false;
  for (std::size_t at = 4 * std::size_t(offset - 1); at + 80 <= bytes.size(); at += 80) {
    if (bytes.compare(at, 3, "END") == 0) break;
    if (bytes.compare(at, word.size(), word) == 0) {
      std::string padded = record;
      padded.resize(80, ' ');
      bytes.replace(at, 80, padded);
      found = true;
    }
  }
  EXPECT_TRUE(found) << "no record " << word;
  return bytes;
}

// MTZ files as pipelines write them, each read right or refused naming the file and what is
// wrong: amplitudes alone squared (said), a compressed file read as the plain one, a cell of
// zeros, indices that are no whole number, a header declaring more rows than the file holds,
// a space group the cell does not have, a file cut short in its rows or its header, values
// that are none (infinite, 1e38) and one missing as VALM says, and intensities in two
// datasets (the first read, said).
TEST(DataWithoutModel, MtzFilesOfPipelinesReadRightOrRefused) {
  const synth::TwinRecipe recipe = p4_twin(0.3);
  const synth::TwinData data = synth::generate(recipe);
  const std::string plain = mtz_bytes(data, kIntensities, recipe.cell);
  auto with_index = [&](float index) {
    std::string bytes = plain;
    std::memcpy(bytes.data() + 80 + 4 * 5 * 2, &index, sizeof index);  // row 3's H
    return bytes;
  };
  auto with_intensity = [&](float value, const std::string& bytes) {
    std::string changed = bytes;
    std::memcpy(changed.data() + 80 + 4 * 5 * 2 + 4 * 3, &value, sizeof value);  // row 3's IMEAN
    return changed;
  };
  std::int32_t offset = 0;
  std::memcpy(&offset, plain.data() + 4, sizeof offset);
  const std::size_t header = 4 * std::size_t(offset - 1);
  // Intensities in two datasets, as a pipeline that keeps each sweep writes them.
  const std::string two_datasets = [&] {
    gemmi::Mtz mtz(true);
    mtz.spacegroup = gemmi::find_spacegroup_by_name("P 4");
    mtz.set_cell_for_all(gemmi::UnitCell(recipe.cell[0], recipe.cell[1], recipe.cell[2], 90, 90, 90));
    mtz.add_dataset("first");
    mtz.add_column("IMEAN", 'J', -1, -1, false);
    mtz.add_column("SIGIMEAN", 'Q', -1, -1, false);
    mtz.add_dataset("second");
    mtz.add_column("I_second", 'J', -1, -1, false);
    mtz.add_column("SIGI_second", 'Q', -1, -1, false);
    std::vector<float> values;
    for (const synth::Reflection& x : data.reflections) {
      values.insert(values.end(), {float(x.hkl[0]), float(x.hkl[1]), float(x.hkl[2]),
                                   float(x.f2obs), float(x.sigma), 1.0f, 1.0f});
    }
    mtz.set_data(values.data(), values.size());
    std::string bytes;
    mtz.write_to_string(bytes);
    return bytes;
  }();
  // Unmerged data with their batch headers, whose binary orientation blocks (185 words each)
  // leave the records after them off the header's 80-character grid.
  const std::string with_batches = [&] {
    gemmi::Mtz mtz(true);
    mtz.spacegroup = gemmi::find_spacegroup_by_name("P 4");
    mtz.set_cell_for_all(gemmi::UnitCell(recipe.cell[0], recipe.cell[1], recipe.cell[2], 90, 90, 90));
    mtz.add_dataset("sweep");
    mtz.add_column("M/ISYM", 'Y', -1, -1, false);
    mtz.add_column("BATCH", 'B', -1, -1, false);
    mtz.add_column("I", 'J', -1, -1, false);
    mtz.add_column("SIGI", 'Q', -1, -1, false);
    std::vector<float> values;
    for (const synth::Reflection& x : data.reflections) {
      values.insert(values.end(), {float(x.hkl[0]), float(x.hkl[1]), float(x.hkl[2]), 1.0f, 1.0f,
                                   float(x.f2obs), float(x.sigma)});
    }
    mtz.set_data(values.data(), values.size());
    for (int number = 1; number <= 3; ++number) {
      gemmi::Mtz::Batch batch;
      batch.number = number;
      batch.set_cell(mtz.cell);
      batch.set_dataset_id(1);
      mtz.batches.push_back(batch);
    }
    std::string bytes;
    mtz.write_to_string(bytes);
    return bytes;
  }();
  struct Case {
    const char* file;
    std::string bytes;
    int status;
    std::string message;  // on the standard error
    long missing = 0;     // rows without a value
  };
  const Case cases[] = {
      {"plain.mtz", plain, 0, ""},
      {"batches.mtz", with_batches, 0, ""},
      {"two_datasets.mtz", two_datasets, 0,
       "two_datasets.mtz: intensities in more than one dataset: those of dataset first (IMEAN "
       "with SIGIMEAN) are read, not I_second (dataset second); name the column to read with "
       "--column NAME"},
      // A missing value as the header's VALM names it, and values that are none.
      {"valm.mtz", with_intensity(-999.0f, with_record(plain, "VALM", "VALM -999")), 0, "", 1},
      {"infinite.mtz", with_intensity(INFINITY, plain), 1,
       "infinite.mtz: row 3 has IMEAN = inf, which is no measured value"},
      {"1e38.mtz", with_intensity(1e38f, plain), 1,
       "1e38.mtz: row 3 has IMEAN = 1e+38, which is no measured value"},
      // Cut short within the rows, and within the header (its END record gone).
      {"cut_rows.mtz", plain.substr(0, 5000), 1,
       "cut_rows.mtz: the file is cut short (5000 bytes, the header expected at byte " +
           std::to_string(header) + ")"},
      {"cut_header.mtz", plain.substr(0, plain.size() - 200), 1,
       "cut_header.mtz: the file is cut short (" + std::to_string(plain.size() - 200) +
           " bytes, the header expected at byte " + std::to_string(header) +
           "; the header ends with no END record)"},
      {"plain.mtz.gz", gzip_of(plain), 0, ""},
      {"amplitudes.mtz",
       mtz_bytes(data, {{"F", 'F', amplitude}, {"SIGF", 'Q', amplitude_sigma}}, recipe.cell), 0,
       "the amplitudes F with SIGF are squared"},
      {"zero_cell.mtz",
       with_record(with_record(plain, "CELL ", "CELL 0 0 0 0 0 0"), "DCELL", "DCELL 1 0 0 0 0 0 0"),
       1, "zero_cell.mtz: the header's cell 0 0 0 0 0 0 is no cell"},
      {"nan.mtz", with_index(NAN), 1, "nan.mtz: row 3 has H = nan, not a whole number"},
      {"huge.mtz", with_index(1e30f), 1, "huge.mtz: row 3 has H = 1e+30, not a whole number"},
      {"half.mtz", with_index(2.5f), 1, "half.mtz: row 3 has H = 2.5, not a whole number"},
      {"rows.mtz", with_record(plain, "NCOL", "NCOL        5    150000000        0"), 1,
       "rows.mtz: the header declares 150000000 rows of 5 columns"},
      {"batches.mtz", with_record(plain, "NCOL", "NCOL        5    1000     9000000"), 1,
       "batches.mtz: the header declares 9000000 batches"},
      {"orthorhombic.mtz", mtz_bytes(data, kIntensities, {8.3, 9.1, 11.7, 90, 90, 90}), 1,
       "orthorhombic.mtz: the cell 8.3 9.1 11.7 90 90 90 does not have the symmetry of the space "
       "group"},
  };
  std::vector<double> fractions;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    dir.write(c.file, c.bytes);
    if (c.status != 0) {
      const RunResult result = dir.run({c.file});
      EXPECT_EQ(result.status, c.status);
      EXPECT_NE(result.err.find("velsa: " + c.message), std::string::npos)
          << result.err;
      EXPECT_EQ(result.err.find("vector::"), std::string::npos) << result.err;
      continue;
    }
    const json out = run_json(dir, {c.file});
    if (out.empty()) continue;
    EXPECT_EQ(out.at("measured_data").at("reflections").get<long>(),
              static_cast<long>(data.reflections.size()) - c.missing);
    fractions.push_back(out.at("statistics").at("laws").at(0).at("h_fraction").get<double>());
    const RunResult result = dir.run({c.file});
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  for (double f : fractions) EXPECT_NEAR(f, 0.3, 0.04);
}

// Amplitudes given as intensities (an intensity column, an .hkl's Fo2, a CIF's intensity_meas
// holding F): narrower than a perfect twin, which no intensities are: no verdict, said.
TEST(DataWithoutModel, AmplitudesGivenAsIntensitiesGiveNoVerdict) {
  for (const double fraction : {0.0, 0.3, 0.5}) {
    SCOPED_TRACE(fraction);
    // Enough atoms for Wilson's distribution, as in a protein.
    synth::TwinRecipe recipe = p4_twin(fraction);
    recipe.cell = {16.0, 16.0, 22.0, 90.0, 90.0, 90.0};
    recipe.atoms = 200;
    recipe.d_min = 1.2;
    synth::TwinData data = synth::generate(recipe);
    for (synth::Reflection& x : data.reflections) {
      const double f = std::sqrt(std::max(x.f2obs, 0.0));
      x.sigma = x.sigma / (2.0 * f + std::sqrt(x.sigma));
      x.f2obs = f;
    }
    for (const Format& format : kFormats) {
      SCOPED_TRACE(format.name);
      TempDir dir;
      const json out = run_json(dir, format.write(dir, recipe, data));
      if (out.empty()) continue;
      const json& statistics = out.at("statistics");
      EXPECT_EQ(statistics.at("judgement"), "not judged") << statistics.at("judgement_text");
      EXPECT_NE(statistics.at("judgement_text").get<std::string>().find("not intensities"),
                std::string::npos)
          << statistics.at("judgement_text");
    }
  }
}

// Every row given twice is the same measurement twice: said, and the figures those of once.
TEST(DataWithoutModel, RowsGivenTwiceCountOnce) {
  const synth::TwinRecipe recipe = p4_twin(0.45);
  const synth::TwinData once = synth::generate(recipe);
  synth::TwinData twice = once;
  twice.reflections.insert(twice.reflections.end(), once.reflections.begin(),
                           once.reflections.end());
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    TempDir dir;
    const json single = run_json(dir, format.write(dir, recipe, once));
    const std::vector<std::string> args = format.write(dir, recipe, twice);
    const json doubled = run_json(dir, args);
    if (single.empty() || doubled.empty()) continue;
    EXPECT_EQ(doubled.at("statistics"), single.at("statistics"));
    const RunResult result = dir.run(args);
    EXPECT_NE(result.err.find(std::to_string(once.reflections.size()) +
                              " rows repeat an earlier row exactly"),
              std::string::npos)
        << result.err;
  }
}

// A PDB structure-factor file (mmCIF items): intensities, else amplitudes squared (said), the
// anomalous pair as Friedel mates, and of several data blocks the first with intensities.
TEST(DataWithoutModel, PdbStructureFactorFilesAreRead) {
  const synth::TwinRecipe recipe = p4_twin(0.3);
  const synth::TwinData data = synth::generate(recipe);
  auto block = [&](const std::string& name, const std::vector<std::string>& items,
                   const std::function<std::string(const synth::Reflection&)>& values) {
    std::string cif = "data_" + name + "\n_cell.entry_id 1ABC\n";
    const char* cell[] = {"length_a", "length_b", "length_c", "angle_alpha", "angle_beta",
                          "angle_gamma"};
    for (std::size_t i = 0; i < 6; ++i) {
      cif += std::string("_cell.") + cell[i] + " " + std::to_string(recipe.cell[i]) + "\n";
    }
    cif += "_symmetry.entry_id 1ABC\n_symmetry.space_group_name_H-M 'P 4'\nloop_\n";
    for (const char* item : {"crystal_id", "wavelength_id", "scale_group_code", "index_h",
                             "index_k", "index_l", "status"}) {
      cif += std::string("_refln.") + item + "\n";
    }
    for (const std::string& item : items) cif += "_refln." + item + "\n";
    for (const synth::Reflection& x : data.reflections) {
      cif += "1 1 1 " + std::to_string(x.hkl[0]) + " " + std::to_string(x.hkl[1]) + " " +
             std::to_string(x.hkl[2]) + " o " + values(x) + "\n";
    }
    return cif;
  };
  auto number = [](double v) { return std::to_string(v); };
  const std::string intensities =
      block("r1abcsf", {"intensity_meas", "intensity_sigma"},
            [&](const synth::Reflection& x) { return number(x.f2obs) + " " + number(x.sigma); });
  const std::string amplitudes =
      block("r1abcsf", {"F_meas_au", "F_meas_sigma_au"}, [&](const synth::Reflection& x) {
        return number(amplitude(x)) + " " + number(amplitude_sigma(x));
      });
  // I(+) of h and I(-) of -h: one reflection's two measurements, merged as Friedel mates.
  const std::string anomalous = block(
      "r1abcsf", {"pdbx_I_plus", "pdbx_I_plus_sigma", "pdbx_I_minus", "pdbx_I_minus_sigma"},
      [&](const synth::Reflection& x) {
        return number(x.f2obs) + " " + number(x.sigma) + " " + number(x.f2obs) + " " +
               number(x.sigma);
      });
  struct Case {
    const char* name;
    std::string cif;
    const char* warning;
  };
  const Case cases[] = {
      {"intensities", intensities, ""},
      {"amplitudes", amplitudes, "the amplitudes _refln.F_meas_au are squared"},
      {"anomalous pair", anomalous, ""},
      {"two blocks", amplitudes + "data_r1abcAsf" + intensities.substr(intensities.find('\n')),
       "2 data blocks hold measured data (r1abcsf and r1abcAsf): data block r1abcAsf is analysed, "
       "the first that gives intensities"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("1abc-sf.cif", c.cif);
    const json out = run_json(dir, {"1abc-sf.cif"});
    if (out.empty()) continue;
    EXPECT_EQ(out.at("measured_data").at("reflections").get<long>(),
              static_cast<long>(data.reflections.size()));
    EXPECT_NEAR(out.at("statistics").at("laws").at(0).at("h_fraction").get<double>(), 0.3, 0.04);
    const RunResult result = dir.run({"1abc-sf.cif"});
    EXPECT_NE(result.err.find(c.warning), std::string::npos) << result.err;
  }
}

// Unmerged data of P 3: each set of equivalents measured three times (h k l, -h-k h l and
// k -h-k l), the sets' intensities drawn at random (Wilson's acentric distribution), each
// measurement within its sigma of the set's. Labelled P 6 2 2, unrelated sets are merged as
// equivalents: said, and the statistics judge nothing. `unique`: one row of each set of
// P 6 2 2's equivalents only, which measures nothing.
struct P3Rows {
  std::vector<std::array<int, 3>> hkl;
  std::vector<double> f2, sigma;
};

P3Rows p3_rows(bool unique) {
  P3Rows rows;
  std::uint64_t state = 12345;
  auto uniform = [&] {  // a linear congruential generator (Knuth, MMIX), for a fixed sequence
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (double((state >> 11) + 1)) / 9007199254740993.0;
  };
  const gemmi::GroupOps p622 = gemmi::find_spacegroup_by_name("P 6 2 2")->operations();
  std::vector<std::array<int, 3>> seen;
  for (int h = -8; h <= 8; ++h) {
    for (int k = -8; k <= 8; ++k) {
      for (int l = 0; l <= 8; ++l) {
        // One of each P 3 set (with its Friedel mate): h >= 0, k >= 0, not 0 0 0.
        if (h < 0 || k < 0 || (h == 0 && k == 0 && l == 0)) continue;
        if (h == 0 && k > 0) continue;  // 0 k l is k -k ... of another member
        const double f2 = -1000.0 * std::log(uniform());
        const std::array<std::array<int, 3>, 3> members = {
            {{h, k, l}, {-h - k, h, l}, {k, -h - k, l}}};
        for (const std::array<int, 3>& m : members) {
          if (unique) {
            std::array<int, 3> key = m;
            for (const gemmi::Op& op : p622.sym_ops) {
              const gemmi::Op::Miller image = op.apply_to_hkl({m[0], m[1], m[2]});
              key = std::max({key, {image[0], image[1], image[2]},
                              {-image[0], -image[1], -image[2]}});
            }
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
            seen.push_back(key);
          }
          const double sigma = 0.03 * f2 + 5.0;
          const double noise = std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.2832 * uniform());
          rows.hkl.push_back(m);
          rows.f2.push_back(f2 + sigma * noise);
          rows.sigma.push_back(sigma);
        }
      }
    }
  }
  return rows;
}

std::string p3_cif(const P3Rows& rows, const std::string& symbol, const std::string& number) {
  std::string cif = "data_r1abcsf\n_cell.entry_id 1ABC\n_cell.length_a 10\n_cell.length_b 10\n"
                    "_cell.length_c 12\n_cell.angle_alpha 90\n_cell.angle_beta 90\n"
                    "_cell.angle_gamma 120\n_symmetry.entry_id 1ABC\n"
                    "_symmetry.space_group_name_H-M '" + symbol + "'\n";
  if (!number.empty()) cif += "_symmetry.Int_Tables_number " + number + "\n";
  cif += "loop_\n_refln.index_h\n_refln.index_k\n_refln.index_l\n_refln.status\n"
         "_refln.intensity_meas\n_refln.intensity_sigma\n";
  for (std::size_t i = 0; i < rows.hkl.size(); ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%d %d %d o %.2f %.2f\n", rows.hkl[i][0], rows.hkl[i][1],
                  rows.hkl[i][2], rows.f2[i], rows.sigma[i]);
    cif += line;
  }
  return cif;
}

// An MTZ file of the rows in `group`; `syminf_name` replaces the name SYMINF gives the group
// (its number and SYMM operators stay the group's).
std::string p3_mtz(const P3Rows& rows, const char* group, const std::string& syminf_name = "") {
  gemmi::Mtz mtz(true);
  mtz.spacegroup = gemmi::find_spacegroup_by_name(group);
  mtz.set_cell_for_all(gemmi::UnitCell(10, 10, 12, 90, 90, 120));
  mtz.add_dataset("p3").wavelength = 1.0;
  mtz.add_column("I", 'J', -1, -1, false);
  mtz.add_column("SIGI", 'Q', -1, -1, false);
  std::vector<float> values;
  for (std::size_t i = 0; i < rows.hkl.size(); ++i) {
    values.insert(values.end(), {float(rows.hkl[i][0]), float(rows.hkl[i][1]),
                                 float(rows.hkl[i][2]), float(rows.f2[i]), float(rows.sigma[i])});
  }
  mtz.set_data(values.data(), values.size());
  std::string bytes;
  mtz.write_to_string(bytes);
  if (syminf_name.empty()) return bytes;
  std::int32_t offset = 0;
  std::memcpy(&offset, bytes.data() + 4, sizeof offset);
  const std::string named = "'" + std::string(group) + "'";
  const std::size_t at = bytes.find("SYMINF", 4 * std::size_t(offset - 1));
  const std::size_t name = bytes.find(named, at);
  EXPECT_LT(name, at + 80);
  std::string record = bytes.substr(at, 80);
  record.replace(name - at, named.size(), "'" + syminf_name + "'");
  record.resize(80, ' ');
  bytes.replace(at, 80, record);
  return bytes;
}

// Equivalents that disagree far beyond their sigmas (a space group above the data's) are
// said, with the group and the figure, and the statistics judge nothing; the data's own group,
// and data of one row a set, say nothing. A header whose name, number and operators name
// different groups stops the run naming them.
TEST(DataWithoutModel, EquivalentsOfAGroupTooHighDisagreeAndJudgeNothing) {
  const P3Rows rows = p3_rows(false);
  P3Rows small_sigma = rows;
  for (double& sigma : small_sigma.sigma) sigma /= 100.0;
  const std::string disagree = "the equivalents of P 6 2 2 disagree: chi^2 per degree of freedom";
  struct Case {
    const char* file;
    std::string bytes;
    int status;
    std::string message;  // on the standard error; empty: no word of the equivalents
  };
  const Case cases[] = {
      {"p622-sf.cif", p3_cif(rows, "P 6 2 2", ""), 0, disagree},
      {"p622.mtz", p3_mtz(rows, "P 6 2 2"), 0, disagree},
      {"p3-sf.cif", p3_cif(rows, "P 3", "143"), 0, ""},
      {"p3.mtz", p3_mtz(rows, "P 3"), 0, ""},
      // Sigmas a hundred times too small: chi^2 far above 10, the spread a few hundredths.
      {"small_sigma.mtz", p3_mtz(small_sigma, "P 3"), 0, ""},
      {"unique-sf.cif", p3_cif(p3_rows(true), "P 6 2 2", ""), 0, ""},
      {"named.mtz", p3_mtz(rows, "P 3", "P 6 2 2"), 1,
       "named.mtz: the name 'P 6 2 2' in SYMINF (P 6 2 2, number 177), its number 143 (P 3, "
       "number 143) and the 3 SYMM operators (P 3, number 143) name different space groups"},
      {"number-sf.cif", p3_cif(rows, "P 6 2 2", "143"), 1,
       "number-sf.cif (data block r1abcsf): _symmetry.space_group_name_H-M 'P 6 2 2' (P 6 2 2, number 177) and "
       "_symmetry.Int_Tables_number 143 (P 3, number 143) name different space groups"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    dir.write(c.file, c.bytes);
    const RunResult result = dir.run({c.file, "--json", "out.json"});
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.status != 0) {
      EXPECT_NE(result.err.find("velsa: " + c.message), std::string::npos) << result.err;
      continue;
    }
    if (c.message.empty()) {
      EXPECT_EQ(result.err.find("equivalents"), std::string::npos) << result.err;
      continue;
    }
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    const json out = json::parse(dir.read("out.json"));
    EXPECT_EQ(out.at("verdict"), "inconclusive");
    const std::string judged = out.at("statistics").at("judgement_text").get<std::string>();
    EXPECT_NE(judged.find("not judged: the equivalents disagree"), std::string::npos) << judged;
    EXPECT_EQ(result.out.find("not intensities"), std::string::npos) << result.out;
  }
}

}  // namespace
}  // namespace velsa::test
