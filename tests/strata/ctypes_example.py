#!/usr/bin/env python3
"""Calls INV_NLAYER of libstrata.so from Python through ctypes, as the README shows.

Usage: ctypes_example.py [path/to/libstrata.so]

Inverts six readings of a two-layer earth (100 ohm m over 10 ohm m, the boundary 1.5 m down) taken
with horizontal coplanar coils 2 m apart, 1 m above the ground. Each call starts from the previous
result, as a survey front end does from one sample to the next. Exits non-zero when the fit misses.
"""
import ctypes
import math
import sys

Doubles = lambda values: (ctypes.c_double * len(values))(*values)

lib = ctypes.CDLL(sys.argv[1] if len(sys.argv) > 1 else "libstrata.so")
p_int, p_double = ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_double)
lib.INV_NLAYER.argtypes = [p_int, p_int, p_double, p_double, p_int, p_double, p_double,
                           p_double, p_double, p_double, p_double, p_int, p_int]
lib.INV_NLAYER.restype = None

freq = [450.0, 1530.0, 5010.0, 15030.0, 47010.0, 96030.0]        # Hz
ip = [8.203645, 45.386608, 222.888494, 892.136457, 3310.648179, 6885.607804]      # ppm
qd = [134.229462, 430.871264, 1277.349199, 3275.774222, 7834.052865, 12514.903180]  # ppm
geom = Doubles([2.0, 0.0, 0.0, 1.0, 1.0])   # separation, loop radius, loop offset, height, ppm flag
# Two layers: resistivities, permeabilities, permittivities, thickness and sensor height.
# Negative resistivities and thicknesses ask the library for a start derived from the data.
model = Doubles([-1.0, -1.0, 1.0, 1.0, 0.0, 0.0, -1.0, 1.0])
mweight = Doubles([1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0])   # fit resistivities and thickness
dweight = Doubles([1.0] * (2 * len(freq)))
fiterr, status = ctypes.c_double(), ctypes.c_int32()
config, nfreq, nlay, logunit = (ctypes.c_int32(v) for v in (21, len(freq), 2, -1))

for call in range(3):
    lib.INV_NLAYER(ctypes.byref(config), ctypes.byref(nfreq), Doubles(freq), geom, ctypes.byref(nlay),
                   model, mweight, Doubles(ip), Doubles(qd), dweight, ctypes.byref(fiterr),
                   ctypes.byref(status), ctypes.byref(logunit))
    print(f"call {call + 1}: {model[0]:.2f} ohm m over {model[1]:.2f} ohm m, boundary at "
          f"{model[6]:.3f} m, fit error {fiterr.value:.2e} %, status {status.value}")

truth = {0: 100.0, 1: 10.0, 6: 1.5}
misses = [i for i, value in truth.items() if abs(model[i] / value - 1.0) > 0.01]
if misses or not fiterr.value < 0.01 or math.isnan(fiterr.value):
    sys.exit(f"fit missed the earth: parameters {misses}, fit error {fiterr.value}")

# A reading that is not a number is refused: status 1, the model untouched.
kept = list(model)
lib.INV_NLAYER(ctypes.byref(config), ctypes.byref(nfreq), Doubles(freq), geom, ctypes.byref(nlay),
               model, mweight, Doubles([float("nan")] + ip[1:]), Doubles(qd), dweight,
               ctypes.byref(fiterr), ctypes.byref(status), ctypes.byref(logunit))
if status.value != 1 or list(model) != kept or not math.isnan(fiterr.value):
    sys.exit("a NaN reading was not refused")
print("a NaN reading is refused with status 1")
