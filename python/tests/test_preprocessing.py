"""The preprocessing functions against literal NumPy implementations of each step's
definition, the wavelet-Fourier stripe filter against PyWavelets and NumPy's FFT, phase
retrieval against NumPy's FFT; either order of the axes; thread counts; refusals."""

import warnings

import numpy as np
import pytest

import vantrics

RNG = np.random.default_rng(27)


def scan(angles=9, rows=4, columns=12):
    counts = RNG.uniform(200, 900, (angles, rows, columns)).astype(np.float32)
    flats = RNG.uniform(950, 1050, (5, rows, columns)).astype(np.float32)
    after = RNG.uniform(850, 950, (4, rows, columns)).astype(np.float32)
    darks = RNG.uniform(90, 110, (3, rows, columns)).astype(np.float32)
    return counts, flats, after, darks


def to_sinograms(projections):
    return np.ascontiguousarray(projections.transpose(1, 0, 2))


def test_normalize_is_the_flat_dark_ratio_interpolated_over_the_projections():
    counts, flats, after, darks = scan()
    dark = np.median(darks.astype(np.float64), axis=0)
    d0 = np.median(flats.astype(np.float64), axis=0) - dark
    d1 = np.median(after.astype(np.float64), axis=0) - dark
    w = np.arange(9)[:, None, None] / 8.0
    expected = (counts - dark) / (d0 + w * (d1 - d0))
    got = vantrics.normalize(counts, flats, darks, flats_after=after)
    np.testing.assert_allclose(got, expected, rtol=2e-6)
    # The same scan as sinograms gives the same bits; integer counts read as their values.
    sinograms = vantrics.normalize(to_sinograms(counts), flats, darks, flats_after=after, axes="sinograms")
    np.testing.assert_array_equal(sinograms, to_sinograms(got))
    integers = np.round(counts).astype(np.uint16)
    np.testing.assert_array_equal(vantrics.normalize(integers, flats, darks),
                                  vantrics.normalize(integers.astype(np.float32), flats, darks))
    # The mean, and one frame given as 2-D.
    mean = vantrics.normalize(counts, flats, darks[0], flat_combine="mean")
    np.testing.assert_allclose(mean, (counts - darks[0]) / (flats.astype(np.float64).mean(0) - darks[0]), rtol=2e-6)


def test_normalize_floors_and_reports_flats_that_do_not_exceed_the_dark():
    counts, flats, _, darks = scan()
    flats[:, 1, 2] = darks[:, 1, 2].min() - 5  # below every dark: negative
    with pytest.warns(RuntimeWarning, match="1 pixel"):
        got = vantrics.normalize(counts, flats, darks, floor=2.0)
    dark = np.median(darks.astype(np.float64), axis=0)
    np.testing.assert_allclose(got[:, 1, 2], (counts[:, 1, 2] - dark[1, 2]) / 2.0, rtol=2e-6)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        vantrics.normalize(*scan()[:2], scan()[3])


def test_minus_log_with_its_floor():
    t = np.array([[1.0, 0.5, 2.0, 1e-9, 0.0, -1.0, np.nan, np.inf]], np.float32)
    got = vantrics.minus_log(t)
    np.testing.assert_allclose(got[0, :3], -np.log(t[0, :3].astype(np.float64)), rtol=1e-7)
    np.testing.assert_allclose(got[0, 3:6], -np.log(1e-6), rtol=1e-6)
    assert np.isnan(got[0, 6]) and got[0, 7] == -np.inf
    np.testing.assert_allclose(vantrics.minus_log(t, floor=0.25)[0, 3], -np.log(0.25), rtol=1e-6)


