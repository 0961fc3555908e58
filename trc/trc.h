/* Apparent conductivity and magnetic susceptibility of the ground from multi-frequency induction
 * readings: the conductivity library of Layerfit (libtrc.so).
 *
 * For each frequency the library finds the homogeneous half-space, of conductivity sigma and magnetic
 * susceptibility kappa, whose response under the sensor (the layered-earth forward model of
 * libstrata.so, displacement currents off) equals that frequency's in-phase and quadrature reading.
 * The total conductivity is that of the one half-space that fits the readings of all frequencies best
 * (each frequency's misfit relative to the size of its reading). Results are in S/m and SI.
 *
 * Where no half-space reproduces a reading (a quadrature value of 0 or below, or a pair no
 * conductivity can give) the low-induction-number formulas of the same sensor take over:
 *     sigma = Q / (dQ/dsigma),   kappa = I / (dI/dkappa),
 * both sensitivities taken at sigma -> 0, kappa = 0 (for horizontal coplanar coils of separation s at
 * height h: sigma = 4 Q / (omega mu0 s^2) * sqrt(1 + 4 h^2 / s^2) with Q in parts of the primary field).
 * These formulas alone underestimate the conductivity as soon as the induction number is no longer
 * small (ten percent and more at a skin depth of a few coil separations). Where two half-spaces
 * reproduce one reading, the one with the smaller |kappa| is taken. When the best single half-space
 * cannot be found the total falls back to the low-induction-number least-squares fit.
 *
 * Geometry per configuration code:
 *     21, 22  horizontal / vertical coplanar coils, separation = `separation`, at `height`
 *     3       receiver at the centre of a horizontal loop of radius `separation`, at `height`
 *     5       horizontal loop of radius `separation` at `height`, receiver on its axis at distance
 *             `offset` from the loop when 0 < offset < height, otherwise at half the height. The
 *             axial response is that of the receivers at offset above and below the loop, so the one
 *             below must stay above the ground: an offset of twice the height or more has no finite
 *             response. (The sensor with the 2.0 m loop carried at 0.5 m therefore has its receiver
 *             0.25 m below the loop.)
 *
 * State: PrepareTRC prepares the calling thread, and ProcessTRC uses what the same thread prepared.
 * Threads do not share anything; each prepares for itself. The library holds no other state.
 */
#ifndef TUL_TRC_TRC_H
#define TUL_TRC_TRC_H

#define TUL_TRC_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Prepares the calling thread for readings of `frequencyCount` frequencies (Hz, `frequencies`, read
 * only) taken with configuration `configuration` (21, 22, 3 or 5) at `height` m above the ground.
 * `skipEnds` non-zero leaves the lowest and the highest frequency out of the total (when more than two
 * are given). `programDirectory` is accepted for the caller's sake and not used (it may be null).
 * Returns 1 when ready, 0 for values it cannot use (an unknown code, a height below 0, a separation
 * or frequency that is not a positive number), leaving the thread unprepared. */
TUL_TRC_EXPORT int PrepareTRC(int configuration, float height, float separation, float offset,
                              int frequencyCount, float *frequencies, const char *programDirectory,
                              int skipEnds);

/* Converts one sample: `inPhase` and `quadrature` hold one reading per frequency in ppm (read only);
 * `conductivity` (S/m) and `susceptibility` (SI) receive one value per frequency. Returns the total
 * conductivity in S/m. Returns NaN, and writes NaN into both result arrays, when the thread is not
 * prepared or `frequencyCount` differs from the prepared count; writes nothing when a pointer is null. */
TUL_TRC_EXPORT float ProcessTRC(int frequencyCount, float *inPhase, float *quadrature, float *conductivity,
                                float *susceptibility);

#ifdef __cplusplus
}
#endif

#endif /* TUL_TRC_TRC_H */
