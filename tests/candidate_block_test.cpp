// Candidate evaluation and the result block: the reporting threshold, head lines and the
// figure-of-merit lines.
#include "scoring/candidate_block.hpp"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "geometry/metric.hpp"
#include "scoring/evaluate.hpp"

namespace velsa {
namespace {

using test::split_lines;

// Runs WRITE_RESULTS once on made-up input and keeps its output split into lines, so a test can
// address each printed line by its index.
struct Block {
  float fom;
  int n_omitted;
  float no_omissions;
  std::vector<std::string> lines;
  Block(float fom_, int n_omitted_, float no_omissions_)
      : fom(fom_), n_omitted(n_omitted_), no_omissions(no_omissions_) {
    Mat3x30 hkl;
    DeviationTable table;
    for (int i = 1; i <= kTestSize; ++i) {
      hkl(1, i) = static_cast<float>(i);
      // The first n_omitted rows get a negative deviation, so their number agrees with the count
      // passed beside the table. TableRows expects the magnitude, 0.03000, followed by the note.
      table(i, 1) = i <= n_omitted ? -0.03f : 0.0f;
      table(i, 2) = static_cast<float>(-i);
    }
    std::array<float, kMaxOmitted> steps{};
    // Only the first step is set: it is the figure printed as "with no omissions", a line the
    // cases expect only when something was omitted.
    steps[0] = no_omissions;
    Mat3 m;
    m(1, 1) = 1.0f;
    m(2, 3) = -1.5f;
    // Rounds to zero at three decimals; the third matrix line must then read 0.000, without a
    // minus sign.
    m(3, 2) = -1e-8f;
    std::ostringstream out;
    WRITE_RESULTS(fom, hkl, table, steps, n_omitted, m, out);
    lines = split_lines(out.str());
  }
};

TEST(ResultBlock, FigureOfMeritLines) {
  struct Case {
    float fom;
    int n_omitted;
    std::vector<std::string> fom_lines;
  };
  // The row of asterisks is expected at 0.25 and 1.50 but no longer at 2.00. The figure has six
  // columns, so 1999.99, which needs seven, is printed as six asterisks.
  const Case cases[] = {
      {0.25f, 0, {"Figure of merit =   0.25 ***********", "No reflections omitted "}},
      {1.5f,
       3,
       {"Figure of merit =   1.50 ***********", " 3 reflections omitted ",
        "Figure of merit with no omissions =  12.34"}},
      {2.0f,
       15,
       {"Figure of merit =   2.00", "15 reflections omitted ",
        "Figure of merit with no omissions =  12.34"}},
      {1999.99f,
       15,
       {"Figure of merit = ******", "15 reflections omitted ",
        "Figure of merit with no omissions =  12.34"}},
  };
  for (const Case& c : cases) {
    const Block block(c.fom, c.n_omitted, 12.34f);
    // Three matrix rows, the figure-of-merit lines, five legend lines, the column header, 30
    // reflections and the closing rule: 42 lines when nothing is omitted, 43 otherwise.
    ASSERT_EQ(block.lines.size(), 3 + c.fom_lines.size() + 5 + 1 + 30 + 1) << c.fom;
    EXPECT_EQ(block.lines[0], "[   1.000    0.000    0.000]");
    EXPECT_EQ(block.lines[1], "[   0.000    0.000   -1.500]");
    EXPECT_EQ(block.lines[2], "[   0.000    0.000    0.000]");
    for (std::size_t i = 0; i < c.fom_lines.size(); ++i) {
      EXPECT_EQ(block.lines[3 + i], c.fom_lines[i]) << c.fom;
    }
    const std::size_t legend = 3 + c.fom_lines.size();
    for (std::size_t i = 0; i < kLegend.size(); ++i) EXPECT_EQ(block.lines[legend + i], kLegend[i]);
    EXPECT_EQ(block.lines[legend + 5], kColumnHeader);
    EXPECT_EQ(block.lines[legend + 5].size(), 51u);
    int notes = 0;
    for (std::size_t i = legend + 6; i < legend + 36; ++i) {
      // A plain row has 49 columns; the note adds 30.
      const bool note = block.lines[i].size() == 79;
      EXPECT_TRUE(note || block.lines[i].size() == 49) << block.lines[i];
      if (note) {
        EXPECT_EQ(block.lines[i].substr(49), kOmittedNote);
      }
      notes += note;
    }
    EXPECT_EQ(notes, c.n_omitted);
    EXPECT_EQ(block.lines.back(), std::string(69, '+'));
  }
}

TEST(ResultBlock, TableRows) {
  const Block block(1.5f, 3, 9.0f);
  // Three matrix rows, three figure-of-merit lines, five legend lines and the header come first,
  // so index 12 is reflection 1 and index 15 is reflection 4, the first one not omitted.
  EXPECT_EQ(block.lines[12],
            "  1.  0.  0.    -1.  0.  0.    0.03000    0.00000" + std::string(kOmittedNote));
  EXPECT_EQ(block.lines[15], "  4.  0.  0.    -4.  0.  0.    0.00000    0.00000");
}

// APPLY_M with the identity on a right-angled cell, one test reflection a quarter step from a
// node (d1 = 0.05, a mean below 0.002, so nothing is omitted): the listing it writes, if any.
std::string evaluate(float fom_limit, int sense = 1, AxisKind kind = AxisKind::Direct,
                     std::array<float, 3> uvw = {1, 0, 0}, float* fom_out = nullptr) {
  Mat3 g, gs;
  float v = 0;
  GTENS({5, 6, 7, 90, 90, 90}, g, gs, v);
  Mat3x30 hkl;
  hkl(1, 1) = 0.25f;
  Mat3 m;
  for (int i = 1; i <= 3; ++i) m(i, i) = 1.0f;
  // Taken from hkl directly, without m; this equals the figure APPLY_M compares with the limit
  // only because m is the identity.
  if (fom_out != nullptr) {
    std::array<float, kMaxOmitted> steps;
    DeviationTable table;
    int n = 0;
    FIGURE_OF_MERIT(hkl, gs, *fom_out, steps, table, n);
  }
  Vec3 axis;
  axis.e = uvw;
  std::ostringstream out;
  APPLY_M(m, axis, hkl, fom_limit, 180.0f, sense, gs, kind, out);
  return out.str();
}

TEST(CandidateEvaluation, ReportedOnlyStrictlyBelowTheLimit) {
  float fom = 0;
  evaluate(5.0f, 1, AxisKind::Direct, {1, 0, 0}, &fom);
  ASSERT_GT(fom, 1.6f);
  // A limit equal to the figure must print nothing, while the next float above it prints the whole
  // block. The comparison is exact, so `fom` has to be the unrounded value.
  EXPECT_EQ(evaluate(fom), "");
  EXPECT_EQ(evaluate(0.0f), "");
  EXPECT_EQ(evaluate(-1.0f), "");
  const auto lines = split_lines(evaluate(std::nextafter(fom, 10.0f)));
  // A blank line, the head line and the 42 lines of a block without omissions. The figure follows
  // the three matrix rows, at index 5: 0.05 over 30 reflections is a mean of 0.00167, shown as
  // 1.67.
  ASSERT_EQ(lines.size(), 1u + 1 + 42);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[5], "Figure of merit =   1.67 ***********");
}

TEST(CandidateEvaluation, HeadLineLayouts) {
  struct Case {
    AxisKind kind;
    int sense;
    std::array<float, 3> uvw;
    const char* line;
  };
  // Each index takes four columns with its point, so -12. fills its field and touches the number
  // before it, as in " 11.-12. 12.".
  const Case cases[] = {
      {AxisKind::Direct,
       1,
       {1, 0, 0},
       "180.0 degree rotation about   1.  0.  0. direct lattice direction: "},
      {AxisKind::Direct,
       -1,
       {-12, 1, 0},
       "180.0 degree rotoinversion about -12.  1.  0. direct lattice direction: "},
      {AxisKind::Reciprocal,
       1,
       {11, -12, 12},
       "180.0 degree rotation about  11.-12. 12. reciprocal lattice direction: "},
      {AxisKind::Reciprocal,
       -1,
       {0, 0, 1},
       "180.0 degree rotoinversion about   0.  0.  1. reciprocal lattice direction: "},
  };
  // In the order of the cases, with the trailing blank counted: "rotoinversion" adds 5 to the 67
  // and "reciprocal" adds 4.
  const std::size_t widths[] = {67, 72, 71, 76};
  for (std::size_t i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    // A limit of 100 is far above the figure of about 1.67, so every case is reported.
    const auto lines = split_lines(evaluate(100.0f, c.sense, c.kind, c.uvw));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], c.line);
    EXPECT_EQ(lines[1].size(), widths[i]);
  }
}

}  // namespace
}  // namespace velsa
