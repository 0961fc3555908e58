/* Layered-earth inversion library: the C entry of libstrata.so.
 *
 * INV_NLAYER inverts the in-phase and quadrature readings of one sample, taken at F frequencies by a
 * two-coil induction sensor, into an N-layer earth model. Every argument is passed by address, so the
 * entry can be called from any language with a C foreign-function interface. All arrays belong to the
 * caller; the library keeps nothing of them.
 *
 *   config   in      coil configuration: 21 horizontal coplanar, 22 vertical coplanar,
 *                    3 receiver at the centre of a loop, 5 receiver on the axis of a loop
 *   nfreq    in      F, number of frequencies (>= 1)
 *   freq     in      F frequencies, Hz (> 0)
 *   geom     in      5 values: coil separation r, loop radius a, loop offset z, sensor height (informational:
 *                    the model's last slot is used), ppm flag (> 0: data in ppm of the primary field)
 *   nlay     in      N, number of layers (>= 1)
 *   model    in/out  4N values: N resistivities (ohm m), N relative permeabilities, N relative
 *                    permittivities (0 in the first one switches displacement currents off), N-1
 *                    thicknesses (m) and the sensor height (m). A negative resistivity or thickness is
 *                    replaced by a value derived from the data. Out: the best model found.
 *   mweight  in      4N parameter weights: 0 freezes a parameter, > 0 frees it and scales its steps
 *   ip, qd   in      F in-phase and F quadrature readings, ppm
 *   dweight  in      2F data weights (in-phase, quadrature per frequency), divisors of the log residuals
 *   fiterr   out     fit error of the returned model, percent
 *   status   out     0 when the misfit reached the tolerance, else 1
 *   logunit  in      >= 1 writes one diagnostic record per iteration to standard error
 *                    (6: compact columns, other values: comma-separated); < 1 writes nothing
 *
 * Input the library cannot invert leaves model untouched, sets status to 1 and fiterr to NaN: a null
 * pointer, F or N below 1, an unknown configuration, a value that is not finite, a frequency,
 * separation or loop radius that is not positive, a data weight of 0, a resistivity of 0, a
 * permeability that is not positive, a negative permittivity, height or parameter weight, readings
 * so large that the fit error overflows. With logunit >= 1 the reason is written to standard error.
 * Zero and negative readings are legitimate.
 *
 * Between calls the library keeps the resistivity of the last one-frequency fit (the half-space
 * record) and starts the next call's fits from it. The record belongs to the calling thread: each
 * thread starts from 10 ohm m, so samples may be inverted on several threads at once.
 */
#ifndef TUL_STRATA_STRATA_H
#define TUL_STRATA_STRATA_H

#include <stdint.h>

#define TUL_STRATA_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

TUL_STRATA_EXPORT void INV_NLAYER(const int32_t *config, const int32_t *nfreq, const double *freq,
                                  const double *geom, const int32_t *nlay, double *model,
                                  const double *mweight, const double *ip, const double *qd,
                                  const double *dweight, double *fiterr, int32_t *status,
                                  const int32_t *logunit);

#ifdef __cplusplus
}
#endif

#endif /* TUL_STRATA_STRATA_H */
