// The SIMD node search and the lower-bound screen against the one-reflection code they
// replace: the same bits in every output, and the same listing to the character.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/run_state.hpp"
#include "e2e_support.hpp"
#include "fit/partner_search.hpp"
#include "geometry/axes.hpp"
#include "geometry/metric.hpp"
#include "geometry/rotation.hpp"
#include "reflections/readfcf.hpp"
#include "scoring/evaluate.hpp"
#include "scoring/merit.hpp"
#include "scoring/node_search.hpp"
#include "scoring/candidate_block.hpp"
#include "test_support.hpp"
#include "text/lines.hpp"
#include "text/textfields.hpp"

namespace velsa {
namespace {

using test::Lcg;
using test::recip_metric_of;

// Equal as stored values: the same bits, or both NaN.
bool same(float a, float b) {
  // Comparing bits is stricter than ==: 0.0 and -0.0 count as different here. Two NaNs, which ==
  // would call unequal, pass whatever their payload bits.
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

void expect_same_merit(const Mat3x30& trans, const Mat3& gs, const std::string& what) {
  float fom_a = 0, fom_b = 0;
  // All kMaxOmitted steps are compared further down, whatever n is, so both arrays start at zero:
  // an entry that neither function writes still compares equal.
  std::array<float, kMaxOmitted> steps_a{}, steps_b{};
  DeviationTable table_a, table_b;
  int n_a = 0, n_b = 0;
  FIGURE_OF_MERIT(trans, gs, fom_a, steps_a, table_a, n_a);
  figure_of_merit_scalar(trans, gs, fom_b, steps_b, table_b, n_b);
  ASSERT_TRUE(same(fom_a, fom_b)) << what << ": " << fom_a << " " << fom_b;
  // The figure of merit alone, as the picture of every candidate takes it.
  const float only = figure_of_merit_only(trans, gs);
  ASSERT_TRUE(same(only, fom_b)) << what << ": " << only << " " << fom_b;
  ASSERT_EQ(n_a, n_b) << what;
  for (int k = 0; k < kMaxOmitted; ++k) ASSERT_TRUE(same(steps_a[k], steps_b[k])) << what;
  for (std::size_t e = 0; e < table_a.e.size(); ++e) {
    ASSERT_TRUE(same(table_a.e[e], table_b.e[e])) << what << " entry " << e;
  }
}

// Every kernel this processor runs, lane by lane, against the one-reflection search.
void expect_kernels_match(const Mat3x30& trans, const Mat3& gs, const std::string& what) {
  // The matrices count from 1 and the lanes from 0, so reflection i goes to lane i - 1. The empty
  // braces zero whatever the loop below does not fill.
  NodeSearchInput in{};
  for (int i = 1; i <= kTestSize; ++i) {
    in.h.v[i - 1] = trans(1, i);
    in.k.v[i - 1] = trans(2, i);
    in.l.v[i - 1] = trans(3, i);
  }
  float rows[9];
  for (int i = 1; i <= 3; ++i) {
    // The kernels take the metric as nine floats, row after row: gs(2, 3) goes to rows[3 * 1 + 2],
    // which is rows[5].
    for (int j = 1; j <= 3; ++j) rows[3 * (i - 1) + (j - 1)] = gs(i, j);
  }
  std::vector<NodeSearchKernel> kernels = {node_search_portable};
#if defined(VELSA_X86_KERNELS)
  kernels.push_back(node_search_sse2);
  // An AVX instruction on a processor without AVX stops the program, so this kernel joins the list
  // only after asking the processor at run time.
  if (__builtin_cpu_supports("avx")) kernels.push_back(node_search_avx);
#endif
  for (NodeSearchKernel kernel : kernels) {
    NodeSearchOutput out;
    kernel(nullptr, rows, in, out);
    for (int i = 1; i <= kTestSize; ++i) {
      const NearestNode n = nearest_node(trans(1, i), trans(2, i), trans(3, i), gs);
      // best_offset numbers the nodes around the rounded one in base 3, with h as the leading
      // digit and l as the last, each digit being the offset plus 1. For 14, 14 / 9 - 1 = 0 leaves
      // h as rounded and 14 % 3 - 1 = 1 moves l up by one. Adding these offsets to the rounded
      // indices must give the node that nearest_node returns.
      const int best = static_cast<int>(out.best_offset.v[i - 1]);
      ASSERT_TRUE(same(out.d1.v[i - 1], n.d1)) << what << " lane " << i;
      ASSERT_TRUE(same(out.d2.v[i - 1], n.d2)) << what << " lane " << i;
      ASSERT_TRUE(same(out.rounded_h.v[i - 1] + static_cast<float>(best / 9 - 1), n.node(1)))
          << what << " lane " << i;
      ASSERT_TRUE(same(out.rounded_l.v[i - 1] + static_cast<float>(best % 3 - 1), n.node(3)))
          << what << " lane " << i;
    }
  }
}

// The twin-partner search: every kernel this processor runs finds the same images, nodes
// and squared distances (to the bit) as the search one image at a time, and those within the
// radius have the node and distance of nearest_node.
TEST(SimdEquivalence, NearImagesOfTwinLaws) {
  using NearImagesKernel = std::size_t (*)(const double*, const double*, const double*, std::size_t,
                                           const PartnerGeometry&, double, NearImage*);
  std::vector<NearImagesKernel> kernels = {near_images};
#if defined(VELSA_X86_KERNELS)
  if (__builtin_cpu_supports("avx")) kernels.push_back(near_images_avx);
#endif
  Lcg random(17);
  long within = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const std::array<float, 6> cell = {random.uniform(2, 45),   random.uniform(2, 45),
                                       random.uniform(2, 45),   random.uniform(50, 130),
                                       random.uniform(50, 130), random.uniform(50, 130)};
    // Three angles drawn independently need not form a cell: 50, 60 and 130 degrees cannot, as 130
    // exceeds 50 + 60. A trial whose cell is given a reason is skipped, so fewer than 400 may run.
    if (!degenerate_cell_reason(cell).empty()) continue;
    Mat3 twin;
    for (float& x : twin.e) {
      // Whole numbers, halves and thirds (ties and near-ties of the rounding), and anything.
      const float kind = random.uniform(0, 1);
      // The cast cuts toward zero, so this gives -1, 0 or 1, and 0 comes up about twice as often
      // as either neighbour because everything between -1 and 1 lands on it.
      x = static_cast<float>(static_cast<int>(random.uniform(-2, 2)));
      if (kind < 0.3f)
        x += 0.5f;
      else if (kind < 0.4f)
        x += 1.0f / 3.0f;
      else if (kind < 0.7f)
        x += random.uniform(-0.6f, 0.6f);
    }
    PartnerGeometry geometry(twin, recip_metric_of(cell));
    const double radius = random.uniform(0.001f, 0.05f);
    // The reach has to be set before any search, since the reference and every kernel read the
    // same geometry. Trials 0, 5, 10 and so on leave it unset.
    if (trial % 5 != 0) geometry.reach_for(radius);  // and without early rejection
    // Any count, not only whole vectors; indices up to the limits of the search.
    const std::size_t count = 1 + static_cast<std::size_t>(random.uniform(0, 300));
    // The eight spare elements, zero from the constructor, let a kernel load a whole vector at the
    // end of the indices. The result arrays below have no such margin: they hold count entries,
    // one for each image at most.
    std::vector<double> h(count + 8), k(count + 8), l(count + 8);
    for (std::size_t n = 0; n < count; ++n) {
      const float scale = random.uniform(0, 1) < 0.02f ? 3e6f : 60.0f;
      h[n] = static_cast<int>(random.uniform(-scale, scale));
      k[n] = static_cast<int>(random.uniform(-scale, scale));
      l[n] = static_cast<int>(random.uniform(-scale, scale));
    }
    std::vector<NearImage> expected(count), found(count);
    const std::size_t n_expected = near_images_one_by_one(h.data(), k.data(), l.data(), count,
                                                          geometry, radius, expected.data());
    for (std::size_t e = 0; e < n_expected; ++e) {
      const NearImage& image = expected[e];
      const double hkl[3] = {h[image.index], k[image.index], l[image.index]};
      const NodeDistance nearest = nearest_node(hkl, geometry);
      ASSERT_EQ(nearest.node, image.node);
      // Rounding can leave a squared distance slightly below zero, and its root would be NaN,
      // which equals nothing; the clamp turns it into 0.
      ASSERT_EQ(nearest.distance, std::sqrt(std::max(image.squared, 0.0)));
      within += nearest.distance < radius;
    }
    for (std::size_t kernel = 0; kernel < kernels.size(); ++kernel) {
      const std::size_t n_found =
          kernels[kernel](h.data(), k.data(), l.data(), count, geometry, radius, found.data());
      // The count is checked before the entries because found is reused from kernel to kernel:
      // behind n_found it may still hold an earlier kernel's results. The entries must also come
      // in the same order as the reference's.
      ASSERT_EQ(n_found, n_expected) << "kernel " << kernel << ", trial " << trial;
      for (std::size_t e = 0; e < n_found; ++e) {
        ASSERT_EQ(found[e].index, expected[e].index) << "kernel " << kernel;
        ASSERT_EQ(found[e].node, expected[e].node) << "kernel " << kernel;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(found[e].squared),
                  std::bit_cast<std::uint64_t>(expected[e].squared))
            << "kernel " << kernel;
      }
    }
  }
  EXPECT_GT(within, 1000);  // the cases reach the radius often enough to tell
}

TEST(SimdEquivalence, RandomCellsMatricesAndIndices) {
  Lcg random(2026);
  for (int trial = 0; trial < 3000; ++trial) {
    const std::array<float, 6> cell = {random.uniform(2, 40),   random.uniform(2, 40),
                                       random.uniform(2, 40),   random.uniform(50, 130),
                                       random.uniform(50, 130), random.uniform(50, 130)};
    if (!degenerate_cell_reason(cell).empty()) continue;
    const Mat3 gs = recip_metric_of(cell);
    Mat3x30 trans;
    for (float& x : trans.e) {
      // Mostly near-integral values, as a twin law gives, and exact halves.
      x = static_cast<float>(static_cast<int>(random.uniform(-40, 40)));
      const float kind = random.uniform(0, 1);
      // Of the values, about 30% move by up to 0.6, 10% by a half, 5% by at most 0.0001, and the
      // rest stay whole. A half such as 7.5 is equally far from 7 and 8, so it shows whether both
      // codes break ties alike.
      if (kind < 0.3f)
        x += random.uniform(-0.6f, 0.6f);
      else if (kind < 0.4f)
        x += 0.5f;
      else if (kind < 0.45f)
        x += random.uniform(-1e-4f, 1e-4f);
    }
    const std::string what = "trial " + std::to_string(trial);
    // A failed ASSERT inside a helper returns from that helper only, so the second check and the
    // later trials still run. The trial number in the message tells which case failed.
    expect_kernels_match(trans, gs, what);
    expect_same_merit(trans, gs, what);
  }
}

TEST(SimdEquivalence, ExtremeLanes) {
  const Mat3 gs = recip_metric_of({4.1f, 6.3f, 15.2f, 62, 75, 118});
  // These values strain the rounding and the arithmetic. 8388607.5 is 2^23 - 0.5, the largest
  // float with a fractional part; from 2^23 on every float is whole, as 8388609 is. The square of
  // 3e38 overflows to infinity, and 1e-40 is subnormal.
  const float extremes[] = {-0.3f,
                            -0.0f,
                            0.5f,
                            -0.5f,
                            -2.5f,
                            8388607.5f,
                            8388609.0f,
                            -1e20f,
                            3e38f,
                            1e-40f,
                            -1e-40f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
  Mat3x30 trans;
  for (int c = 1; c <= kTestSize; ++c) {
    // Each column takes the next three of the 14 values, wrapping round: column 1 gets entries 4,
    // 5 and 6, column 4 gets 13, 0 and 1, which puts NaN beside ordinary numbers. As 3 and 14
    // share no factor, 14 columns bring every value into each of the three rows.
    for (int i = 1; i <= 3; ++i) trans(i, c) = extremes[(c * 3 + i) % std::size(extremes)];
  }
  expect_kernels_match(trans, gs, "extremes");
  expect_same_merit(trans, gs, "extremes");
}

// Every real file, every candidate of two settings: the listing that APPLY_M writes (with
// its SIMD search and its screen, or asked for every candidate's figure of merit) equals the
// one the scalar figure of merit gives, and every figure of merit is the scalar one.
TEST(SimdEquivalence, RealFilesGiveTheSameListing) {
  std::string store;
  PLANES(store);
  for (const char* name : test::kRealFcfFiles) {
    RunState state;
    const std::string path = test::test_data(std::string("real/") + name).string();
    state.fcf_name.fill(' ');
    std::copy(path.begin(), path.end(), state.fcf_name.begin());
    std::ostringstream ignored;
    FcfTally tally;
    Messages messages(ignored, ignored);  // the partly-filled warning
    READFCF(state.fcf_name, state.cell, state.test_hkl, state.test_score, ignored, tally, messages);
    // The order matters: the metrics and the volume are derived from the cell that READFCF has
    // read, and MAKE_P needs that volume.
    GTENS(state.cell, state.direct_metric, state.recip_metric, state.cell_volume);
    MAKE_P(state.perm_tensor, state.cell_volume);
    for (float angle : {180.0f, 90.0f}) {
      for (float limit : {5.0f, 40.0f}) {
        std::ostringstream fast, with_merits, reference;
        // Reading uses up the lines, so each pair of angle and limit starts again on the stored
        // axes; the loop below ends at the first read that does not succeed.
        TextLines axes(store);
        Vec3 axis;
        while (read_free(axes, {axis(1), axis(2), axis(3)}) == kReadOk) {
          for (AxisKind kind : kAxisKinds) {
            Mat3 t;
            // The matrix is built from radians, while APPLY_M below takes the angle in degrees.
            // All three listings share this one t, so a difference between them cannot come from
            // the rotation.
            ROTATION_MATRIX(angle / kDegreesPerRadian, axis, kind, state.direct_metric,
                            state.recip_metric, t, state.perm_tensor);
            APPLY_M(t, axis, state.test_hkl, limit, angle, 1, state.recip_metric, kind, fast);
            // The preset -1 shows up in the comparison below if the call leaves the merit
            // unwritten.
            float merit = -1.0f;
            APPLY_M(t, axis, state.test_hkl, limit, angle, 1, state.recip_metric, kind, with_merits,
                    nullptr, &merit);
            Mat3x30 trans;
            multiply(t, state.test_hkl, trans);
            float fom;
            std::array<float, kMaxOmitted> steps;
            DeviationTable table;
            int n;
            figure_of_merit_scalar(trans, state.recip_metric, fom, steps, table, n);
            ASSERT_TRUE(same(merit, fom)) << name << " " << merit << " " << fom;
            // The reference lists a candidate only when its merit is strictly below the limit; a
            // NaN fails this test and is left out. The heading is written here because
            // WRITE_RESULTS is called only for listed candidates.
            if (fom < limit) {
              reference << '\n';
              write(reference,
                    {R(5, 1), Lit(" degree rotation about "), Rep(3, R(4, 0)),
                     Lit(kind == AxisKind::Direct ? " direct lattice direction: "
                                                  : " reciprocal lattice direction: ")},
                    angle, axis(1), axis(2), axis(3));
              WRITE_RESULTS(fom, state.test_hkl, table, steps, n, t, reference);
            }
          }
        }
        // The comparison waits until all axes and both kinds are done, so a candidate missing,
        // added or out of order shows as well as a changed digit.
        ASSERT_EQ(fast.str(), reference.str()) << name << " angle " << angle << " limit " << limit;
        ASSERT_EQ(with_merits.str(), reference.str()) << name << " angle " << angle;
      }
    }
  }
}

}  // namespace
}  // namespace velsa
