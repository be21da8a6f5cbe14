"""The operators against NumPy implementations of their definitions: the forward projection
written out step by step in float32 on small slices, bit for bit; and the reconstructions,
sharing nothing with the library but its projection pair (vantrics.project and
vantrics.backproject, A and A^T): the ramp-filtered back projection computed from the filter's
real-space kernel, and SIRT's and CGLS's iterations written out step by step in float32 with
their sums in float64, as the library defines them."""
import ctypes
import ctypes.util
import math

import numpy as np
import pytest

import vantrics

RNG = np.random.default_rng(11)
F = np.float32

# The C library's single-precision sine and cosine, which the definition names.
_LIBM = ctypes.CDLL(ctypes.util.find_library("m"))
_LIBM.sincosf.argtypes = [ctypes.c_float, ctypes.POINTER(ctypes.c_float), ctypes.POINTER(ctypes.c_float)]
_LIBM.sincosf.restype = None


def sincosf(phi):
    s, c = ctypes.c_float(), ctypes.c_float()
    _LIBM.sincosf(ctypes.c_float(phi), ctypes.byref(s), ctypes.byref(c))
    return F(s.value), F(c.value)


def defined_projection(image, theta, method):
    """The sinogram of a W x W slice, one bin at a time: for angle theta (degrees) the walk
    steps along columns where |sin| > 1/sqrt 2, else along rows, crossing the other axis at
    z = m + k g from the first step of its range; nearest sums the pixel at floor(z) for z in
    [0, W), linear interpolates between floor(z) and the next for z in [0, W - 1); the sum is
    scaled by 1 / |sin| or 1 / |cos|. Every operation in float32, the step range in float64."""
    width = image.shape[0]
    sinogram = np.zeros((len(theta), width), F)
    for i, degrees in enumerate(np.asarray(theta, F)):
        with np.errstate(divide="ignore", invalid="ignore"):  # a flat slope: its range is every step
            defined_row(image, degrees, method, sinogram[i])
    return sinogram


