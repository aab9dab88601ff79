// The 3x3 matrix kit.
#include "geometry/matrix.hpp"

namespace velsa {

// Inverts by dividing each cofactor, taken at the mirrored position, by the determinant: b(1, 2)
// comes from the minor of a(2, 1), with its sign folded into the order of the products. Hence no
// separate transpose is needed.
Mat3 INVMAT(const Mat3& a) {
  const float d = DET(a);
  Mat3 b;
  b(1, 1) = (a(3, 3) * a(2, 2) - a(3, 2) * a(2, 3)) / d;
  b(1, 2) = (a(3, 2) * a(1, 3) - a(3, 3) * a(1, 2)) / d;
  b(1, 3) = (a(2, 3) * a(1, 2) - a(2, 2) * a(1, 3)) / d;
  b(2, 1) = (a(2, 3) * a(3, 1) - a(3, 3) * a(2, 1)) / d;
  b(2, 2) = (a(3, 3) * a(1, 1) - a(3, 1) * a(1, 3)) / d;
  b(2, 3) = (a(2, 1) * a(1, 3) - a(2, 3) * a(1, 1)) / d;
  b(3, 1) = (a(3, 2) * a(2, 1) - a(2, 2) * a(3, 1)) / d;
  b(3, 2) = (a(3, 1) * a(1, 2) - a(3, 2) * a(1, 1)) / d;
  b(3, 3) = (a(2, 2) * a(1, 1) - a(2, 1) * a(1, 2)) / d;
  return b;
}

Mat3 transpose(const Mat3& a) {
  Mat3 t;
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) t(i, j) = a(j, i);
  }
  return t;
}

}  // namespace velsa