def test_remove_nonfinite_interpolates_each_line_and_keeps_finite_values():
    data = RNG.uniform(0, 1, (3, 5, 20)).astype(np.float32)
    bad = RNG.uniform(size=data.shape) < 0.2
    data[bad] = np.nan
    data[0, 0, :] = np.inf  # a whole line
    data[1, 2, 0] = -np.inf  # at an end
    got = vantrics.remove_nonfinite(data)
    expected = data.astype(np.float64).copy()
    for line in expected.reshape(-1, 20):
        ok = np.isfinite(line)
        if not ok.any():
            line[:] = 0
        else:
            line[:] = np.interp(np.arange(20), np.flatnonzero(ok), line[ok])
    np.testing.assert_allclose(got, expected, rtol=1e-6, atol=1e-7)
    finite = np.isfinite(data)
    np.testing.assert_array_equal(got[finite], data[finite])
    assert not np.isfinite(data).all()  # the argument is left as it was


def outliers_reference(sinogram, size, threshold, relative, both_signs):
    out = sinogram.astype(np.float64).copy()
    half = size // 2
    angles, columns = sinogram.shape
    for a in range(angles):
        for c in range(columns):
            v = sinogram[a, c]
            if not np.isfinite(v):
                continue
            window = sinogram[max(0, a - half):a + half + 1, max(0, c - half):c + half + 1].astype(np.float64)
            m = np.median(window[np.isfinite(window)])
            limit = threshold * abs(m) if relative else threshold
            if (abs(v - m) if both_signs else v - m) > limit:
                out[a, c] = m
    return out


@pytest.mark.parametrize("size, threshold, relative, both_signs", [(3, 0.25, True, False), (5, 0.05, False, True)])
def test_remove_outliers_against_the_local_median(size, threshold, relative, both_signs):
    sinograms = RNG.uniform(0.5, 0.6, (3, 11, 13)).astype(np.float32)
    sinograms[0, 5, 6] = 4.0
    sinograms[1, 0, 0] = 3.0
    sinograms[2, 10, 12] = 0.01
    sinograms[2, 3, 3] = np.nan
    got = vantrics.remove_outliers(sinograms, size=size, threshold=threshold, relative=relative,
                                   both_signs=both_signs, axes="sinograms")
    expected = np.stack([outliers_reference(s, size, threshold, relative, both_signs) for s in sinograms])
    np.testing.assert_allclose(got, expected, rtol=1e-7)
    assert got[0, 5, 6] < 1 and got[1, 0, 0] < 1
    projections = vantrics.remove_outliers(sinograms.transpose(1, 0, 2), size=size, threshold=threshold,
                                           relative=relative, both_signs=both_signs, threads=3)
    np.testing.assert_array_equal(to_sinograms(projections), got)


def sorting_reference(sinogram, size):
    order = np.argsort(sinogram, axis=0, kind="stable")
    ordered = np.take_along_axis(sinogram.astype(np.float64), order, axis=0)
    half = size // 2
    padded = np.pad(ordered, ((0, 0), (half, half)), mode="symmetric")
    smooth = np.median(np.lib.stride_tricks.sliding_window_view(padded, size, axis=1), axis=-1)
    out = np.empty_like(ordered)
    np.put_along_axis(out, order, smooth, axis=0)
    return out


def striped(rows=3, angles=40, columns=64):
    theta = np.linspace(0, np.pi, angles, endpoint=False)[:, None]
    x = (np.arange(columns) + 0.5) / columns - 0.5
    s = np.exp(-(x - 0.15 * np.cos(theta)) ** 2 / 0.05) + 0.01 * RNG.standard_normal((angles, columns))
    s = np.repeat(s[None], rows, axis=0).astype(np.float32)
    s[:, :, 20] += 0.05
    s[:, :, 41:43] -= 0.04
    return s


@pytest.mark.parametrize("size", [5, 21])
def test_sorting_stripe_filter_is_the_papers_algorithm(size):
    sinograms = striped()
    got = vantrics.remove_stripes(sinograms, method="sorting", size=size)
    np.testing.assert_array_equal(got, np.stack([sorting_reference(s, size) for s in sinograms]).astype(np.float32))


