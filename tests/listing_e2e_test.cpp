// Whole listings end to end: a small case against its expected listings, every real file and
// those listings against an independent double-precision search, and the bundled example.
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "reference_search.hpp"
#include "twin_generator.hpp"

namespace velsa::test {
namespace {

struct ReportedBlock {
  std::array<int, 3> axis;
  char kind;
  bool flagged;
  double fom;        // NaN when printed as asterisks
  double fom_first;  // the figure of merit with no omissions, as printed
  int n_omitted;
  std::array<double, 9> matrix;
  std::vector<std::string> lines;  // the head line and the block
};

struct Listing {
  std::vector<std::string> lines;
  std::vector<std::array<int, 3>> test_set;
  std::vector<ReportedBlock> blocks;
};

double field(const std::string& text) {
  return text.find('*') != std::string::npos ? std::nan("") : std::atof(text.c_str());
}

Listing parse_listing(const std::string& text) {
  Listing listing;
  listing.lines = split_lines(text);
  const auto& lines = listing.lines;
  for (std::size_t r = 10; r < 20 && r < lines.size(); ++r) {
    for (int g = 0; g < 3; ++g) {
      listing.test_set.push_back({std::atoi(lines[r].substr(24 * g, 4).c_str()),
                                  std::atoi(lines[r].substr(24 * g + 4, 4).c_str()),
                                  std::atoi(lines[r].substr(24 * g + 8, 4).c_str())});
    }
  }
  for (std::size_t i = 30; i < lines.size(); ++i) {
    const std::string& head = lines[i];
    if (head.find(" lattice direction: ") == std::string::npos) continue;
    ReportedBlock b{};
    b.kind = head.find("reciprocal") != std::string::npos ? 'r' : 'd';
    const std::size_t at = head.find(" about ") + 7;
    for (int j = 0; j < 3; ++j) b.axis[j] = static_cast<int>(field(head.substr(at + 4 * j, 4)));
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c)
        b.matrix[3 * r + c] = field(lines[i + 1 + r].substr(1 + 9 * c, 8));
    }
    const std::string& fom_line = lines[i + 4];
    b.fom = field(fom_line.substr(18, 6));
    b.flagged = fom_line.size() == 36;
    b.fom_first = b.fom;
    b.n_omitted = 0;
    std::size_t end = i + 6 + 5 + 1 + 30 + 1;
    if (lines[i + 5] != "No reflections omitted ") {
      b.n_omitted = std::atoi(lines[i + 5].substr(0, 2).c_str());
      b.fom_first = field(lines[i + 6].substr(36));
      ++end;
    }
    b.lines.assign(lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(end));
    listing.blocks.push_back(b);
  }
  return listing;
}

// Every line of a listing has one of its fixed widths, and no number is written as nan or inf.
void expect_well_formed(const Listing& listing, const std::string& what) {
  for (const std::string& line : listing.lines) {
    EXPECT_EQ(line.find("nan"), std::string::npos) << what << ": " << line;
    EXPECT_EQ(line.find("inf"), std::string::npos) << what << ": " << line;
  }
  for (const ReportedBlock& b : listing.blocks) {
    ASSERT_EQ(b.lines.size(), b.flagged && b.n_omitted == 0 ? 43u : 44u) << what;
    int notes = 0;
    const std::size_t first_row = b.lines.size() - 31;
    for (std::size_t r = first_row; r < first_row + 30; ++r) {
      notes += b.lines[r].size() == 79;
      EXPECT_TRUE(b.lines[r].size() == 49 || b.lines[r].size() == 79) << what << b.lines[r];
    }
    EXPECT_EQ(notes, b.n_omitted) << what;
    // The mark goes by the value, the print rounds it: a flagged 1.996 prints as 2.00.
    if (b.fom < 1.995 || b.fom > 2.005) {
      EXPECT_EQ(b.flagged, b.fom < 2.0) << what;
    }
  }
}

// The listing against the reference search: every candidate the reference puts clearly below
// the limit is reported, every reported one is below it, in the same order, with the same
// figures of merit to the printed digit and the same matrix.
void expect_reference_agrees(const Listing& listing, const std::array<double, 6>& cell,
                             double angle, int sense, double limit, const std::string& what) {
  const auto reference = reference_search(cell, listing.test_set, angle, sense);
  std::vector<const ReferenceCandidate*> expected;
  for (const auto& r : reference) {
    if (r.fom < limit + 0.01) expected.push_back(&r);
  }
  std::size_t next = 0;
  for (const ReportedBlock& b : listing.blocks) {
    // Reference candidates skipped on the way must lie at the limit, within rounding.
    while (next < expected.size() &&
           (expected[next]->axis != b.axis || expected[next]->kind != b.kind)) {
      EXPECT_GT(expected[next]->fom, limit - 0.01)
          << what << ": not reported " << expected[next]->axis[0] << "," << expected[next]->axis[1]
          << "," << expected[next]->axis[2] << expected[next]->kind;
      ++next;
    }
    ASSERT_LT(next, expected.size()) << what << ": reported but not below the limit " << b.axis[0]
                                     << "," << b.axis[1] << "," << b.axis[2] << b.kind;
    const ReferenceCandidate& r = *expected[next++];
    if (!r.near_boundary) {
      EXPECT_NEAR(b.fom, r.fom, 0.006)
          << what << " axis " << b.axis[0] << "," << b.axis[1] << "," << b.axis[2] << b.kind;
      EXPECT_NEAR(b.fom_first, r.fom_first, 0.006) << what;
    }
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(b.matrix[e], r.matrix[e], 0.0006) << what;
  }
  for (; next < expected.size(); ++next) {
    EXPECT_GT(expected[next]->fom, limit - 0.01) << what << ": not reported at the end";
  }
}

