#pragma once
// The damped Gauss-Newton iteration on log data and log parameters, without input checks. Every work
// array is sized at construction, so repeated runs of one problem size allocate nothing.

#include "strata/forward_kernel.h"
#include "strata/strata.hpp"

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace tul::strata::detail {

class InversionEngine {
public:
  InversionEngine(const Sensor &sensor, std::size_t frequencies, std::size_t layers);

  // Fits `model` (4N values, updated in place to the best model evaluated) to `data` (2F values).
  // The spans must have the sizes given at construction and hold checked values. Throws InvalidInput
  // when the starting model already predicts data whose misfit is not a finite number.
  InversionResult run(std::span<const double> frequencies, std::span<const double> data,
                      std::span<const double> dataWeights, double *model, const double *modelWeights,
                      const InversionSettings &settings);

private:
  void evaluate(std::span<const double> frequencies, const double *model, const double *modelWeights);
  void writeLogRecord(const InversionSettings &settings, int iteration, double misfit, double firstMisfit,
                      const double *model, const double *modelWeights);
  bool decompose(const double *model, const double *modelWeights);
  void searchDamping(const double *model, const double *modelWeights, double fixedDamping);
  void stepFor(double damping);

  ForwardKernel kernel_;
  std::size_t frequencyCount_;
  std::size_t dataCount_;       // M = 2F
  std::size_t parameterCount_;  // P = 4N
  std::size_t decomposedCount_; // columns of the decomposed matrix: P, or M when M < P
  bool dataLimited_;            // M < P: G G^T is decomposed instead of G
  double shift_ = 0.0;          // added to observations and predictions when data are not all positive

  std::vector<double> lower_, upper_, maxStep_;
  std::vector<double> observed_, predicted_, residual_, dataWeight_;
  std::vector<double> jacobian_; // M x P, -dp/dm
  std::vector<double> weighted_; // M x P, G
  std::vector<double> factors_;  // U of the decomposition, M x decomposedCount_
  std::vector<double> singular_, rightVectors_, svdWork_, projected_, coefficients_, reduced_;
  std::vector<double> step_, trial_, accepted_, previous_;
  std::vector<double> bestModel_, bestPredicted_, logValues_;
  std::vector<std::size_t> freeParameters_; // indices of the parameters with a weight other than 0
  std::vector<std::complex<double>> derivatives_;
};

} // namespace tul::strata::detail
