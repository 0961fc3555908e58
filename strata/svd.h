#pragma once
// Singular value decomposition of the small dense matrices of the inversion (Golub-Reinsch:
// Householder bidiagonalisation, then implicit-shift QR on the bidiagonal form).

#include <cstddef>

namespace tul::strata::detail {

// Decomposes the row-major rows x cols matrix `a` (rows >= cols >= 1) as U diag(s) V^T.
// On return `a` holds U (rows x cols, orthonormal columns), `s` the cols singular values in
// descending order and `v` the cols x cols matrix V, row-major, its columns permuted with s.
// `work` holds cols scratch values. A superdiagonal element counts as zero below 1e-7 times the
// largest row norm of the bidiagonal form; Householder steps with a squared norm below 1e-35 are
// skipped. Returns false, leaving the outputs unspecified, when the matrix holds non-finite values or
// the QR iteration does not converge.
bool singularValueDecomposition(double *a, std::size_t rows, std::size_t cols, double *s, double *v,
                                double *work);

} // namespace tul::strata::detail
