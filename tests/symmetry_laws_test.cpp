// Symmetry operators, Laue groups, the grouping of candidates into laws, the TWIN line.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "laws/distinct_laws.hpp"
#include "laws/symmetry.hpp"
#include "test_support.hpp"

namespace velsa {
namespace {

using test::rows;

TEST(Symmetry, OperatorsParse) {
  struct Case {
    const char* text;
    IndexOp rotation;
  };
  const Case cases[] = {
      {"x, y, z", {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"-x+1/2, y+1/2, -z", {-1, 0, 0, 0, 1, 0, 0, 0, -1}},
      {"-y,x-y,z+2/3", {0, -1, 0, 1, -1, 0, 0, 0, 1}},
      {"X+0.5,-Y,1/2+Z", {1, 0, 0, 0, -1, 0, 0, 0, 1}},
      {"-x+y, y, -z+1/2", {-1, 1, 0, 0, 1, 0, 0, 0, -1}},
  };
  for (const Case& c : cases) EXPECT_EQ(operator_rotation(c.text), c.rotation) << c.text;
  // Not operators, or not rotations: a clear error, whatever the text holds.
  for (const char* bad : {"x, y", "x, y, z, w", "a, b, q", "", "x,,z", "2x, y, z", "2*x, y, z",
                          "x/2, y, z", "99999999999999999999*x, y, z", "x+123456789/2, y, z"}) {
    EXPECT_THROW(operator_rotation(bad), std::invalid_argument) << bad;
  }
}

TEST(Symmetry, LaueGroupsOfRealHeaders) {
  struct Case {
    const char* file;
    int operators;
    std::size_t order;
  };
  const Case cases[] = {
      {"nacl", 192, 48},  // F m -3 m, quoted, 2016 item name
      {"caf2", 192, 48},
      {"dom1_mc", 8, 4},                   // C 2/m: centring translations fall away
      {"mgco3_ii_jana", 8, 4},             // C 2/m, the older item name
      {"cu3182_p212121_truncated", 4, 8},  // P 21 21 21 gives m m m
      {"fepse3_r3_10gpa", 9, 6},           // R 3 on hexagonal axes gives -3
      {"fepse3_rm3_10gpa", 18, 6},
      {"sucrose_olex2refine", 2, 4},  // P 21, unquoted operators
      {"p1bar_106c", 2, 2},
      {"tonto_ylid_archive", 0, 2},  // no operators: P1
  };
  for (const Case& c : cases) {
    const std::string header =
        test::read_file(test::test_data(std::string("real/") + c.file + ".fcf"));
    const auto operators = read_symmetry_operators(header);
    EXPECT_EQ(static_cast<int>(operators.size()), c.operators) << c.file;
    const LaueGroup laue = operators.empty() ? triclinic_laue_group() : laue_group_of(operators);
    EXPECT_EQ(laue.ops.size(), c.order) << c.file;
    // A group: closed, with the inversion.
    for (const IndexOp& a : laue.ops) {
      for (const IndexOp& b : laue.ops) {
        EXPECT_NE(std::find(laue.ops.begin(), laue.ops.end(), product<int>(a, b)), laue.ops.end())
            << c.file;
      }
    }
    EXPECT_NE(std::find(laue.ops.begin(), laue.ops.end(), IndexOp{-1, 0, 0, 0, -1, 0, 0, 0, -1}),
              laue.ops.end());
  }
  EXPECT_THROW(laue_group_of({"x, y, z", "2x, y, z"}), std::invalid_argument);
  EXPECT_THROW(laue_group_of({"x, y, q"}), std::invalid_argument);
}

TEST(Laws, MonoclinicTwinCollapsesToOneLaw) {
  // 2/m with b unique, on indices.
  const LaueGroup laue = laue_group_of({"x, y, z", "-x, y, -z"});
  ASSERT_EQ(laue.ops.size(), 4u);
  auto candidate = [](float fom, Mat3 m) {
    return ReportedCandidate{Vec3{}, AxisKind::Direct, m, fom, fom, 0};
  };
  const Mat3 twin = rows({1, 0, 0}, {0, -1, 0}, {-0.5f, 0, -1});
  const Mat3 twin_b = rows({-1, 0, 0}, {0, -1, 0}, {0.5f, 0, 1.0004f});  // twin x 2(b), rounded
  const Mat3 twofold_b = rows({-1, 0, 0}, {0, 1, 0}, {0, 0, -1});
  const Mat3 other = rows({0, 1, 0}, {1, 0, 0}, {0, 0, -1});
  const CandidateLog log = {candidate(0.02f, twin), candidate(0.0f, twofold_b),
                            candidate(0.01f, twin_b), candidate(1.5f, other),
                            candidate(0.3f, rows({-1, 0, 0}, {0, 1, 0}, {0, 0, -1}))};
  const auto laws = group_laws(log, laue);
  ASSERT_EQ(laws.size(), 3u);
  EXPECT_EQ(laws[0].best, 1u);  // best figure of merit first
  EXPECT_TRUE(laws[0].crystal_symmetry);
  EXPECT_EQ(laws[0].members, (std::vector<std::size_t>{1, 4}));
  EXPECT_EQ(laws[1].best, 2u);
  EXPECT_FALSE(laws[1].crystal_symmetry);
  EXPECT_EQ(laws[1].members, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(laws[2].members, (std::vector<std::size_t>{3}));
}

}  // namespace
}  // namespace velsa
