"""The projection matrix written straight from the definition of the two projectors, in
float32 scalars, one operation at a time: independent of the library's walks and kernels.

Row i * W + b is the ray of bin b at the i-th angle, column r * W + k pixel (r, k). A unit
image has one non-zero pixel, so each entry is the one sample of that pixel on that ray times
the step length, rounded as the library rounds it.
"""
import numpy as np

F = np.float32


def _crossing_weights(method, z, width):
    """(index, weight) of the pixels sampled where the crossing coordinate is z."""
    if method == "nearest":
        if z >= 0 and z < F(width):
            return [(int(z), F(1))]
        return []
    if z >= 0 and z < F(width - 1):
        r0 = int(z)
        fraction = z - F(r0)
        # ((b - a) * fr) + a with a = 1, b = 0, then with a = 0, b = 1.
        return [(r0, F(1) - fraction), (r0 + 1, fraction)]
    return []


def projection_matrix(width, theta, method):
    """The (len(theta) * W, W * W) matrix of `method` ("linear" or "nearest"), float64."""
    bins = width
    matrix = np.zeros((len(theta) * bins, width * width))
    slice_offset = F(-(width // 2))
    bin_offset = F(-(bins // 2))
    with np.errstate(divide="ignore", invalid="ignore"):
        for i, angle in enumerate(np.asarray(theta, dtype=F)):
            phi = F(0.017453292) * angle
            s, c = F(np.sin(np.float64(phi))), F(np.cos(np.float64(phi)))
            q = (c + s) * slice_offset
            columns = abs(float(s)) > 0.7071067811865476
            d, g = (s, (-c) / s) if columns else (c, (-s) / c)
            step = F(1) / abs(d)
            t = F(0)
            for b in range(bins):
                m = ((bin_offset + t) - q) / d
                h = F(0.5) + m
                first = -(h - F(0.0001)) / g
                last = ((F(width) - h) - F(0.0001)) / g
                if float(g) > 1e-6:
                    v, u = max(int(np.ceil(first)), 0), min(int(np.floor(last)) + 1, width)
                elif float(g) < -1e-6:
                    v, u = max(int(np.ceil(last)), 0), min(int(np.floor(first)) + 1, width)
                else:
                    v, u = 0, width
                v = min(v, width - 1)
                z = m + F(v) * g
                for k in range(v, u):
                    for index, weight in _crossing_weights(method, z, width):
                        row, column = (index, k) if columns else (k, index)
                        matrix[i * bins + b, row * width + column] += weight * step
                    z = z + g
                t = t + F(1)
    return matrix
