/*
 * Fits a layered model to paired in-phase and quadrature data with a damped Gauss-Newton loop,
 * where each residual is the log of prediction over observation divided by its data weight and
 * each step is taken in log parameter space. run drives the loop: evaluate fills the predictions
 * and Jacobian from the kernel, decompose weights that Jacobian and takes a singular value
 * decomposition, and searchDamping calls stepFor at several damping levels and keeps the trial
 * with the lowest linearised misfit. All of these share member work arrays sized once in the
 * constructor, so within an iteration decompose must follow evaluate and searchDamping must follow
 * decompose. The best model seen and its predictions are kept and restored at the end.
 */
#include "strata/inversion_engine.h"

#include "strata/diagnostic_log.h"
#include "strata/svd.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace tul::strata::detail {

namespace {

// Starting best misfit; only a misfit below it is recorded as best, though the predictions of
// iteration 0 are always kept for the fit error.
constexpr double kInitialBestMisfit = 1e20;
constexpr double kInitialRelativeChange = 1e20;
// When the first singular value falls below this, the weighted Jacobian gives no usable step and
// run stops.
constexpr double kSmallestSingularValue = 1e-32;
// run stops once the mean relative parameter change of the last step drops below this.
constexpr double kStalledRelativeChange = 1e-9;
// Damping search: 10^(exponent + delta) s0^2, starting at exponent -6 with delta -1; an improving
// trial doubles delta, a worse one reverses it at a quarter of its size.
constexpr double kInitialDampingExponent = -6.0;
constexpr double kInitialDampingDelta = -1.0;
// The damping search ends when |delta| exceeds this, after kDampingTrials trials, or when |delta|
// falls under kSmallestDampingDelta.
constexpr double kLargestDampingDelta = 125.0;
constexpr double kSmallestDampingDelta = 1e-8;
constexpr int kDampingTrials = 32;
// Any finite linearised misfit beats this, so a first trial with a finite misfit is always
// accepted.
constexpr double kInitialBestLinearMisfit = 1e30;
// Linearised predictions below this floor are raised to it before their logarithm is taken.
constexpr double kLinearPredictionFloor = 0.1;
// A scaled step beyond ±2 is cut, so with weight 1 a parameter changes by at most a factor e^2
// (about 7.4) per step.
constexpr double kLargestScaledStep = 2.0;
// Data at or above this value never set the shift, so a data set of large values is not shifted.
constexpr double kShiftCeiling = 1e6;

} // namespace

// Example: 3 frequencies and 2 layers give M = 6 and P = 8, so dataLimited_ is true and
// decomposedCount_ is 6.
InversionEngine::InversionEngine(const Sensor &sensor, std::size_t frequencies, std::size_t layers)
    : kernel_(sensor, layers), frequencyCount_(frequencies), dataCount_(2 * frequencies),
      parameterCount_(4 * layers), decomposedCount_(0), dataLimited_(dataCount_ < parameterCount_) {
  const std::size_t m = dataCount_;
  const std::size_t p = parameterCount_;
  decomposedCount_ = dataLimited_ ? m : p;
  const std::size_t k = decomposedCount_;

  // Model layout: N resistivities, N permeabilities, N permittivities, then N thickness slots
  // whose last holds the sensor height. The bounds and step limits below apply only to parameters
  // with a positive weight.
  lower_.resize(p);
  upper_.resize(p);
  maxStep_.resize(p);
  const std::size_t n = layers;
  const bool layered = n > 1;
  for (std::size_t i = 0; i < n; ++i) {
    // One layer gets a wider resistivity range than a layered model; the float casts give
    // single-precision values.
    lower_[i] = layered ? static_cast<double>(0.2f) : 1e-6;
    upper_[i] = layered ? 2000.0 : 5000.0;
    maxStep_[i] = 0.05;
    lower_[n + i] = 1.0;
    upper_[n + i] = 2.0;
    maxStep_[n + i] = 0.5;
    lower_[2 * n + i] = 1.0;
    upper_[2 * n + i] = 81.0;
    maxStep_[2 * n + i] = 0.2;
    lower_[3 * n + i] = 0.2;
    // The thickness bound shrinks with the layer count, e.g. N = 3 gives 10.
    upper_[3 * n + i] = static_cast<double>(30.0f / static_cast<float>(n));
    maxStep_[3 * n + i] = static_cast<double>(0.05f);
  }

  observed_.resize(m);
  predicted_.resize(m);
  residual_.resize(m);
  dataWeight_.resize(m);
  jacobian_.assign(m * p, 0.0);
  weighted_.assign(m * p, 0.0);
  // factors_ holds the M x P weighted Jacobian, or the M x M product G G^T when data are limited,
  // and is overwritten by U.
  factors_.assign(m * k, 0.0);
  singular_.assign(k, 0.0);
  rightVectors_.assign(k * k, 0.0);
  svdWork_.assign(k, 0.0);
  projected_.assign(k, 0.0);
  coefficients_.assign(k, 0.0);
  reduced_.assign(k, 0.0);
  step_.assign(p, 0.0);
  trial_.assign(p, 0.0);
  accepted_.assign(p, 0.0);
  previous_.assign(p, 0.0);
  bestModel_.assign(p, 0.0);
  bestPredicted_.assign(m, 0.0);
  logValues_.reserve(p + 1);
  freeParameters_.reserve(p);
  derivatives_.assign(p, {});
}

