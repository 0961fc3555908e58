// The decomposition behind every model update: factors that rebuild the matrix, orthonormal
// columns, values in descending order, and rank-deficient and degenerate inputs.

#include "strata/svd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace tul::strata::detail {
namespace {

struct Decomposition {
  std::vector<double> u, s, v;
  bool ok = false;
};

Decomposition decompose(const std::vector<double> &a, std::size_t rows, std::size_t cols) {
  Decomposition d;
  d.u = a;
  d.s.resize(cols);
  d.v.resize(cols * cols);
  std::vector<double> work(cols);
  d.ok = singularValueDecomposition(d.u.data(), rows, cols, d.s.data(), d.v.data(), work.data());
  return d;
}

// Checks A = U diag(s) V^T, U^T U = I, V^T V = I and descending non-negative s. The QR iteration
// treats superdiagonal elements below 1e-7 of the bidiagonal norm as zero, so A is rebuilt to that
// fraction of its norm, while the rotations keep U and V orthonormal to rounding.
void expectValidDecomposition(const std::vector<double> &a, std::size_t rows, std::size_t cols,
                              const Decomposition &d, double tolerance) {
  ASSERT_TRUE(d.ok);
  double squares = 0.0;
  for (double x : a) {
    squares += x * x;
  }
  const double norm = std::sqrt(squares);
  const double rebuildTolerance = std::max(tolerance, 1e-7) * norm;
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < cols; ++j) {
      double rebuilt = 0.0;
      for (std::size_t k = 0; k < cols; ++k) {
        rebuilt += d.u[i * cols + k] * d.s[k] * d.v[j * cols + k];
      }
      EXPECT_NEAR(rebuilt, a[i * cols + j], rebuildTolerance) << i << "," << j;
    }
  }
  for (std::size_t p = 0; p < cols; ++p) {
    for (std::size_t q = 0; q < cols; ++q) {
      double uu = 0.0;
      double vv = 0.0;
      for (std::size_t i = 0; i < rows; ++i) {
        uu += d.u[i * cols + p] * d.u[i * cols + q];
      }
      for (std::size_t i = 0; i < cols; ++i) {
        vv += d.v[i * cols + p] * d.v[i * cols + q];
      }
      const double identity = p == q ? 1.0 : 0.0;
      EXPECT_NEAR(uu, identity, tolerance) << "U columns " << p << "," << q;
      EXPECT_NEAR(vv, identity, tolerance) << "V columns " << p << "," << q;
    }
  }
  for (std::size_t k = 0; k < cols; ++k) {
    EXPECT_GE(d.s[k], 0.0);
    if (k > 0) {
      EXPECT_GE(d.s[k - 1], d.s[k]);
    }
  }
}

TEST(StrataSvd, RebuildsRandomMatricesOfTheInversionSizes) {
  std::mt19937 random(12345);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  // (rows, cols): square, tall, one column, and the sizes the inversion meets.
  const std::vector<std::pair<std::size_t, std::size_t>> shapes = {
      {1, 1}, {2, 2}, {2, 1}, {12, 12}, {20, 12}, {12, 8}, {6, 6}, {40, 3}, {7, 5}};
  for (const auto &[rows, cols] : shapes) {
    for (int trial = 0; trial < 5; ++trial) {
      std::vector<double> a(rows * cols);
      // Columns spanning many decades, as log-sensitivities of very different parameters do.
      for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < cols; ++j) {
          a[i * cols + j] = uniform(random) * std::pow(10.0, -static_cast<double>(j % 4) * 2.0);
        }
      }
      SCOPED_TRACE(testing::Message() << rows << "x" << cols << " trial " << trial);
      expectValidDecomposition(a, rows, cols, decompose(a, rows, cols), 1e-12);
    }
  }
}

TEST(StrataSvd, KnownValuesAndRankDeficiency) {
  // diag(3, 0, 5) with rows swapped: values 5, 3, 0 in that order.
  const std::vector<double> a = {0.0, 0.0, 5.0, 3.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  const Decomposition d = decompose(a, 3, 3);
  expectValidDecomposition(a, 3, 3, d, 1e-14);
  EXPECT_DOUBLE_EQ(d.s[0], 5.0);
  EXPECT_DOUBLE_EQ(d.s[1], 3.0);
  EXPECT_EQ(d.s[2], 0.0);

  // Rank one: u v^T has a single non-zero value |u| |v|.
  const std::vector<double> u = {1.0, 2.0, 2.0, 4.0};
  const std::vector<double> v = {3.0, 4.0};
  std::vector<double> outer(8);
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 2; ++j) {
      outer[i * 2 + j] = u[i] * v[j];
    }
  }
  const Decomposition r = decompose(outer, 4, 2);
  ASSERT_TRUE(r.ok);
  EXPECT_NEAR(r.s[0], 5.0 * 5.0, 1e-12);
  EXPECT_NEAR(r.s[1], 0.0, 1e-12);

  // A symmetric positive semi-definite G G^T, as decomposed when there are fewer data than
  // parameters: its values are the squares of G's.
  const std::vector<double> g = {1.0, 2.0, 0.0, 0.5, -1.0, 0.0, 3.0, 0.25};
  std::vector<double> ggt(4);
  for (std::size_t a1 = 0; a1 < 2; ++a1) {
    for (std::size_t b1 = 0; b1 < 2; ++b1) {
      for (std::size_t j = 0; j < 4; ++j) {
        ggt[a1 * 2 + b1] += g[a1 * 4 + j] * g[b1 * 4 + j];
      }
    }
  }
  std::vector<double> gt(8);
  for (std::size_t i = 0; i < 2; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      gt[j * 2 + i] = g[i * 4 + j];
    }
  }
  const Decomposition k = decompose(ggt, 2, 2);
  const Decomposition direct = decompose(gt, 4, 2);
  expectValidDecomposition(ggt, 2, 2, k, 1e-13);
  ASSERT_TRUE(direct.ok);
  EXPECT_NEAR(k.s[0], direct.s[0] * direct.s[0], 1e-12 * k.s[0]);
  EXPECT_NEAR(k.s[1], direct.s[1] * direct.s[1], 1e-12 * k.s[0]);
}

TEST(StrataSvd, ZeroMatrixAndBadInput) {
  const std::vector<double> zero(12, 0.0);
  const Decomposition z = decompose(zero, 4, 3);
  ASSERT_TRUE(z.ok);
  for (double s : z.s) {
    EXPECT_EQ(s, 0.0);
  }
  std::vector<double> withNan = {1.0, 2.0, std::nan(""), 4.0};
  EXPECT_FALSE(decompose(withNan, 2, 2).ok);
  std::vector<double> wide = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  EXPECT_FALSE(decompose(wide, 2, 3).ok);
}

} // namespace
} // namespace tul::strata::detail
