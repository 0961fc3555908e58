#pragma once
// The forward model without input checks, for callers that evaluate many frequencies or iterations of
// one model size: the work arrays are sized once, at construction, and reused by every evaluation.

#include "strata/filter_tables.h"
#include "strata/strata.hpp"

#include <array>
#include <complex>
#include <cstddef>
#include <vector>

namespace tul::strata::detail {

class ForwardKernel {
public:
  // `layers` >= 1; the sensor must have passed the library's checks.
  ForwardKernel(const Sensor &sensor, std::size_t layers);

  // Response to `model` (4N values, checked by the caller) at `frequency`. When `derivatives` is not
  // null it receives the 4N complex derivatives in the model's layout; with `wanted` (4N values)
  // only the derivatives j with wanted[j] != 0 are computed and the others are set to 0.
  Response evaluate(const double *model, double frequency, std::complex<double> *derivatives,
                    const double *wanted = nullptr);

  std::size_t layers() const { return layers_; }

private:
  // Per-layer terms of one frequency: u^2 = lambda^2 - squareOffset + i imaginary.
  struct LayerTerms {
    double squareOffset;   // mu_r eps_r k0^2
    double imaginary;      // mu_r omega mu0 / rho
    double omegaMu0PerRho; // omega mu0 / rho as used (single precision for the bottom layer)
    double permeability;
    double permeabilitySquared;
    double permittivity;
    double resistivity;
    double thickness;
    bool unitPermeability;                  // spares the divisions by mu_r = 1
    std::complex<double> resistivitySlope;  // 2 u du/drho
    std::complex<double> permeabilitySlope; // 2 u du/dmu_r
    std::complex<double> permittivitySlope; // 2 u du/deps_r
  };
  // Per-layer values of one abscissa, kept for the recursion and the derivative sweep.
  struct LayerState {
    std::complex<double> u;
    std::complex<double> y;                     // u / mu_r
    std::complex<double> tanhUt;                // layers above the bottom only
    std::complex<double> belowSensitivity;      // d(Yhat_i)/d(Yhat_{i+1})
    std::complex<double> admittanceSensitivity; // d(Yhat_i)/d(Y_i)
    std::complex<double> tanhSensitivity;       // d(Yhat_i)/d(T_i)
    bool clamped;
  };
  // Which derivative kinds of one layer are computed.
  struct WantedDerivatives {
    bool resistivity;
    bool permeability;
    bool permittivity;
    bool thickness;
  };

  Configuration configuration_;
  Geometry geometry_;
  double lengthScale_;
  double primaryField_;
  std::size_t layers_;
  // Abscissae of this sensor's length scale, their squares and, for the axial loop, sinh(lambda z).
  std::array<double, kFilterLength> lambda_{};
  std::array<double, kFilterLength> lambdaSquared_{};
  std::array<double, kFilterLength> axialSinh_{};
  // exp(-2 lambda h) for the height of the last evaluation, and how many terms it leaves in the sum;
  // an inversion with the height frozen evaluates one height over and over.
  std::array<double, kFilterLength> decay_{};
  std::size_t termCount_ = 0;
  double decayHeight_ = -1.0;
  std::vector<LayerTerms> terms_;
  std::vector<LayerState> states_;
  std::vector<WantedDerivatives> wanted_;
};

} // namespace tul::strata::detail