// Row 2i of the Jacobian is the in-phase row of frequency i and 2i + 1 its quadrature row; with P
// = 8 and i = 1 they start at 16 and 24.
void InversionEngine::evaluate(std::span<const double> frequencies, const double *model,
                               const double *modelWeights) {
  const std::size_t p = parameterCount_;
  for (std::size_t i = 0; i < frequencyCount_; ++i) {
    const Response response = kernel_.evaluate(model, frequencies[i], derivatives_.data(), modelWeights);
    // shift_ is added so predictions stay comparable with the shifted observations.
    predicted_[2 * i] = response.inPhase + shift_;
    predicted_[2 * i + 1] = response.quadrature + shift_;
    double *inPhaseRow = &jacobian_[2 * i * p];
    double *quadratureRow = &jacobian_[(2 * i + 1) * p];
    for (std::size_t j = 0; j < p; ++j) {
      if (modelWeights[j] != 0.0) {
        // The Jacobian stores the negated derivatives; the linearised prediction in searchDamping
        // subtracts them back.
        inPhaseRow[j] = -derivatives_[j].real();
        quadratureRow[j] = -derivatives_[j].imag();
      } else {
        // Frozen columns are zeroed so they add nothing to the decomposition or the step.
        inPhaseRow[j] = 0.0;
        quadratureRow[j] = 0.0;
      }
    }
  }
}

void InversionEngine::writeLogRecord(const InversionSettings &settings, int iteration, double misfit,
                                     double firstMisfit, const double *model, const double *modelWeights) {
  logValues_.clear();
  // The first record carries the raw misfit and later ones its log10 ratio to the first, so a
  // misfit falling from 0.5 to 0.005 logs -2.
  logValues_.push_back(iteration == 0 ? misfit : std::log10(misfit / firstMisfit));
  for (std::size_t j = 0; j < parameterCount_; ++j) {
    if (modelWeights[j] != 0.0) {
      // Only free parameters are logged, matching the order of freeParameters_.
      logValues_.push_back(model[j]);
    }
  }
  *settings.log << formatLogRecord(settings.logFormat, iteration, logValues_);
}

bool InversionEngine::decompose(const double *model, const double *modelWeights) {
  const std::size_t m = dataCount_;
  const std::size_t p = parameterCount_;
  for (std::size_t k = 0; k < m; ++k) {
    // Dividing by the data weight times the prediction turns d prediction into d log prediction
    // per residual unit; a zero prediction makes g infinite or NaN and the decomposition is
    // abandoned.
    const double rowScale = dataWeight_[k] * predicted_[k];
    for (std::size_t j = 0; j < p; ++j) {
      // Multiplying by model[j] and its weight gives the derivative with respect to the weighted
      // log of the parameter, matching the exp(x w) update in searchDamping.
      const double g = jacobian_[k * p + j] * model[j] * modelWeights[j] / rowScale;
      if (!std::isfinite(g)) {
        return false;
      }
      weighted_[k * p + j] = g;
    }
  }
  if (dataLimited_) {
    // Fewer data than parameters: decompose the M x M matrix G G^T and map steps back through G^T.
    for (std::size_t a = 0; a < m; ++a) {
      for (std::size_t b = 0; b < m; ++b) {
        double sum = 0.0;
        for (std::size_t j = 0; j < p; ++j) {
          sum += weighted_[a * p + j] * weighted_[b * p + j];
        }
        factors_[a * m + b] = sum;
      }
    }
  } else {
    // Here decomposedCount_ equals P, so weighted_ and factors_ have the same M x P size.
    std::copy(weighted_.begin(), weighted_.end(), factors_.begin());
  }
  // A failed decomposition returns false and run stops with the best model so far.
  if (!singularValueDecomposition(factors_.data(), m, decomposedCount_, singular_.data(),
                                  rightVectors_.data(), svdWork_.data())) {
    return false;
  }
  const std::size_t k = decomposedCount_;
  // projected_ is U^T times the residual, the data misfit expressed along each singular direction.
  for (std::size_t i = 0; i < k; ++i) {
    double sum = 0.0;
    for (std::size_t row = 0; row < m; ++row) {
      sum += factors_[row * k + i] * residual_[row];
    }
    projected_[i] = sum;
  }
  return true;
}