// A small case line by line against its expected listing. The expected listings are VELSA's
// own output, kept as they were first written; what they hold is checked here against the
// reference search, so that they guard the layout and rounding of figures that are right.
TEST(Listing, SmallCasesMatchTheExpectedListings) {
  struct Case {
    const char* control;
    const char* expected;
    double angle;
    int sense;
    double limit;
  };
  const Case cases[] = {{"ortho\nY\n", "expected/ortho_180.lst", 180, 1, 5},
                        {"ortho\nN\n90 -1 29\n", "expected/ortho_90_inversion.lst", 90, -1, 29}};
  const auto cell = cell_of_file(test_data("ortho.fcf").string());
  for (const Case& c : cases) {
    const Listing golden = parse_listing(read_file(test_data(c.expected)));
    ASSERT_FALSE(golden.blocks.empty()) << c.expected;
    expect_well_formed(golden, c.expected);
    expect_reference_agrees(golden, cell, c.angle, c.sense, c.limit, c.expected);
    TempDir dir;
    dir.copy_in(test_data("ortho.fcf"), "ortho.fcf");
    dir.write("velsa.ins", c.control);
    ASSERT_EQ(dir.run().status, 0);
    const auto actual = split_lines(dir.read("velsa.lst"));
    const auto expected = split_lines(read_file(test_data(c.expected)));
    ASSERT_EQ(actual.size(), expected.size()) << c.expected;
    for (std::size_t i = 0; i < actual.size(); ++i) {
      EXPECT_EQ(actual[i], expected[i]) << c.expected << " line " << i + 1;
    }
  }
}

// The real files under every kind of setting, each checked against the reference search:
// every candidate the reference puts clearly below the limit is reported, every reported
// one is below it, in the same order, with the same figures of merit to the printed digit.
TEST(Listing, RealFilesAgreeWithAnIndependentSearch) {
  struct Setting {
    const char* control;
    double angle;
    int sense;
    double limit;
  };
  const Setting settings[] = {{"Y\n", 180, 1, 5},
                              {"N\n120 1 5\n", 120, 1, 5},
                              {"N\n180 -1 5\n", 180, -1, 5},
                              {"N\n90 -1 8\n", 90, -1, 8}};
  for (const char* name : kRealFcfFiles) {
    const auto path = test_data(std::string("real/") + name + ".fcf");
    const auto cell = cell_of_file(path.string());
    for (const Setting& s : settings) {
      const std::string what = std::string(name) + " " + s.control;
      TempDir dir;
      dir.copy_in(path, std::string(name) + ".fcf");
      dir.write("velsa.ins", std::string(name) + "\n" + s.control);
      ASSERT_EQ(dir.run().status, 0) << what;
      const Listing listing = parse_listing(dir.read("velsa.lst"));
      expect_well_formed(listing, what);

      expect_reference_agrees(listing, cell, s.angle, s.sense, s.limit, what);
    }
  }
}

// The bundled example: a synthetic twin by a twofold about the direct axis [100] of a
// monoclinic cell whose c cos(beta) is -a/4, so that reflections with even h overlap.
TEST(Listing, BundledExampleShowsItsTwinLaw) {
  TempDir dir;
  dir.copy_in(std::filesystem::path(VELSA_EXAMPLES) / "twin.fcf", "twin.fcf");
  dir.copy_in(std::filesystem::path(VELSA_EXAMPLES) / "velsa.ins", "velsa.ins");
  const RunResult result = dir.run();
  ASSERT_EQ(result.status, 0) << result.err;
  const Listing listing = parse_listing(dir.read("velsa.lst"));
  expect_well_formed(listing, "example");

  const auto law =
      synth::twin_matrix(cell_of_file((dir / "twin.fcf").string()), {1, 0, 0}, 'd', 180);
  const ReportedBlock* found = nullptr;
  for (const ReportedBlock& b : listing.blocks) {
    if (b.axis == std::array<int, 3>{1, 0, 0} && b.kind == 'd') found = &b;
  }
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->flagged);
  for (int e = 0; e < 9; ++e) EXPECT_NEAR(found->matrix[e], law[e], 0.0005);
  // The law maps every test reflection onto integral indices.
  for (const auto& h : listing.test_set) {
    for (int i = 0; i < 3; ++i) {
      double x = 0;
      for (int j = 0; j < 3; ++j) x += law[3 * i + j] * h[j];
      EXPECT_NEAR(x, std::round(x), 1e-3) << h[0] << " " << h[1] << " " << h[2];
    }
  }
}

}  // namespace
}  // namespace velsa::test