def wavelet_fourier_reference(sinogram, levels, wavelet, sigma):
    pywt = pytest.importorskip("pywt")
    w = pywt.Wavelet(wavelet)
    a = sinogram.astype(np.float64)
    details = []
    for _ in range(levels):
        a, (h, v, d) = pywt.dwt2(a, w, mode="symmetric")
        n = v.shape[0]
        k = np.fft.fftfreq(n) * n
        damping = -np.expm1(-k ** 2 / (2 * sigma ** 2))
        v = np.real(np.fft.ifft(np.fft.fft(v, axis=0) * damping[:, None], axis=0))
        details.append((h, v, d))
    for h, v, d in reversed(details):
        a = pywt.idwt2((a[:h.shape[0], :h.shape[1]], (h, v, d)), w, mode="symmetric")
    return a[:sinogram.shape[0], :sinogram.shape[1]]


@pytest.mark.parametrize("levels, wavelet, sigma", [(0, "db5", 2.0), (2, "db2", 1.0), (4, "db1", 3.0)])
def test_wavelet_fourier_filter_against_pywavelets_and_numpy(levels, wavelet, sigma):
    pywt = pytest.importorskip("pywt")
    sinograms = striped(rows=2, angles=50, columns=72)
    got = vantrics.remove_stripes(sinograms, method="wavelet-fourier", levels=levels, wavelet=wavelet, sigma=sigma)
    depth = levels or pywt.dwt_max_level(min(sinograms.shape[1:]), pywt.Wavelet(wavelet).dec_len)
    assert depth >= 2
    expected = np.stack([wavelet_fourier_reference(s, depth, wavelet, sigma) for s in sinograms])
    np.testing.assert_allclose(got, expected, atol=2e-5)
    # The stripes are gone from the column means.
    residual = got.mean(axis=1) - striped(rows=2, angles=50, columns=72).mean(axis=1)
    assert abs(residual[:, 20].mean()) > 0.03


def test_combined_stripe_filter_is_large_then_wavelet_fourier_with_its_defaults():
    sinograms = striped(rows=2, angles=50, columns=72)
    got = vantrics.remove_stripes(sinograms, method="combined")
    large = vantrics.remove_stripes(sinograms, method="large", size=11, snr=30.0)
    steps = vantrics.remove_stripes(large, method="wavelet-fourier", levels=2, wavelet="db10", sigma=1.0)
    np.testing.assert_array_equal(got, steps)
    # The chain takes the same defaults.
    chained = vantrics.preprocess(np.exp(-sinograms.transpose(1, 0, 2)), stripes="combined", outliers=False,
                                  dead=False, axes="projections")
    np.testing.assert_allclose(chained.transpose(1, 0, 2), got, atol=1e-5)


def paganin_reference(projection, pixel, distance, energy, ratio):
    rows, columns = projection.shape
    pr = next(m for m in range(2 * rows, 8 * rows) if m % 2 == 0 and _smooth(m))
    pc = next(m for m in range(2 * columns, 8 * columns) if m % 2 == 0 and _smooth(m))
    oy, ox = (pr - rows) // 2, (pc - columns) // 2
    padded = np.pad(projection.astype(np.float64), ((oy, pr - rows - oy), (ox, pc - columns - ox)), mode="edge")
    wavelength = 1.23984198433e-9 / energy
    fy = np.fft.fftfreq(pr, d=pixel)[:, None]
    fx = np.fft.fftfreq(pc, d=pixel)[None, :]
    factor = 1 + np.pi * wavelength * distance * ratio * (fx ** 2 + fy ** 2)
    filtered = np.real(np.fft.ifft2(np.fft.fft2(padded) / factor))
    return filtered[oy:oy + rows, ox:ox + columns]


def _smooth(n):
    for f in (2, 3, 5):
        while n % f == 0:
            n //= f
    return n == 1


