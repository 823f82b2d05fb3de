# Kolmogorov-Smirnov statistic of a sample against a named distribution, computed with numpy.
# Reads "uniform" or "normal" on the first line, then one value per line; prints the statistic and the
# critical value for significance 0.001 (c(a) / sqrt(n) with c(a) = sqrt(-ln(a / 2) / 2)).
import math
import sys

import numpy as np

lines = sys.stdin.read().split()
dist, x = lines[0], np.sort(np.array([float(v) for v in lines[1:]]))
n = len(x)
if dist == "uniform":
    cdf = np.clip(x, 0.0, 1.0)
elif dist == "normal":
    cdf = 0.5 * (1.0 + np.array([math.erf(v / math.sqrt(2.0)) for v in x]))
else:
    raise SystemExit("unknown distribution " + dist)
i = np.arange(1, n + 1)
d = max(np.max(i / n - cdf), np.max(cdf - (i - 1) / n))
alpha = 0.001
print(repr(float(d)), repr(math.sqrt(-math.log(alpha / 2) / 2) / math.sqrt(n)))
