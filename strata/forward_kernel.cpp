#include "strata/forward_kernel.h"

#include "strata/filter_tables.h"

#include <algorithm>
#include <cmath>

namespace tul::strata::detail {

namespace {

using Complex = std::complex<double>;

// omega mu0 per hertz, 8 pi^2 1e-7, as the instruments' processing has always stored it.
constexpr double kOmegaMu0PerHertz = 7.89568352e-06;
// omega^2 mu0 eps0 per hertz squared, with eps0 taken as 8.85e-12.
constexpr double kFreeSpaceWaveNumberSquaredPerHertzSquared = 4.390488777e-16;
// exp(-2 lambda h) is floored at exp(-80); terms whose decay falls below 1e-30 end the sum, which at
// a height of 1 m skips every abscissa above about 34.5 per metre.
constexpr double kDecayExponentFloor = -80.0;
constexpr double kNegligibleDecay = 1e-30;
// tanh(u t) is taken at +-80 when Re(u t) goes beyond: deep inside a thick or conductive layer the
// layers below no longer matter, and exp(-2 u t) stays representable.
constexpr double kLayerExponentLimit = 80.0;

// Complex helpers for the filter loop. They round like the textbook formulas and, unlike the
// general library routines, skip the rescaling and special-value handling that magnitudes of the
// layered-earth recursion never need: this is most of the time of an inversion.
inline double squaredMagnitude(Complex z) {
  return z.real() * z.real() + z.imag() * z.imag();
}

inline Complex reciprocal(Complex z) {
  const double d = squaredMagnitude(z);
  return {z.real() / d, -z.imag() / d};
}

inline Complex principalSquareRoot(Complex z) {
  const double x = z.real();
  const double y = z.imag();
  // Within this range x^2 + y^2 neither overflows nor underflows; beyond it the library routine
  // rescales.
  const double largest = std::max(std::fabs(x), std::fabs(y));
  if (!(largest > 1e-150 && largest < 1e150)) {
    return std::sqrt(z);
  }
  const double magnitude = std::sqrt(x * x + y * y);
  if (x >= 0.0) {
    const double t = std::sqrt(0.5 * (magnitude + x));
    return {t, y / (2.0 * t)};
  }
  const double t = std::sqrt(0.5 * (magnitude - x));
  return {std::fabs(y) / (2.0 * t), std::copysign(t, y)};
}

// exp(-2 z)
inline Complex decayOver(Complex z) {
  const double scale = std::exp(-2.0 * z.real());
  const double angle = -2.0 * z.imag();
  return {scale * std::cos(angle), scale * std::sin(angle)};
}

} // namespace

ForwardKernel::ForwardKernel(const Sensor &sensor, std::size_t layers)
    : configuration_(sensor.configuration), geometry_(sensor.geometry), lengthScale_(1.0), primaryField_(1.0),
      layers_(layers), terms_(layers), states_(layers), wanted_(layers) {
  switch (configuration_) {
  case Configuration::HorizontalCoplanar:
  case Configuration::VerticalCoplanar: {
    const double r = geometry_.separation;
    lengthScale_ = r;
    primaryField_ = 1.0 / (r * r * r);
    break;
  }
  case Configuration::CentralLoop:
    lengthScale_ = geometry_.loopRadius;
    primaryField_ = 0.5 / geometry_.loopRadius;
    break;
  case Configuration::AxialLoop: {
    const double a = geometry_.loopRadius;
    const double z = geometry_.loopOffset;
    lengthScale_ = a;
    primaryField_ = 0.5 * a * a / std::pow(a * a + z * z, 1.5);
    break;
  }
  }
  const auto &abscissae = filterAbscissae();
  for (std::size_t k = 0; k < kFilterLength; ++k) {
    lambda_[k] = abscissae[k] / lengthScale_;
    lambdaSquared_[k] = lambda_[k] * lambda_[k];
    axialSinh_[k] =
        configuration_ == Configuration::AxialLoop ? std::sinh(lambda_[k] * geometry_.loopOffset) : 0.0;
  }
}

Response ForwardKernel::evaluate(const double *model, double frequency, Complex *derivatives,
                                 const double *wanted) {
  const std::size_t n = layers_;
  const std::size_t bottom = n - 1;
  const double omegaMu0 = kOmegaMu0PerHertz * frequency;
  const double k0sq =
      model[2 * n] == 0.0 ? 0.0 : kFreeSpaceWaveNumberSquaredPerHertzSquared * (frequency * frequency);

  for (std::size_t i = 0; i < n; ++i) {
    LayerTerms &t = terms_[i];
    t.resistivity = model[i];
    t.permeability = model[n + i];
    t.permittivity = model[2 * n + i];
    t.thickness = i < bottom ? model[3 * n + i] : 0.0;
    double omegaMu0PerRho = omegaMu0 / t.resistivity;
    if (i == bottom) {
      // The bottom layer's quotient has always been held in single precision; keeping it so keeps the
      // responses identical to the instruments' earlier processing.
      omegaMu0PerRho = static_cast<double>(static_cast<float>(omegaMu0PerRho));
    }
    t.omegaMu0PerRho = omegaMu0PerRho;
    t.squareOffset = t.permeability * t.permittivity * k0sq;
    t.imaginary = t.permeability * omegaMu0PerRho;
    t.unitPermeability = t.permeability == 1.0;
    t.permeabilitySquared = t.permeability * t.permeability;
    // Numerators of du/dp = (numerator) / (2 u), which do not depend on the abscissa. The bottom
    // layer's resistivity slope is that of the exact quotient.
    t.resistivitySlope = i == bottom ? Complex(0.0, -omegaMu0 / (t.resistivity * t.resistivity))
                                     : Complex(0.0, -t.imaginary / t.resistivity);
    t.permeabilitySlope = Complex(-t.permittivity * k0sq, omegaMu0PerRho);
    t.permittivitySlope = Complex(-t.permeability * k0sq, 0.0);
  }

  const double height = model[4 * n - 1];
  const bool wantDerivatives = derivatives != nullptr;
  bool wantHeight = wantDerivatives;
  if (wantDerivatives) {
    std::fill(derivatives, derivatives + 4 * n, Complex{});
    for (std::size_t i = 0; i < n; ++i) {
      const auto want = [&](std::size_t j) { return wanted == nullptr || wanted[j] != 0.0; };
      wanted_[i] = {want(i), want(n + i), want(2 * n + i), i < bottom && want(3 * n + i)};
    }
    wantHeight = wanted == nullptr || wanted[4 * n - 1] != 0.0;
  }
  if (height != decayHeight_) {
    termCount_ = kFilterLength;
    for (std::size_t k = 0; k < kFilterLength; ++k) {
      double exponent = -2.0 * lambda_[k] * height;
      if (exponent < kDecayExponentFloor) {
        exponent = kDecayExponentFloor;
      }
      decay_[k] = std::exp(exponent);
      if (decay_[k] < kNegligibleDecay) {
        termCount_ = k;
        break;
      }
    }
    decayHeight_ = height;
  }
  const auto perPermeability = [](Complex z, const LayerTerms &t) {
    return t.unitPermeability ? z : z / t.permeability;
  };
  Complex sum{};

  for (std::size_t k = 0; k < termCount_; ++k) {
    const double lambda = lambda_[k];
    const double decay = decay_[k];
    const double lambdaSquared = lambdaSquared_[k];

    // What each layer contributes on its own: wave number, admittance and tanh(u t). These do not
    // depend on each other, so the processor can overlap their square roots and exponentials.
    for (std::size_t i = 0; i < n; ++i) {
      const LayerTerms &t = terms_[i];
      LayerState &s = states_[i];
      s.u = principalSquareRoot(Complex(lambdaSquared - t.squareOffset, t.imaginary));
      s.y = perPermeability(s.u, t);
      if (i < bottom) {
        Complex ut = s.u * t.thickness;
        s.clamped = false;
        if (ut.real() > kLayerExponentLimit) {
          ut = Complex(kLayerExponentLimit, 0.0);
          s.clamped = true;
        } else if (ut.real() < -kLayerExponentLimit) {
          ut = Complex(-kLayerExponentLimit, 0.0);
          s.clamped = true;
        }
        const Complex e2 = decayOver(ut);
        s.tanhUt = (1.0 - e2) * reciprocal(1.0 + e2);
      }
    }

    // Admittance recursion from the bottom layer up to the surface.
    Complex admittance = states_[bottom].y;
    for (std::size_t i = bottom; i-- > 0;) {
      LayerState &s = states_[i];
      const Complex y = s.y;
      const Complex tanhUt = s.tanhUt;
      const Complex numerator = admittance + y * tanhUt;
      const Complex inverseDenominator = reciprocal(y + admittance * tanhUt);
      const Complex above = y * numerator * inverseDenominator;
      if (wantDerivatives) {
        const Complex inverseDenominatorSquared = inverseDenominator * inverseDenominator;
        s.belowSensitivity = y * y * (1.0 - tanhUt * tanhUt) * inverseDenominatorSquared;
        s.admittanceSensitivity = (numerator + y * tanhUt - above) * inverseDenominator;
        s.tanhSensitivity = y * (y * y - admittance * admittance) * inverseDenominatorSquared;
      }
      admittance = above;
    }

    // The reflection term is (Yhat - lambda) / (Yhat + lambda), the negative of the usual
    // transverse-electric coefficient, so the sum is the secondary field itself.
    const Complex inverseSum = reciprocal(admittance + lambda);
    const Complex reflection = (admittance - lambda) * inverseSum * decay;
    double factor = 0.0;
    switch (configuration_) {
    case Configuration::HorizontalCoplanar:
      factor = kJ0Weights[k] * (lambdaSquared + k0sq);
      break;
    case Configuration::VerticalCoplanar:
      factor = kJ1Weights[k] * lambda;
      break;
    case Configuration::CentralLoop:
      factor = kJ1Weights[k] * (lambda + k0sq);
      break;
    case Configuration::AxialLoop:
      factor = kJ1Weights[k] * (lambda + k0sq) * axialSinh_[k];
      break;
    }
    const Complex term = factor * reflection;
    sum += term;

    if (wantDerivatives) {
      // Sensitivities from the surface down: `chain` is d(term)/d(Yhat_i) for the layer at hand.
      Complex chain = factor * decay * (2.0 * lambda * (inverseSum * inverseSum));
      for (std::size_t i = 0; i < bottom; ++i) {
        const LayerTerms &t = terms_[i];
        const LayerState &s = states_[i];
        const WantedDerivatives &want = wanted_[i];
        const Complex tanhSlope = s.clamped ? Complex{} : 1.0 - s.tanhUt * s.tanhUt;
        if (want.resistivity || want.permeability || want.permittivity) {
          const Complex inverseTwoU = 0.5 * reciprocal(s.u);
          const Complex byU =
              perPermeability(s.admittanceSensitivity, t) + s.tanhSensitivity * tanhSlope * t.thickness;
          if (want.resistivity) {
            derivatives[i] += chain * (byU * (t.resistivitySlope * inverseTwoU));
          }
          if (want.permeability) {
            const Complex throughY = s.admittanceSensitivity * s.u;
            const Complex byMu = t.unitPermeability ? throughY : throughY / t.permeabilitySquared;
            derivatives[n + i] += chain * (byU * (t.permeabilitySlope * inverseTwoU) - byMu);
          }
          if (want.permittivity) {
            derivatives[2 * n + i] += chain * (byU * (t.permittivitySlope * inverseTwoU));
          }
        }
        if (want.thickness) {
          derivatives[3 * n + i] += chain * (s.tanhSensitivity * tanhSlope * s.u);
        }
        chain *= s.belowSensitivity;
      }
      const LayerTerms &base = terms_[bottom];
      const Complex uBottom = states_[bottom].u;
      const WantedDerivatives &want = wanted_[bottom];
      if (want.resistivity || want.permeability || want.permittivity) {
        const Complex inverseTwoU = 0.5 * reciprocal(uBottom);
        if (want.resistivity) {
          derivatives[bottom] += chain * (base.resistivitySlope * inverseTwoU);
        }
        if (want.permeability) {
          const Complex byMu = base.unitPermeability ? uBottom : uBottom / base.permeabilitySquared;
          derivatives[n + bottom] +=
              chain * (perPermeability(base.permeabilitySlope * inverseTwoU, base) - byMu);
        }
        if (want.permittivity) {
          derivatives[2 * n + bottom] += chain * perPermeability(base.permittivitySlope * inverseTwoU, base);
        }
      }
      if (wantHeight) {
        derivatives[4 * n - 1] += -2.0 * lambda * term;
      }
    }
  }

  const bool ppm = geometry_.ppm > 0.0;
  const auto finish = [&](Complex value) {
    switch (configuration_) {
    case Configuration::HorizontalCoplanar:
      value /= lengthScale_;
      break;
    case Configuration::VerticalCoplanar:
      value /= lengthScale_ * lengthScale_;
      break;
    case Configuration::CentralLoop:
      value *= 0.5;
      break;
    case Configuration::AxialLoop:
      break;
    }
    if (ppm) {
      value = Complex(value.real() * 1e6 / primaryField_, value.imag() * 1e6 / primaryField_);
    }
    return value;
  };

  if (wantDerivatives) {
    for (std::size_t j = 0; j < 4 * n; ++j) {
      derivatives[j] = finish(derivatives[j]);
    }
  }
  const Complex response = finish(sum);
  return {response.real(), response.imag()};
}

} // namespace tul::strata::detail
