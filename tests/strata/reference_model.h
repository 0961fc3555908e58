#pragma once
// An independent reference for the forward model: the layered-earth reflection coefficient written
// straight from the admittance recursion (std::tanh, no clamps, double precision throughout), its
// Hankel transforms integrated numerically over std::cyl_bessel_j with adaptive Gauss-Kronrod
// quadrature, and the closed-form response of coplanar coils on a homogeneous half-space.

#include "strata/strata.hpp"

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <vector>

namespace tul::strata::testing {

using Complex = std::complex<double>;

inline constexpr double kMu0 = 4e-7 * std::numbers::pi;
inline constexpr double kEps0 = 8.85e-12; // the free-space permittivity the instruments assume

// (Yhat - lambda) / (Yhat + lambda) of `model` (the library's 4N layout) at `frequency`.
inline Complex referenceReflection(const std::vector<double> &model, double frequency, double lambda) {
  const std::size_t n = model.size() / 4;
  const double omega = 2.0 * std::numbers::pi * frequency;
  const double k0sq = model[2 * n] == 0.0 ? 0.0 : omega * omega * kMu0 * kEps0;
  const auto wavenumber = [&](std::size_t i) {
    const double mu = model[n + i];
    return std::sqrt(Complex(lambda * lambda - mu * model[2 * n + i] * k0sq, omega * kMu0 * mu / model[i]));
  };
  Complex admittance = wavenumber(n - 1) / model[2 * n - 1];
  for (std::size_t i = n - 1; i-- > 0;) {
    const Complex y = wavenumber(i) / model[n + i];
    const Complex t = std::tanh(wavenumber(i) * model[3 * n + i]);
    admittance = y * (admittance + y * t) / (y + admittance * t);
  }
  return (admittance - lambda) / (admittance + lambda);
}

// 15-point Kronrod rule with its embedded 7-point Gauss rule on [-1, 1].
inline constexpr double kKronrodNodes[8] = {
    0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
    0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
    0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
    0.207784955007898467600689403773245, 0.0};
inline constexpr double kKronrodWeights[8] = {
    0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
    0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
    0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
    0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
inline constexpr double kGaussWeights[4] = {
    0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
    0.381830050505118944950369775488975, 0.417959183673469387755102040816327};

inline Complex integrateAdaptive(const std::function<Complex(double)> &f, double a, double b,
                                 double absoluteTolerance, int depth = 0) {
  const double centre = 0.5 * (a + b);
  const double half = 0.5 * (b - a);
  Complex kronrod = kKronrodWeights[7] * f(centre);
  Complex gauss = kGaussWeights[3] * f(centre);
  for (int i = 0; i < 7; ++i) {
    const Complex sum = f(centre - half * kKronrodNodes[i]) + f(centre + half * kKronrodNodes[i]);
    kronrod += kKronrodWeights[i] * sum;
    if (i % 2 == 1) {
      gauss += kGaussWeights[i / 2] * sum;
    }
  }
  kronrod *= half;
  gauss *= half;
  // |K15 - G7| overstates the error of K15 by orders of magnitude, so these bounds leave the
  // result far more accurate than any filter comparison needs.
  if (std::abs(kronrod - gauss) <= std::max(absoluteTolerance, 1e-10 * std::abs(kronrod)) || depth >= 30) {
    return kronrod;
  }
  return integrateAdaptive(f, a, centre, absoluteTolerance, depth + 1) +
         integrateAdaptive(f, centre, b, absoluteTolerance, depth + 1);
}

// integral over [0, inf) of kernel(lambda) J_order(lambda L) dlambda for a kernel that decays at
// least like exp(-decayRate lambda): integrated between successive half periods of the Bessel
// function until the pieces vanish against the total.
inline Complex hankelIntegral(const std::function<Complex(double)> &kernel, int order, double length,
                              double decayRate) {
  const auto integrand = [&](double lambda) {
    return kernel(lambda) * std::cyl_bessel_j(static_cast<double>(order), lambda * length);
  };
  const double piece = std::numbers::pi / length;
  const double end = 60.0 / decayRate; // exp(-60) of the kernel's scale is far below any tolerance
  // A first pass over the leading pieces sets the scale of the absolute tolerance.
  Complex scale = integrateAdaptive(integrand, 0.0, 4.0 * piece, 0.0, 30);
  const double tolerance = 1e-12 * std::max(std::abs(scale), 1e-300);
  Complex total = 0.0;
  for (double a = 0.0; a < end; a += piece) {
    total += integrateAdaptive(integrand, a, std::min(a + piece, end), tolerance);
  }
  return total;
}

// Response of the library's configurations, in ppm, from the numerical Hankel integrals; the sensor
// height (model's last slot) must be positive, and 2 h > z for the axial loop.
inline Complex referenceResponse(const Sensor &sensor, const std::vector<double> &model, double frequency) {
  const std::size_t n = model.size() / 4;
  const double h = model[4 * n - 1];
  const double omega = 2.0 * std::numbers::pi * frequency;
  const double k0sq = model[2 * n] == 0.0 ? 0.0 : omega * omega * kMu0 * kEps0;
  const Geometry &g = sensor.geometry;
  const auto reflection = [&](double lambda) {
    return referenceReflection(model, frequency, lambda) * std::exp(-2.0 * lambda * h);
  };
  switch (sensor.configuration) {
  case Configuration::HorizontalCoplanar: {
    // r^3 integral of (lambda^2 + k0^2) R J0(lambda r)
    const double r = g.separation;
    const auto kernel = [&](double lambda) { return (lambda * lambda + k0sq) * reflection(lambda); };
    return 1e6 * r * r * r * hankelIntegral(kernel, 0, r, 2.0 * h);
  }
  case Configuration::VerticalCoplanar: {
    const double r = g.separation;
    const auto kernel = [&](double lambda) { return lambda * reflection(lambda); };
    return 1e6 * r * r * hankelIntegral(kernel, 1, r, 2.0 * h);
  }
  case Configuration::CentralLoop: {
    const double a = g.loopRadius;
    const auto kernel = [&](double lambda) { return (lambda + k0sq) * reflection(lambda); };
    return 1e6 * a * a * hankelIntegral(kernel, 1, a, 2.0 * h);
  }
  case Configuration::AxialLoop: {
    const double a = g.loopRadius;
    const double z = g.loopOffset;
    const auto kernel = [&](double lambda) {
      return (lambda + k0sq) * std::sinh(lambda * z) * reflection(lambda);
    };
    const double primary = 0.5 * a * a / std::pow(a * a + z * z, 1.5);
    return 1e6 * a * hankelIntegral(kernel, 1, a, 2.0 * h - z) / primary;
  }
  }
  return {};
}

// Secondary field of horizontal coplanar coils at separation r lying on a half-space of
// resistivity rho (quasi-static), in ppm of the primary field.
inline Complex halfSpaceCoplanarResponse(double rho, double frequency, double r) {
  const Complex gamma = std::sqrt(Complex(0.0, 2.0 * std::numbers::pi * frequency * kMu0 / rho));
  const Complex gr = gamma * r;
  const Complex total =
      2.0 / (gr * gr) * (9.0 - (9.0 + 9.0 * gr + 4.0 * gr * gr + gr * gr * gr) * std::exp(-gr));
  return 1e6 * (total - 1.0);
}

} // namespace tul::strata::testing