def test_retrieve_phase_against_numpys_fft_in_either_order():
    projections = RNG.uniform(0.3, 1.0, (3, 9, 14)).astype(np.float32)
    args = dict(pixel_size=1e-6, distance=0.2, energy=25.0, delta_over_beta=500.0)
    got = vantrics.retrieve_phase(projections, **args)
    expected = np.stack([paganin_reference(p, 1e-6, 0.2, 25.0, 500.0) for p in projections])
    np.testing.assert_allclose(got, expected, atol=3e-6)
    assert np.abs(got - projections).max() > 0.05
    sinograms = vantrics.retrieve_phase(to_sinograms(projections), axes="sinograms", threads=2, **args)
    np.testing.assert_array_equal(sinograms, to_sinograms(got))


def test_preprocess_runs_the_chain_the_same_in_either_order_and_at_any_thread_count():
    counts, flats, after, darks = scan(angles=30, rows=5, columns=32)
    counts[4, 2, 7] = 60000.0
    counts[5, 1, 3] = np.nan
    flats[:, 3, 9] = np.median(darks[:, 3, 9])  # a dead pixel
    with pytest.warns(RuntimeWarning):
        one = vantrics.preprocess(counts, flats, darks, flats_after=after, stripes="sorting", size=5, threads=1)
    assert np.isfinite(one).all()
    for threads in (2, 7, None):
        with pytest.warns(RuntimeWarning):
            again = vantrics.preprocess(counts, flats, darks, flats_after=after, stripes="sorting", size=5,
                                        threads=threads)
        np.testing.assert_array_equal(again, one)
    with pytest.warns(RuntimeWarning):
        sinograms = vantrics.preprocess(to_sinograms(counts), flats, darks, flats_after=after, axes="sinograms",
                                        stripes="sorting", size=5)
    np.testing.assert_array_equal(sinograms, to_sinograms(one))
    # Transmission in, without flats: the chain starts at the repairs.
    transmission = RNG.uniform(0.2, 0.9, (6, 3, 10)).astype(np.float32)
    np.testing.assert_allclose(vantrics.preprocess(transmission, outliers=False), -np.log(transmission), rtol=1e-6)


@pytest.mark.parametrize("call, error, message", [
    (lambda d: vantrics.minus_log(d[0, 0]), ValueError, "2-D or 3-D"),
    (lambda d: vantrics.remove_outliers(d, axes="slices"), ValueError, "axes must be"),
    (lambda d: vantrics.remove_outliers(d, size=4), ValueError, "odd and at least 3"),
    (lambda d: vantrics.remove_stripes(d, method="fourier"), ValueError, "method must be"),
    (lambda d: vantrics.remove_stripes(d, method="wavelet-fourier", wavelet="sym4"), ValueError, "db1"),
    (lambda d: vantrics.remove_stripes(d, method="wavelet-fourier", levels=40), ValueError, "levels asked for"),
    (lambda d: vantrics.retrieve_phase(d, 0.0, 1.0, 20.0, 100.0), ValueError, "pixel size"),
    (lambda d: vantrics.normalize(d, np.ones((2, 4, 7)), np.zeros((2, 4, 8))), ValueError, "darks are frames"),
    (lambda d: vantrics.normalize(d, np.ones((2, 4, 8)), np.zeros((2, 4, 8)), flat_combine="max"), ValueError,
     "flat_combine"),
    (lambda d: vantrics.preprocess(d, flats=np.ones((4, 8))), ValueError, "flats and darks go together"),
    (lambda d: vantrics.preprocess(d, sigmaa=1.0), TypeError, "unknown keyword"),
    (lambda d: vantrics.preprocess(d, phase={"energy": 20.0}), ValueError, "missing"),
    (lambda d: vantrics.minus_log(d.astype(np.complex64)), TypeError, "real numbers"),
])
def test_refusals(call, error, message):
    data = RNG.uniform(0.2, 0.9, (5, 4, 8)).astype(np.float32)
    before = data.copy()
    with pytest.raises(error, match=message):
        call(data)
    np.testing.assert_array_equal(data, before)
