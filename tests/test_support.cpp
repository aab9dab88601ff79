/*
 * Builds input text and reference matrices for the tests. fcf_header ends its text among a loop's
 * item names, so data rows can follow it directly, and gzip_of packs a whole text in one deflate
 * call. No function here keeps state between calls.
 */
#include "test_support.hpp"

#include <algorithm>
#include <stdexcept>
#include <zlib.h>

#include <gtest/gtest.h>

#include "geometry/metric.hpp"

namespace velsa::test {

Mat3 rows(std::array<float, 3> r1, std::array<float, 3> r2, std::array<float, 3> r3) {
  Mat3 m;
  for (int j = 1; j <= 3; ++j) {
    m(1, j) = r1[j - 1];
    m(2, j) = r2[j - 1];
    m(3, j) = r3[j - 1];
  }
  return m;
}

void expect_near(const Mat3& actual, const Mat3& expected, double tolerance,
                 const std::string& what) {
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      // A failed EXPECT does not stop the loops, so one call reports each element that is off.
      EXPECT_NEAR(actual(i, j), expected(i, j), tolerance) << what << " (" << i << "," << j << ")";
    }
  }
}

Mat3 recip_metric_of(const std::array<float, 6>& cell) {
  Mat3 g, gs;
  float v = 0;
  GTENS(cell, g, gs, v);
  return gs;
}

std::string fcf_header(int list_code, const std::string& cell) {
  const char* names[] = {"_cell_length_a",    "_cell_length_b",   "_cell_length_c",
                         "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
  std::string text = "data_x\n";
  if (list_code != 0) text += "_shelx_refln_list_code " + std::to_string(list_code) + "\n";
  std::size_t pos = 0;
  for (const char* name : names) {
    // After the last blank find gives npos, which min turns into the text's end. Fewer than six
    // values make substr throw std::out_of_range.
    const std::size_t end = std::min(cell.find(' ', pos), cell.size());
    text += std::string(name) + " " + cell.substr(pos, end - pos) + "\n";
    pos = end + 1;
  }
  return text + "loop_\n _refln_index_h\n _refln_observed_status\n";
}

std::string gzip_of(const std::string& text) {
  std::string packed(compressBound(static_cast<uLong>(text.size())) + 64, '\0');
  z_stream stream{};
  // Adding 16 to the window bits of 15 asks zlib for a gzip wrapper instead of its own.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("gzip: deflateInit2 failed");
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  const int result = deflate(&stream, Z_FINISH);
  // The size is taken while the stream is still valid; the result is checked after deflateEnd, so
  // a throw leaks nothing.
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("gzip: deflate did not finish");
  return packed;
}

}  // namespace velsa::test
