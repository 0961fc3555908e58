// Apparent half-spaces from induction readings, on top of the layered-earth forward model.
//
// The unknowns are x = ln(sigma) and the relative permeability mu = 1 + kappa. One reading (in-phase,
// quadrature) is two equations in those two unknowns, solved by Newton's method with a backtracking
// step; the total is a Gauss-Newton least-squares fit of the same two unknowns to several readings.
// The forward model rounds the bottom layer's omega mu0 / rho to single precision, so the response is
// flat below a relative conductivity change of about 1e-7: the iterations stop on step sizes well
// above that and then judge the fit by its residual.

#include "trc/trc.h"

#include "strata/strata.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace tul::trc {

namespace {

using strata::Configuration;

// The half-spaces the solver may consider.
const double kMinLogConductivity = std::log(1e-8); // S/m
const double kMaxLogConductivity = std::log(1e6);
constexpr double kMinPermeability = 0.05;
constexpr double kMaxPermeability = 1000.0;
// A reading counts as reproduced when the response is this close to it, relative to its size; the
// readings themselves are single precision.
constexpr double kReproduced = 1e-5;
// Susceptibilities beyond this are rarer than a second solution of the same reading: look further.
constexpr double kPlausibleSusceptibility = 0.1;
// Where the low-induction-number sensitivities are taken (S/m): far below any ground.
constexpr double kVanishingConductivity = 1e-10;

struct Sensitivity {
  double conductivity = 0.0;   // dQ/dsigma at sigma -> 0, ppm per S/m
  double susceptibility = 0.0; // dI/dkappa at sigma -> 0, kappa = 0, ppm per SI
};

struct PreparedSensor {
  strata::Sensor sensor;
  double height = 0.0;
  std::vector<double> frequencies;
  std::vector<Sensitivity> lowInduction;
  std::vector<bool> inTotal;
};

// The response and its derivatives with respect to x = ln(sigma) and mu.
struct Evaluation {
  double inPhase = 0.0;
  double quadrature = 0.0;
  double inPhaseByX = 0.0;
  double quadratureByX = 0.0;
  double inPhaseByMu = 0.0;
  double quadratureByMu = 0.0;
};

std::optional<Evaluation> evaluate(const PreparedSensor &prepared, std::size_t index, double x, double mu) {
  const double resistivity = std::exp(-x);
  const std::array<double, 4> model = {resistivity, mu, 0.0, prepared.height};
  std::array<std::complex<double>, 4> derivatives{};
  try {
    const strata::Response r =
        strata::forwardModel(prepared.sensor, model, prepared.frequencies[index], derivatives);
    Evaluation e;
    e.inPhase = r.inPhase;
    e.quadrature = r.quadrature;
    // d/dx = d/drho * drho/dx with rho = exp(-x).
    e.inPhaseByX = -resistivity * derivatives[0].real();
    e.quadratureByX = -resistivity * derivatives[0].imag();
    e.inPhaseByMu = derivatives[1].real();
    e.quadratureByMu = derivatives[1].imag();
    if (!std::isfinite(e.inPhase) || !std::isfinite(e.quadrature)) {
      return std::nullopt;
    }
    return e;
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

struct HalfSpace {
  double logConductivity = 0.0;
  double permeability = 1.0;
};

double clampLogConductivity(double x) {
  return std::clamp(x, kMinLogConductivity, kMaxLogConductivity);
}
double clampPermeability(double mu) {
  return std::clamp(mu, kMinPermeability, kMaxPermeability);
}

// Newton's method for the half-space that reproduces (inPhase, quadrature) at one frequency.
std::optional<HalfSpace> solveReading(const PreparedSensor &prepared, std::size_t index, double inPhase,
                                      double quadrature, HalfSpace start) {
  const double size = std::max(std::fabs(inPhase), std::fabs(quadrature));
  if (!(size > 0.0)) {
    return std::nullopt;
  }
  HalfSpace at{clampLogConductivity(start.logConductivity), clampPermeability(start.permeability)};
  std::optional<Evaluation> e = evaluate(prepared, index, at.logConductivity, at.permeability);
  const auto misfit = [&](const Evaluation &v) {
    return std::hypot(v.inPhase - inPhase, v.quadrature - quadrature) / size;
  };
  for (int iteration = 0; e && iteration < 80; ++iteration) {
    const double rI = e->inPhase - inPhase;
    const double rQ = e->quadrature - quadrature;
    const double det = e->inPhaseByX * e->quadratureByMu - e->inPhaseByMu * e->quadratureByX;
    if (!std::isfinite(det) || det == 0.0) {
      break;
    }
    double dx = -(e->quadratureByMu * rI - e->inPhaseByMu * rQ) / det;
    double dmu = -(-e->quadratureByX * rI + e->inPhaseByX * rQ) / det;
    // At most a factor e in conductivity and half the permeability per step.
    const double shrink = std::max({1.0, std::fabs(dx), std::fabs(dmu) / (0.5 * at.permeability)});
    dx /= shrink;
    dmu /= shrink;
    if (std::fabs(dx) < 1e-6 && std::fabs(dmu) < 1e-9 * at.permeability) {
      break;
    }
    const double current = misfit(*e);
    bool improved = false;
    for (double t = 1.0; t > 1e-4; t *= 0.5) {
      const HalfSpace trial{clampLogConductivity(at.logConductivity + t * dx),
                            clampPermeability(at.permeability + t * dmu)};
      const std::optional<Evaluation> next =
          evaluate(prepared, index, trial.logConductivity, trial.permeability);
      if (next && misfit(*next) < current) {
        at = trial;
        e = next;
        improved = true;
        break;
      }
    }
    if (!improved) {
      break;
    }
  }
  if (!e || misfit(*e) > kReproduced) {
    return std::nullopt;
  }
  return at;
}

struct FrequencyResult {
  double conductivity = 0.0;
  double susceptibility = 0.0;
};

FrequencyResult lowInductionResult(const Sensitivity &s, double inPhase, double quadrature) {
  return {quadrature / s.conductivity, inPhase / s.susceptibility};
}

FrequencyResult solveFrequency(const PreparedSensor &prepared, std::size_t index, double inPhase,
                               double quadrature) {
  const FrequencyResult linear = lowInductionResult(prepared.lowInduction[index], inPhase, quadrature);
  if (!(quadrature > 0.0) || !(linear.conductivity > 0.0) || !std::isfinite(inPhase)) {
    return linear;
  }
  // The low-induction-number half-space is the natural start; it can only fall short when the
  // induction number is large, where the in-phase part it reads as susceptibility is mostly
  // conductivity. Then starts of higher conductivity without susceptibility find the other solution.
  std::optional<HalfSpace> best =
      solveReading(prepared, index, inPhase, quadrature,
                   {std::log(linear.conductivity), clampPermeability(1.0 + linear.susceptibility)});
  const auto susceptibilityOf = [](const HalfSpace &h) { return std::fabs(h.permeability - 1.0); };
  if (!best || susceptibilityOf(*best) > kPlausibleSusceptibility) {
    for (int step = 0; step <= 12; ++step) {
      const double x = std::log(linear.conductivity) + 0.5 * std::log(10.0) * step;
      const std::optional<HalfSpace> other = solveReading(prepared, index, inPhase, quadrature, {x, 1.0});
      if (other && (!best || susceptibilityOf(*other) < susceptibilityOf(*best))) {
        best = other;
      }
      if (best && susceptibilityOf(*best) <= kPlausibleSusceptibility) {
        break;
      }
    }
  }
  if (!best) {
    return linear;
  }
  return {std::exp(best->logConductivity), best->permeability - 1.0};
}

// The conductivity of the one half-space that fits the chosen readings best, each reading's misfit
// taken relative to its size.
double totalConductivity(const PreparedSensor &prepared, std::span<const double> inPhase,
                         std::span<const double> quadrature, std::span<const FrequencyResult> perFrequency) {
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < prepared.frequencies.size(); ++i) {
    if (prepared.inTotal[i] && std::isfinite(inPhase[i]) && std::isfinite(quadrature[i])) {
      chosen.push_back(i);
    }
  }
  if (chosen.empty()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  std::vector<double> scale(prepared.frequencies.size(), 1.0);
  for (std::size_t i : chosen) {
    scale[i] = std::max(std::fabs(inPhase[i]), std::fabs(quadrature[i]));
  }

  // Fallback: least squares of the low-induction-number relation Q = sigma dQ/dsigma.
  double numerator = 0.0;
  double denominator = 0.0;
  for (std::size_t i : chosen) {
    if (scale[i] > 0.0) {
      const double a = prepared.lowInduction[i].conductivity / scale[i];
      numerator += a * quadrature[i] / scale[i];
      denominator += a * a;
    }
  }
  const double linear = denominator > 0.0 ? numerator / denominator : 0.0;

  // Start from the middle of the single-frequency results.
  std::vector<double> logs;
  std::vector<double> permeabilities;
  for (std::size_t i : chosen) {
    if (perFrequency[i].conductivity > 0.0) {
      logs.push_back(std::log(perFrequency[i].conductivity));
      permeabilities.push_back(clampPermeability(1.0 + perFrequency[i].susceptibility));
    }
  }
  if (logs.empty()) {
    return linear;
  }
  std::nth_element(logs.begin(), logs.begin() + static_cast<std::ptrdiff_t>(logs.size() / 2), logs.end());
  std::nth_element(permeabilities.begin(),
                   permeabilities.begin() + static_cast<std::ptrdiff_t>(permeabilities.size() / 2),
                   permeabilities.end());
  HalfSpace at{logs[logs.size() / 2], permeabilities[permeabilities.size() / 2]};

  const auto misfitAt = [&](const HalfSpace &h, std::array<double, 2> *gradient,
                            std::array<double, 3> *normal) -> std::optional<double> {
    double sum = 0.0;
    if (gradient != nullptr) {
      *gradient = {0.0, 0.0};
      *normal = {0.0, 0.0, 0.0};
    }
    for (std::size_t i : chosen) {
      if (!(scale[i] > 0.0)) {
        continue;
      }
      const std::optional<Evaluation> e = evaluate(prepared, i, h.logConductivity, h.permeability);
      if (!e) {
        return std::nullopt;
      }
      const double s = scale[i];
      const std::array<double, 2> r = {(e->inPhase - inPhase[i]) / s, (e->quadrature - quadrature[i]) / s};
      const std::array<double, 2> jx = {e->inPhaseByX / s, e->quadratureByX / s};
      const std::array<double, 2> jm = {e->inPhaseByMu / s, e->quadratureByMu / s};
      for (int k = 0; k < 2; ++k) {
        sum += r[k] * r[k];
        if (gradient != nullptr) {
          (*gradient)[0] += jx[k] * r[k];
          (*gradient)[1] += jm[k] * r[k];
          (*normal)[0] += jx[k] * jx[k];
          (*normal)[1] += jx[k] * jm[k];
          (*normal)[2] += jm[k] * jm[k];
        }
      }
    }
    return sum;
  };

  double damping = 1e-6;
  for (int iteration = 0; iteration < 100; ++iteration) {
    std::array<double, 2> g{};
    std::array<double, 3> n{};
    const std::optional<double> current = misfitAt(at, &g, &n);
    if (!current) {
      break;
    }
    bool improved = false;
    double dx = 0.0;
    double dmu = 0.0;
    while (damping < 1e12) {
      const double a = n[0] * (1.0 + damping);
      const double d = n[2] * (1.0 + damping);
      const double det = a * d - n[1] * n[1];
      if (!(det > 0.0)) {
        damping *= 10.0;
        continue;
      }
      dx = -(d * g[0] - n[1] * g[1]) / det;
      dmu = -(-n[1] * g[0] + a * g[1]) / det;
      const double shrink = std::max({1.0, std::fabs(dx), std::fabs(dmu) / (0.5 * at.permeability)});
      dx /= shrink;
      dmu /= shrink;
      const HalfSpace trial{clampLogConductivity(at.logConductivity + dx),
                            clampPermeability(at.permeability + dmu)};
      const std::optional<double> next = misfitAt(trial, nullptr, nullptr);
      if (next && *next <= *current) {
        at = trial;
        damping = std::max(damping / 10.0, 1e-9);
        improved = true;
        break;
      }
      damping *= 10.0;
    }
    if (!improved || (std::fabs(dx) < 1e-6 && std::fabs(dmu) < 1e-9 * at.permeability)) {
      break;
    }
  }
  // A fit that ran into the range of conductivities considered found no half-space.
  if (!misfitAt(at, nullptr, nullptr) || at.logConductivity <= kMinLogConductivity ||
      at.logConductivity >= kMaxLogConductivity) {
    return linear;
  }
  return std::exp(at.logConductivity);
}

std::optional<Configuration> configurationOf(int code) {
  switch (code) {
  case 21:
    return Configuration::HorizontalCoplanar;
  case 22:
    return Configuration::VerticalCoplanar;
  case 3:
    return Configuration::CentralLoop;
  case 5:
    return Configuration::AxialLoop;
  default:
    return std::nullopt;
  }
}

std::optional<PreparedSensor> prepare(int code, double height, double separation, double offset,
                                      std::span<const float> frequencies, bool skipEnds) {
  const std::optional<Configuration> configuration = configurationOf(code);
  if (!configuration || !std::isfinite(height) || height < 0.0 || !std::isfinite(separation) ||
      separation <= 0.0 || frequencies.empty()) {
    return std::nullopt;
  }
  PreparedSensor prepared;
  prepared.sensor.configuration = *configuration;
  prepared.height = height;
  strata::Geometry &g = prepared.sensor.geometry;
  g.height = height;
  g.ppm = 1.0;
  switch (*configuration) {
  case Configuration::HorizontalCoplanar:
  case Configuration::VerticalCoplanar:
    g.separation = separation;
    break;
  case Configuration::CentralLoop:
    g.loopRadius = separation;
    break;
  case Configuration::AxialLoop:
    if (height <= 0.0) {
      return std::nullopt;
    }
    g.loopRadius = separation;
    g.loopOffset = std::isfinite(offset) && offset > 0.0 && offset < height ? offset : 0.5 * height;
    break;
  }
  for (float f : frequencies) {
    if (!std::isfinite(f) || f <= 0.0F) {
      return std::nullopt;
    }
    prepared.frequencies.push_back(static_cast<double>(f));
  }
  for (std::size_t i = 0; i < prepared.frequencies.size(); ++i) {
    const std::optional<Evaluation> e = evaluate(prepared, i, std::log(kVanishingConductivity), 1.0);
    if (!e) {
      return std::nullopt;
    }
    Sensitivity s;
    s.conductivity = e->quadratureByX / kVanishingConductivity; // dQ/dsigma = dQ/dx / sigma
    s.susceptibility = e->inPhaseByMu;
    if (!std::isfinite(s.conductivity) || !std::isfinite(s.susceptibility) || s.conductivity == 0.0 ||
        s.susceptibility == 0.0) {
      return std::nullopt;
    }
    prepared.lowInduction.push_back(s);
  }
  prepared.inTotal.assign(prepared.frequencies.size(), true);
  if (skipEnds && prepared.frequencies.size() > 2) {
    const auto [lowest, highest] =
        std::minmax_element(prepared.frequencies.begin(), prepared.frequencies.end());
    prepared.inTotal[static_cast<std::size_t>(lowest - prepared.frequencies.begin())] = false;
    prepared.inTotal[static_cast<std::size_t>(highest - prepared.frequencies.begin())] = false;
  }
  return prepared;
}

// What PrepareTRC left for ProcessTRC on this thread.
std::optional<PreparedSensor> &preparedForThisThread() {
  thread_local std::optional<PreparedSensor> prepared;
  return prepared;
}

} // namespace

} // namespace tul::trc

extern "C" int PrepareTRC(int configuration, float height, float separation, float offset, int frequencyCount,
                          float *frequencies, const char *programDirectory, int skipEnds) {
  (void)programDirectory;
  std::optional<tul::trc::PreparedSensor> &prepared = tul::trc::preparedForThisThread();
  prepared.reset();
  if (frequencies == nullptr || frequencyCount < 1) {
    return 0;
  }
  try {
    prepared = tul::trc::prepare(
        configuration, static_cast<double>(height), static_cast<double>(separation),
        static_cast<double>(offset),
        std::span<const float>(frequencies, static_cast<std::size_t>(frequencyCount)), skipEnds != 0);
  } catch (const std::exception &) {
    prepared.reset();
  }
  return prepared ? 1 : 0;
}

extern "C" float ProcessTRC(int frequencyCount, float *inPhase, float *quadrature, float *conductivity,
                            float *susceptibility) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  if (inPhase == nullptr || quadrature == nullptr || conductivity == nullptr || susceptibility == nullptr ||
      frequencyCount < 1) {
    return kNaN;
  }
  const auto count = static_cast<std::size_t>(frequencyCount);
  const std::optional<tul::trc::PreparedSensor> &prepared = tul::trc::preparedForThisThread();
  if (!prepared || prepared->frequencies.size() != count) {
    std::fill_n(conductivity, count, kNaN);
    std::fill_n(susceptibility, count, kNaN);
    return kNaN;
  }
  try {
    std::vector<double> ip(count);
    std::vector<double> qd(count);
    std::vector<tul::trc::FrequencyResult> results(count);
    for (std::size_t i = 0; i < count; ++i) {
      ip[i] = static_cast<double>(inPhase[i]);
      qd[i] = static_cast<double>(quadrature[i]);
      results[i] = tul::trc::solveFrequency(*prepared, i, ip[i], qd[i]);
      conductivity[i] = static_cast<float>(results[i].conductivity);
      susceptibility[i] = static_cast<float>(results[i].susceptibility);
    }
    return static_cast<float>(tul::trc::totalConductivity(*prepared, ip, qd, results));
  } catch (const std::exception &) {
    std::fill_n(conductivity, count, kNaN);
    std::fill_n(susceptibility, count, kNaN);
    return kNaN;
  }
}
