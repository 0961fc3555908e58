#pragma once
// The forward model without input checks, for callers that evaluate many frequencies or iterations of
// one model size: the work arrays are sized once, at construction, and reused by every evaluation.

#include "strata/strata.hpp"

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
    double permittivity;
    double resistivity;
    double thickness;
  };
  // Per-layer values of one abscissa, kept for the derivative sweep from the top down.
  struct LayerState {
    std::complex<double> u;
    std::complex<double> tanhUt;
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
  std::vector<LayerTerms> terms_;
  std::vector<LayerState> states_;
  std::vector<WantedDerivatives> wanted_;
};

} // namespace tul::strata::detail