// Builds the damped step from the last decomposition: each direction is weighted by s / (s^2 +
// damping), which shrinks small-s directions as damping grows.
void InversionEngine::stepFor(double damping) {
  const std::size_t k = decomposedCount_;
  const std::size_t p = parameterCount_;
  for (std::size_t i = 0; i < k; ++i) {
    const double s = singular_[i];
    const double denominator = s * s + damping;
    coefficients_[i] = denominator != 0.0 ? s / denominator * projected_[i] : 0.0;
  }
  // With limited data the product with the right vectors is still in data space and is mapped to
  // parameters through G^T below.
  double *target = dataLimited_ ? reduced_.data() : step_.data();
  for (std::size_t row = 0; row < k; ++row) {
    double sum = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
      sum += rightVectors_[row * k + i] * coefficients_[i];
    }
    target[row] = sum;
  }
  if (dataLimited_) {
    for (std::size_t j = 0; j < p; ++j) {
      double sum = 0.0;
      for (std::size_t row = 0; row < dataCount_; ++row) {
        sum += weighted_[row * p + j] * reduced_[row];
      }
      step_[j] = sum;
    }
  }
}

// Damping is scaled by the first singular value squared. Trace: the first trial uses 10^-7 s0^2;
// if it improves, exponent becomes -7 and delta -2, so the next uses 10^-9; if not, delta becomes
// 0.5 and the next uses 10^-5.5. A non-negative fixedDamping uses fixedDamping s0^2 and stops at
// the first improvement.
void InversionEngine::searchDamping(const double *model, const double *modelWeights, double fixedDamping) {
  const std::size_t m = dataCount_;
  const std::size_t p = parameterCount_;
  const double largestSquared = singular_[0] * singular_[0];
  const bool fixed = fixedDamping >= 0.0;
  double exponent = kInitialDampingExponent;
  double delta = kInitialDampingDelta;
  double bestLinear = kInitialBestLinearMisfit;
  // accepted_ starts as the current model, so if no trial improves run sees a zero change and
  // stops on the next pass.
  std::copy(model, model + p, accepted_.begin());
  std::copy(model, model + p, trial_.begin());

  for (int trials = 0; std::fabs(delta) <= kLargestDampingDelta && trials < kDampingTrials;) {
    const double damping =
        fixed ? fixedDamping * largestSquared : std::pow(10.0, exponent + delta) * largestSquared;
    stepFor(damping);
    // Frozen parameters keep their value (exp(x 0) = 1) and their Jacobian columns are zero, so only
    // the free ones are visited.
    for (const std::size_t j : freeParameters_) {
      // The per-parameter step limit is applied first, then the overall ±2 cut.
      double x = std::clamp(step_[j], -maxStep_[j], maxStep_[j]);
      x = std::clamp(x, -kLargestScaledStep, kLargestScaledStep);
      double value = model[j] * std::exp(x * modelWeights[j]);
      if (modelWeights[j] > 0.0) {
        value = std::min(value, upper_[j]);
        value = std::max(value, lower_[j]);
      }
      trial_[j] = value;
    }
    // Each datum is predicted to first order, prediction minus stored Jacobian times parameter
    // change, and scored with the same log residual as run.
    double sum = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
      double linear = predicted_[k];
      const double *row = &jacobian_[k * p];
      for (const std::size_t j : freeParameters_) {
        linear -= (trial_[j] - model[j]) * row[j];
      }
      // The floor keeps the logarithm defined when a large step drives the linear prediction to
      // zero or below.
      if (linear <= kLinearPredictionFloor) {
        linear = kLinearPredictionFloor;
      }
      const double r = std::log(std::fabs(linear / observed_[k])) / dataWeight_[k];
      sum += r * r;
    }
    const double linearMisfit = sum / static_cast<double>(m);
    ++trials;
    if (linearMisfit < bestLinear) {
      bestLinear = linearMisfit;
      exponent += delta;
      std::copy(trial_.begin(), trial_.end(), accepted_.begin());
      delta *= 2.0;
      if (fixed) {
        break;
      }
    } else {
      // A worse trial reverses the direction at a quarter of the size, narrowing in on the best
      // exponent.
      delta *= -0.25;
    }
    if (std::fabs(delta) < kSmallestDampingDelta) {
      break;
    }
  }
}

