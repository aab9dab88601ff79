// The table of scored reflections finds a reflection by any of its equivalents, whether it
// files the rows in columns or, for reflections too sparse for columns, in a hash.
#include "fit/reflection_table.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "laws/symmetry.hpp"

namespace velsa {
namespace {

ReflectionRow row_at(float h, float k, float l) { return {h, k, l, 100.0f, 100.0f, 1.0f}; }

TEST(ReflectionTable, FindsEveryEquivalentInColumnsAndInTheHash) {
  const LaueGroup laue = laue_group_of({"x, y, z", "-x, y+1/2, -z+1/2"});  // 2/m, b unique
  for (const bool sparse : {false, true}) {
    std::vector<ReflectionRow> rows = {
        row_at(1, 2, 3), row_at(-1, 2, -3),   // equivalent to the first, which stands for both
        row_at(2, 0, 1), row_at(0.5f, 0, 1),  // not a node: not filed
    };
    // One reflection far out spreads the columns beyond any use: the hash takes over.
    if (sparse) rows.push_back(row_at(300, 300, 1));
    const ReflectionTable table(rows, laue);
    SCOPED_TRACE(sparse ? "hash" : "columns");
    for (const std::array<int, 3>& hkl :
         std::vector<std::array<int, 3>>{{1, 2, 3}, {-1, 2, -3}, {-1, -2, -3}, {1, -2, 3}}) {
      EXPECT_EQ(table.find(hkl), 0);
    }
    EXPECT_EQ(table.find({-2, 0, -1}), 2);
    EXPECT_EQ(table.find({2, 0, -1}), -1);  // not an equivalent in 2/m
    EXPECT_EQ(table.find({1, 2, 4}), -1);   // beyond a column's end
    EXPECT_EQ(table.find({0, 0, 1}), -1);
    EXPECT_EQ(table.find({40, 0, 0}), -1);  // outside every column
    EXPECT_EQ(table.find({1 << 20, 0, 0}), -1);
    if (sparse) {
      EXPECT_EQ(table.find({-300, 300, -1}), 4);
    }
    // Many at once (more than one batch of lookups): what find gives each.
    std::vector<std::array<int, 3>> many;
    for (int h = -3; h <= 3; ++h) {
      for (int k = -3; k <= 3; ++k) {
        for (int l = -4; l <= 4; ++l) many.push_back({h, k, l});
      }
    }
    many.push_back({1 << 20, 0, 0});
    many.push_back({-300, 300, -1});
    std::vector<std::int32_t> found(many.size(), 7);
    table.find_many(many.data(), many.size(), found.data());
    for (std::size_t n = 0; n < many.size(); ++n) {
      EXPECT_EQ(found[n], table.find(many[n]))
          << many[n][0] << " " << many[n][1] << " " << many[n][2];
    }
  }
}

}  // namespace
}  // namespace velsa