def defined_row(image, degrees, method, row):
    """One row of defined_projection."""
    width = image.shape[0]
    ob = F(-(width // 2))
    limit = F(width) if method == "nearest" else F(width - 1)
    s, c = sincosf(F(0.017453292) * degrees)
    q = (c + s) * F(-(width // 2))
    columns = float(abs(s)) > 0.7071067811865476
    d, g, w = (s, (-c) / s, F(1.0) / abs(s)) if columns else (c, (-s) / c, F(1.0) / abs(c))
    t = F(0.0)
    for b in range(width):
        m = ((ob + t) - q) / d
        h = F(0.5) + m
        entry_low = -(h - F(0.0001)) / g
        entry_high = ((F(width) - h) - F(0.0001)) / g
        first, end = 0.0, float(width)
        if float(g) > 1e-6 or float(g) < -1e-6:
            entry, leave = (entry_low, entry_high) if float(g) > 1e-6 else (entry_high, entry_low)
            first = max(float(math.ceil(entry)), 0.0)
            end = min(float(math.floor(leave)) + 1.0, float(width))
        if first >= width:
            first = float(width - 1)
        first, end = int(first), int(end) if end > 0 else 0
        z = m + F(first) * g
        total = F(0.0)
        for k in range(first, end):
            if F(0.0) <= z < limit:
                r = int(z)
                if method == "nearest":
                    total = total + (image[r, k] if columns else image[k, r])
                else:
                    fr = z - F(r)
                    lower = image[r, k] if columns else image[k, r]
                    upper = image[r + 1, k] if columns else image[k, r + 1]
                    total = total + (((upper - lower) * fr) + lower)
            z = z + g
        row[b] = total * w
        t = t + F(1.0)


@pytest.mark.parametrize("method", ["linear", "nearest"])
@pytest.mark.parametrize("width", [1, 2, 5, 16, 17])
def test_project_is_the_defined_walk_bit_for_bit(method, width):
    # Angles on both stepping axes, on the diagonals and the axes, negative, beyond a turn,
    # and just off 0 and 90 degrees, where the slope is flat or steep.
    theta = np.array([0.0, 1e-4, 13.0, 44.9, 45.0, 45.1, 89.999, 90.0, 120.5, 135.0, 180.0, -30.0, 359.9, 725.0],
                     F)
    image = RNG.uniform(-1.0, 2.0, size=(width, width)).astype(F)
    expected = defined_projection(image, theta, method)
    ours = vantrics.project(image, theta, method=method)
    assert ours.tobytes() == expected.tobytes(), np.argwhere(ours != expected)[:5]


def padded_size(width):
    """Twice the first size from `width` up whose only prime factors are 2, 3 and 5."""
    half = max(width, 1)
    while True:
        n = half
        for p in (2, 3, 5):
            while n % p == 0:
                n //= p
        if n == 1:
            return 2 * half
        half += 1


def ramp_kernel(n):
    """The Ram-Lak filter's real-space kernel on a circular grid of n: 1/4 at 0, -1/(pi m)^2 at
    odd m, 0 at even m."""
    h = np.zeros(n)
    h[0] = 0.25
    for m in range(1, n // 2 + 1, 2):
        h[m] = h[(n - m) % n] = -1.0 / (np.pi * m) ** 2
    return h


def numpy_fbp(sinogram, theta):
    """Pixel-driven filtered back projection with the Ram-Lak filter, in float64: each row
    zero-padded to padded_size(W), circularly convolved with the kernel and weighted by its
    angle's share of the half turn (pi / A for even angles over [0, 180)); pixel (r, k) reads
    the filtered row linearly at d = x cos + y sin + W // 2 (x = k - W // 2, y = r - W // 2),
    the padded row read circularly beyond the detector."""
    angles, width = sinogram.shape
    n = padded_size(width)
    padded = np.zeros((angles, n))
    padded[:, :width] = sinogram
    filtered = np.real(np.fft.ifft(np.fft.fft(padded, axis=1) * np.fft.fft(ramp_kernel(n)), axis=1))
    half = width // 2
    y, x = np.mgrid[0:width, 0:width] - half
    slice_ = np.zeros((width, width))
    for row, degrees in zip(filtered, theta):
        t = np.deg2rad(np.float64(np.float32(degrees)))
        d = x * np.cos(t) + y * np.sin(t) + half
        lower = np.floor(d).astype(np.int64)
        f = d - lower
        slice_ += (1.0 - f) * row[lower % n] + f * row[(lower + 1) % n]
    return slice_ * (np.pi / angles)


@pytest.mark.parametrize("width", [33, 64])
def test_fbp_is_the_ramp_filtered_back_projection_at_every_pixel(width):
    # Every pixel of the square, the corners outside the support circle too: they read the
    # filtered rows up to (sqrt 2 - 1) W / 2 bins beyond the detector, which the row keeps.
    theta = np.linspace(0.0, 180.0, 45, endpoint=False)
    sinogram = RNG.uniform(0.5, 2.0, size=(theta.size, width)).astype(np.float32)
    ours = vantrics.fbp(sinogram, theta, filter="ram-lak", circle=False)
    expected = numpy_fbp(sinogram.astype(np.float64), theta)
    scale = np.abs(expected).max()
    corners = np.hypot(*(np.mgrid[0:width, 0:width] - width // 2)) > width // 2
    assert np.abs(ours - expected)[~corners].max() < 2e-5 * scale
    assert np.abs(ours - expected)[corners].max() < 2e-5 * scale


def support(width):
    half = width // 2
    y, x = np.mgrid[0:width, 0:width] - half
    return (x * x + y * y <= half * half).astype(np.float32)


def inverted(sums):
    """1 / sum where the sum exceeds 1e-6, else 0, in float32."""
    sums = sums.astype(np.float32)
    out = np.zeros_like(sums)
    reached = sums > np.float32(1e-6)
    out[reached] = np.float32(1.0) / sums[reached]
    return out


def numpy_sirt(b, theta, iterations, relaxation, circle, method):
    """x <- clip(x + relaxation C A^T R (b - A x)), x = 0 at the start, R and C the inverted row
    and column sums of A over the pixels solved for (the support circle, or the square); the
    relaxation folded into C first, as the library does. Also the residual norms."""
    width = b.shape[1]
    forward = lambda image: vantrics.project(image, theta, method=method, threads=1)
    back = lambda sino: vantrics.backproject(sino, theta, method=method, threads=1)
    mask = support(width) if circle else np.ones((width, width), np.float32)
    rows = inverted(forward(mask))
    columns = inverted(back(np.ones_like(b)))
    if circle:
        columns = mask * columns
    columns = np.float32(relaxation) * columns
    x = np.zeros((width, width), np.float32)
    p = rows * b
    norms = [np.sqrt(np.cumsum(b.astype(np.float64) ** 2)[-1])]
    for _ in range(iterations):
        x = x + columns * back(p)
        if circle:
            x = np.where(mask != 0, x, np.float32(0.0))
        r = b - forward(x)
        norms.append(np.sqrt(np.cumsum(r.astype(np.float64) ** 2)[-1]))
        p = rows * r
    return x, norms


@pytest.mark.parametrize("relaxation", [1.0, 0.5, 1.7])
@pytest.mark.parametrize("circle", [False, True])
@pytest.mark.parametrize("method", ["linear", "nearest"])
def test_sirt_iterations_are_the_defined_steps(relaxation, circle, method):
    theta = np.linspace(0.0, 180.0, 24, endpoint=False)
    b = vantrics.project(vantrics.shepp_logan(24), theta) + RNG.normal(0.0, 0.05, (24, 24)).astype(np.float32)
    ours, norms = vantrics.sirt(b, theta, 4, method=method, relaxation=relaxation, circle=circle,
                                return_residuals=True)
    expected, expected_norms = numpy_sirt(b, theta, 4, relaxation, circle, method)
    assert ours.tobytes() == expected.tobytes()
    np.testing.assert_array_equal(norms, expected_norms)


def numpy_cgls(b, theta, iterations, method):
    """Conjugate gradients on A^T A x = A^T b from x = 0, vectors in float32, squared norms
    summed in float64 in order, alpha and beta rounded to float32."""
    forward = lambda image: vantrics.project(image, theta, method=method, threads=1)
    back = lambda sino: vantrics.backproject(sino, theta, method=method, threads=1)
    squared = lambda v: np.cumsum(v.astype(np.float64).ravel() ** 2)[-1]
    r = b.copy()
    s = back(r)
    p = s.copy()
    x = np.zeros_like(s)
    gamma = squared(s)
    norms = [np.sqrt(squared(r))]
    for _ in range(iterations):
        q = forward(p)
        alpha = np.float32(gamma / squared(q))
        x = x + alpha * p
        r = r - alpha * q
        norms.append(np.sqrt(squared(r)))
        s = back(r)
        following = squared(s)
        beta = np.float32(following / gamma)
        gamma = following
        p = s + beta * p
    return x, norms


@pytest.mark.parametrize("method", ["linear", "nearest"])
def test_cgls_iterations_are_the_defined_steps(method):
    # Large enough that a norm summed in float32 moves alpha and beta off their float64 values.
    width = 160
    theta = np.linspace(0.0, 180.0, 120, endpoint=False)
    b = vantrics.project(vantrics.shepp_logan(width), theta)
    b = b + RNG.normal(0.0, 0.5, b.shape).astype(np.float32)
    ours, norms = vantrics.cgls(b, theta, 5, method=method, return_residuals=True)
    expected, expected_norms = numpy_cgls(b, theta, 5, method)
    assert ours.tobytes() == expected.tobytes()
    np.testing.assert_array_equal(norms, expected_norms)