// Returns status 0 when the best misfit is within settings.misfitTolerance, 1 otherwise;
// iterations is the index of the last evaluation.
InversionResult InversionEngine::run(std::span<const double> frequencies, std::span<const double> data,
                                     std::span<const double> dataWeights, double *model,
                                     const double *modelWeights, const InversionSettings &settings) {
  const std::size_t m = dataCount_;
  const std::size_t p = parameterCount_;

  // Logarithms need positive values: when any datum is zero or negative, every observation and
  // every later prediction is raised by the same amount.
  double lowest = kShiftCeiling;
  for (const double d : data) {
    lowest = std::min(lowest, d);
  }
  // Example: a lowest datum of -3 gives shift 4 and the lowest becomes 1; a lowest of 2 gives
  // shift 0.
  shift_ = lowest <= 0.0 ? std::fabs(lowest) + 1.0 : 0.0;
  for (std::size_t k = 0; k < m; ++k) {
    observed_[k] = data[k] + shift_;
    dataWeight_[k] = dataWeights[k];
  }

  // Rebuilt on each run so one engine can serve calls with different frozen parameters.
  freeParameters_.clear();
  for (std::size_t j = 0; j < p; ++j) {
    if (modelWeights[j] != 0.0) {
      freeParameters_.push_back(j);
    }
  }

  double bestMisfit = kInitialBestMisfit;
  double relativeChange = kInitialRelativeChange;
  double firstMisfit = 0.0;
  double misfit = 0.0;
  // Starts at -1 so the evaluation of the starting model is iteration 0.
  int iteration = -1;
  std::copy(model, model + p, bestModel_.begin());

  for (;;) {
    evaluate(frequencies, model, modelWeights);
    ++iteration;
    double squares = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
      residual_[k] = std::log(std::fabs(predicted_[k] / observed_[k])) / dataWeight_[k];
      squares += residual_[k] * residual_[k];
    }
    misfit = squares / static_cast<double>(m);
    if (iteration == 0) {
      if (!std::isfinite(misfit)) {
        throw InvalidInput("the starting model predicts data whose misfit is not a finite number");
      }
      firstMisfit = misfit;
      std::copy(predicted_.begin(), predicted_.end(), bestPredicted_.begin());
    }
    if (settings.log != nullptr) {
      writeLogRecord(settings, iteration, misfit, firstMisfit, model, modelWeights);
    }
    if (misfit < bestMisfit) {
      bestMisfit = misfit;
      std::copy(model, model + p, bestModel_.begin());
      std::copy(predicted_.begin(), predicted_.end(), bestPredicted_.begin());
    }
    if (!std::isfinite(misfit)) {
      break; // numerical breakdown: the best model so far is returned
    }
    // An iteration limit of 0 stops after evaluating the starting model, returning it unchanged.
    if (settings.misfitTolerance > misfit || iteration == settings.iterationLimit) {
      break;
    }
    if (relativeChange < kStalledRelativeChange) {
      break;
    }
    // Kept to measure how far the accepted step moved the model.
    std::copy(model, model + p, previous_.begin());
    if (!decompose(model, modelWeights)) {
      break;
    }
    if (singular_[0] < kSmallestSingularValue) {
      break;
    }
    searchDamping(model, modelWeights, settings.fixedDamping);

    std::copy(accepted_.begin(), accepted_.end(), model);
    double change = 0.0;
    for (std::size_t j = 0; j < p; ++j) {
      if (modelWeights[j] > 0.0) {
        change += std::fabs(previous_[j] / model[j] - 1.0);
      }
    }
    // Averaged over all P, frozen ones included: two free parameters of eight each changing by 10%
    // give 0.2 / 8 = 0.025.
    relativeChange = change / static_cast<double>(p);
  }

  // Written with ! so a NaN final misfit also restores the best model.
  if (!(misfit <= bestMisfit)) {
    std::copy(bestModel_.begin(), bestModel_.end(), model);
  }
  // Fit error in percent, from the best predictions against shifted observations: observations 10
  // and 20 with predictions 11 and 18 give 3 / 30 x 100 = 10.
  double misfitSum = 0.0;
  double observedSum = 0.0;
  for (std::size_t k = 0; k < m; ++k) {
    misfitSum += std::fabs(bestPredicted_[k] - observed_[k]);
    observedSum += std::fabs(observed_[k]);
  }
  InversionResult result;
  result.fitError = 100.0 * misfitSum / observedSum;
  result.status = settings.misfitTolerance >= bestMisfit ? 0 : 1;
  result.iterations = iteration;
  result.misfit = bestMisfit;
  return result;
}

} // namespace tul::strata::detail
