/*
 * Decomposes a small dense matrix in place in three passes: Householder reflections reduce it to
 * bidiagonal form, the reflections are multiplied out into V and then into U (which overwrites
 * `a`), and implicit-shift QR zeroes the superdiagonal one singular value at a time. The diagonal
 * is built directly in `s` and the superdiagonal in `work`, so no further storage is needed. A
 * selection sort then orders the values in descending order and permutes the columns of U and V
 * with them. A last finiteness check on every output decides the return value.
 */
#include "strata/svd.h"

#include <cmath>
#include <utility>

namespace tul::strata::detail {

namespace {

// A column or row whose squared norm is below this needs no reflection: g becomes 0, and the
// accumulation passes later treat that step as the identity.
constexpr double kHouseholderZero = 1e-35;
// Scaled by the largest |q[i]| + |e[i]| of the bidiagonal form, so the test for a negligible value
// follows the magnitude of the matrix and no absolute threshold is used.
constexpr double kRelativeNegligible = 1e-7;
// Implicit-shift QR converges in two or three sweeps per singular value; far more means the
// bidiagonal form holds values the iteration cannot resolve.
constexpr int kMaxSweepsPerValue = 60;

// Row-major view of a matrix with `cols` columns.
class Matrix {
public:
  // Holds no data of its own. operator() is const but returns a mutable reference, so the const
  // views u and vm below can still be written through.
  Matrix(double *data, std::size_t cols) : data_(data), cols_(cols) {}
  double &operator()(std::size_t row, std::size_t col) const { return data_[row * cols_ + col]; }

private:
  double *data_;
  std::size_t cols_;
};

// Applies the plane rotation (c, s) to columns `first` and `second` for `rows` rows. It is called
// with m rows for U and n rows for V.
void rotateColumns(const Matrix &m, std::size_t rows, std::size_t first, std::size_t second, double c,
                   double s) {
  for (std::size_t j = 0; j < rows; ++j) {
    const double x = m(j, first);
    const double y = m(j, second);
    m(j, first) = x * c + y * s;
    m(j, second) = -x * s + y * c;
  }
}

bool allFinite(const double *values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) {
      return false;
    }
  }
  return true;
}

} // namespace

