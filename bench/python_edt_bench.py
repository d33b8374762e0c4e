"""quor.edt on a ball mask against scipy.ndimage.distance_transform_edt and against the
library's own engine time, at one thread, with the peak memory of each.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_edt_bench.py [--side 512] [--runs 5]

The mask is a ball of radius side/3 in a cube (True inside, so the distances are those to the
outside). Wall times are medians of --runs calls, taken in turns; the engine time is the sum of
SquaredEDT's stages as the library reports them in the same calls, so the difference is what the
module adds (the seed mask, the square roots, the array). Peak memory is measured in a fresh
child process per function: the kernel's high-water mark of the resident size (VmHWM, reset
once the input is made) minus the resident size before the call."""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

CHILD = """
import json, sys
import numpy as np
side, which = int(sys.argv[1]), sys.argv[2]
z, y, x = np.ogrid[:side, :side, :side]
c = (side - 1) / 2
mask = (z - c) ** 2 + (y - c) ** 2 + (x - c) ** 2 <= (side / 3) ** 2
def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))
# Forget the peak of making the mask: the kernel's high-water mark restarts from the current size.
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS")
if which == "quor":
    import quor
    result = quor.edt(mask, threads=1)
else:
    import scipy.ndimage
    result = scipy.ndimage.distance_transform_edt(mask)
peak = status("VmHWM")
print(json.dumps({"before": before, "peak": peak, "result": result.nbytes, "input": mask.nbytes}))
"""


def ball(side):
    z, y, x = np.ogrid[:side, :side, :side]
    c = (side - 1) / 2
    return (z - c) ** 2 + (y - c) ** 2 + (x - c) ** 2 <= (side / 3) ** 2


def peak_memory(side, which):
    # The child imports numpy (and the module) as the parent does: PYTHONPATH is passed on.
    output = subprocess.run([sys.executable, "-c", CHILD, str(side), which], check=True, capture_output=True,
                            text=True).stdout
    return json.loads(output)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", type=int, default=512)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--no-scipy", action="store_true", help="time quor only")
    arguments = parser.parse_args()

    import quor
    import scipy.ndimage
    mask = ball(arguments.side)
    quor_times, engine_times, scipy_times = [], [], []
    for _ in range(arguments.runs):
        stages = []
        start = time.perf_counter()
        volume = quor._native_c_order(mask)
        distances = quor._quor.edt(volume, None, 1, False, stages)
        quor_times.append(time.perf_counter() - start)
        engine_times.append(sum(seconds for _, seconds in stages))
        del distances
        if not arguments.no_scipy:
            start = time.perf_counter()
            expected = scipy.ndimage.distance_transform_edt(mask)
            scipy_times.append(time.perf_counter() - start)
            del expected

    check = quor.edt(mask, threads=1)
    if not arguments.no_scipy:
        same = np.array_equal(check, scipy.ndimage.distance_transform_edt(mask).astype(np.float32))
    else:
        same = None
    del check

    def median(values):
        return statistics.median(values) if values else float("nan")

    mib = 1 << 20
    print(f"ball in {arguments.side}^3, 1 thread, medians of {arguments.runs} (seconds):")
    print(f"  quor.edt           {median(quor_times):8.3f}   runs {' '.join(f'{t:.3f}' for t in quor_times)}")
    print(f"  engine (SquaredEDT){median(engine_times):8.3f}   runs {' '.join(f'{t:.3f}' for t in engine_times)}")
    if scipy_times:
        print(f"  scipy              {median(scipy_times):8.3f}   runs {' '.join(f'{t:.3f}' for t in scipy_times)}")
        print(f"  scipy / quor       {median(scipy_times) / median(quor_times):8.1f}")
        print(f"  equal to scipy's float32: {same}")
    print(f"  quor / engine      {median(quor_times) / median(engine_times):8.3f}")
    for which in ["quor"] + ([] if arguments.no_scipy else ["scipy"]):
        m = peak_memory(arguments.side, which)
        grown = m["peak"] - m["before"]
        print(f"  peak memory {which:5}: {grown / mib:7.0f} MiB above the {m['before'] / mib:.0f} MiB before the call"
              f" (input {m['input'] / mib:.0f} MiB, result {m['result'] / mib:.0f} MiB)")


if __name__ == "__main__":
    main()