bool singularValueDecomposition(double *a, std::size_t rows, std::size_t cols, double *s, double *v,
                                double *work) {
  const std::size_t m = rows;
  const std::size_t n = cols;
  // Every refusal happens here, before any output is written; a wide matrix (m < n) is refused
  // because the reduction needs at least as many rows as columns.
  if (n == 0 || m < n || !allFinite(a, m * n)) {
    return false;
  }
  const Matrix u(a, n);
  const Matrix vm(v, n);
  // q aliases s and e aliases work, so the diagonal of the bidiagonal form is already in place and
  // becomes the singular values.
  double *q = s;
  double *e = work;

  // Householder reduction to bidiagonal form: diagonal in q, superdiagonal in e[1..n-1].
  double g = 0.0;
  double bidiagonalNorm = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t l = i + 1;
    // e[i] receives the g of the previous row reflection, and g starts at 0, so e[0] is 0; the QR
    // search below relies on this to stop at l == 0.
    e[i] = g;
    double sum = 0.0;
    for (std::size_t k = i; k < m; ++k) {
      sum += u(k, i) * u(k, i);
    }
    if (sum < kHouseholderZero) {
      g = 0.0;
    } else {
      const double f = u(i, i);
      // g takes the sign opposite to f, so f - g adds magnitudes and cannot cancel. h = f*g - sum
      // equals -(|f| sqrt(sum) + sum), which is negative and non-zero whenever this branch runs.
      g = f < 0.0 ? std::sqrt(sum) : -std::sqrt(sum);
      const double h = f * g - sum;
      u(i, i) = f - g;
      for (std::size_t j = l; j < n; ++j) {
        double dot = 0.0;
        for (std::size_t k = i; k < m; ++k) {
          dot += u(k, i) * u(k, j);
        }
        const double factor = dot / h;
        for (std::size_t k = i; k < m; ++k) {
          u(k, j) += factor * u(k, i);
        }
      }
    }
    q[i] = g;

    sum = 0.0;
    for (std::size_t j = l; j < n; ++j) {
      sum += u(i, j) * u(i, j);
    }
    if (sum < kHouseholderZero) {
      g = 0.0;
    } else {
      const double f = u(i, l);
      g = f < 0.0 ? std::sqrt(sum) : -std::sqrt(sum);
      const double h = f * g - sum;
      u(i, l) = f - g;
      for (std::size_t j = l; j < n; ++j) {
        e[j] = u(i, j) / h;
      }
      for (std::size_t j = l; j < m; ++j) {
        double dot = 0.0;
        for (std::size_t k = l; k < n; ++k) {
          dot += u(j, k) * u(i, k);
        }
        for (std::size_t k = l; k < n; ++k) {
          u(j, k) += dot * e[k];
        }
      }
    }
    // Largest |diagonal| + |superdiagonal| of any row, for example 3 + 4 = 7. It is the scale of
    // the negligible threshold.
    const double rowNorm = std::fabs(q[i]) + std::fabs(e[i]);
    if (rowNorm > bidiagonalNorm) {
      bidiagonalNorm = rowNorm;
    }
  }

  // Accumulation of the right-hand transformations into V.
  for (std::size_t i = n; i-- > 0;) {
    const std::size_t l = i + 1;
    // On entry g is the superdiagonal of row i. For i = n-1 it is 0, because the last row has no
    // entries right of the diagonal, so its sum was 0. A non-zero g means a row reflector is
    // stored in row i of u.
    if (g != 0.0) {
      const double h = u(i, l) * g;
      for (std::size_t j = l; j < n; ++j) {
        vm(j, i) = u(i, j) / h;
      }
      for (std::size_t j = l; j < n; ++j) {
        double dot = 0.0;
        for (std::size_t k = l; k < n; ++k) {
          dot += u(i, k) * vm(k, j);
        }
        for (std::size_t k = l; k < n; ++k) {
          vm(k, j) += dot * vm(k, i);
        }
      }
    }
    // Row and column i of V are cleared before vm(i, i) = 1, so V grows outward from the identity
    // in its bottom-right corner.
    for (std::size_t j = l; j < n; ++j) {
      vm(i, j) = 0.0;
      vm(j, i) = 0.0;
    }
    vm(i, i) = 1.0;
    g = e[i];
  }

  // Accumulation of the left-hand transformations into U.
  for (std::size_t i = n; i-- > 0;) {
    const std::size_t l = i + 1;
    // Row i right of the diagonal still holds the row reflector, so it is cleared; U's reflector
    // is the part of column i on and below the diagonal.
    g = q[i];
    for (std::size_t j = l; j < n; ++j) {
      u(i, j) = 0.0;
    }
    if (g != 0.0) {
      const double h = u(i, i) * g;
      for (std::size_t j = l; j < n; ++j) {
        double dot = 0.0;
        for (std::size_t k = l; k < m; ++k) {
          dot += u(k, i) * u(k, j);
        }
        const double factor = dot / h;
        for (std::size_t k = i; k < m; ++k) {
          u(k, j) += factor * u(k, i);
        }
      }
      for (std::size_t j = i; j < m; ++j) {
        u(j, i) /= g;
      }
    } else {
      // With no reflection, column i is zeroed, and the u(i, i) += 1 below turns it into the unit
      // vector e_i.
      for (std::size_t j = i; j < m; ++j) {
        u(j, i) = 0.0;
      }
    }
    u(i, i) += 1.0;
  }

  // Diagonalisation of the bidiagonal form by implicit-shift QR, one singular value at a time from
  // the bottom.
  const double negligible = kRelativeNegligible * bidiagonalNorm;
  // k counts down: each pass leaves q[k] converged, then the QR step works only on the smaller
  // block 0..k-1.
  for (std::size_t k = n; k-- > 0;) {
    for (int sweep = 0;; ++sweep) {
      // Find l such that e[l] is negligible (the block l..k splits off) or q[l-1] is negligible
      // (then e[l] is chased out by rotations). e[0] is always zero.
      std::size_t l = k;
      bool cancel = false;
      for (;; --l) {
        // Checking e[l] first means l == 0 always ends the search without reading q[-1].
        if (l == 0 || std::fabs(e[l]) <= negligible) {
          break;
        }
        if (std::fabs(q[l - 1]) <= negligible) {
          cancel = true;
          break;
        }
      }
      // q[l-1] is negligible, so left rotations on rows l-1 and i push e[l..k] to zero; only U is
      // updated because the rotations act from the left.
      if (cancel) {
        double c = 0.0;
        double sn = 1.0;
        for (std::size_t i = l; i <= k; ++i) {
          const double f = sn * e[i];
          e[i] = c * e[i];
          if (std::fabs(f) <= negligible) {
            break;
          }
          const double gi = q[i];
          const double h = std::sqrt(f * f + gi * gi);
          q[i] = h;
          c = gi / h;
          sn = -f / h;
          rotateColumns(u, m, l - 1, i, c, sn);
        }
      }

      double z = q[k];
      // e[k] is negligible, so q[k] is final; a negative value is made positive and the matching
      // column of V is negated, so U diag(s) V^T is unchanged.
      if (l == k) {
        if (z < 0.0) {
          q[k] = -z;
          for (std::size_t j = 0; j < n; ++j) {
            vm(j, k) = -vm(j, k);
          }
        }
        break;
      }
      // Only reached after a full sweep left e[k] non-negligible; returning here leaves a, s and v
      // partly transformed.
      if (sweep >= kMaxSweepsPerValue) {
        return false;
      }

      // Shift from the trailing 2 x 2 minor.
      double x = q[l];
      double y = q[k - 1];
      g = e[k - 1];
      double h = e[k];
      // l < k here, so h = e[k] is non-negligible and therefore non-zero in this division.
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = std::sqrt(f * f + 1.0);
      f = ((x - z) * (x + z) + h * (y / (f < 0.0 ? f - g : f + g) - h)) / x;

      double c = 1.0;
      double sn = 1.0;
      // Chases the bulge down the block: each step applies a right rotation, recorded in V, then a
      // left rotation, recorded in U, so the form stays bidiagonal.
      for (std::size_t i = l + 1; i <= k; ++i) {
        g = e[i];
        y = q[i];
        h = sn * g;
        g = c * g;
        z = std::sqrt(f * f + h * h);
        e[i - 1] = z;
        // A zero norm keeps the previous c and sn, which avoids dividing by zero.
        if (z != 0.0) {
          c = f / z;
          sn = h / z;
        }
        f = x * c + g * sn;
        g = -x * sn + g * c;
        h = y * sn;
        y = y * c;
        rotateColumns(vm, n, i - 1, i, c, sn);
        z = std::sqrt(f * f + h * h);
        q[i - 1] = z;
        if (z != 0.0) {
          c = f / z;
          sn = h / z;
        }
        f = c * g + sn * y;
        x = -sn * g + c * y;
        rotateColumns(u, m, i - 1, i, c, sn);
      }
      // e[l] goes back to 0 because it marks the top of the block, and e[k] and q[k] take the
      // values the chase produced.
      e[l] = 0.0;
      e[k] = f;
      q[k] = x;
    }
  }

  // Descending order, columns of U and V permuted with the values.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // Selection sort with O(n^2) comparisons; it swaps whole columns of U (m rows) and V (n rows)
    // along with each value.
    std::size_t largest = i;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (q[j] > q[largest]) {
        largest = j;
      }
    }
    if (largest != i) {
      std::swap(q[i], q[largest]);
      for (std::size_t r = 0; r < m; ++r) {
        std::swap(u(r, i), u(r, largest));
      }
      for (std::size_t r = 0; r < n; ++r) {
        std::swap(vm(r, i), vm(r, largest));
      }
    }
  }
  // Overflow or NaN during the iteration surfaces here: all outputs are written, but false is
  // returned.
  return allFinite(q, n) && allFinite(a, m * n) && allFinite(v, n * n);
}

} // namespace tul::strata::detail
