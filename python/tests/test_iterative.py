"""SART and OS-SART, MLEM and OS-EM, FISTA-TV and PDHG-TV against literal NumPy implementations
of their updates on a small explicit system, and their histories, callbacks, warm starts and
thread counts."""
import numpy as np
import pytest
from skimage.transform import radon
from skimage.transform._radon_transform import sart_projection_update

import vantrics

WIDTH = 10
THETA = np.linspace(5.0, 185.0, 12, endpoint=False)
STEP = 2.42  # Sart::kStepScale: relaxation 0.15 is a step of 0.363


def explicit_matrix(width, theta, method="linear"):
    """A as a (bins, pixels) float64 matrix, one projected unit pixel per column."""
    units = np.eye(width * width, dtype=np.float32).reshape(-1, width, width)
    return vantrics.project(units, theta, method=method).reshape(width * width, -1).T.astype(np.float64)


def circle(width):
    half = width // 2
    r, k = np.mgrid[:width, :width] - half
    return (k * k + r * r <= half * half).astype(np.float64).ravel()


def subset_order(count):
    """The visiting order from its documented definition."""
    g = 1
    if count > 2:
        coprime = [c for c in range(1, count) if np.gcd(c, count) == 1]
        g = min(coprime, key=lambda c: (abs(c - count * (np.sqrt(5) - 1) / 2), c))
    return [j * g % count for j in range(count)]


def phantom_system(width=WIDTH, theta=THETA):
    a = explicit_matrix(width, theta)
    truth = vantrics.shepp_logan(width).astype(np.float64).ravel()
    return a, truth, (a @ truth).astype(np.float32).reshape(len(theta), width)


def literal_sart(a, b, angles, width, count, relaxation, passes, unknowns, lower=-np.inf, x=None):
    b = b.astype(np.float64).ravel()
    x = np.zeros(width * width) if x is None else x.astype(np.float64).ravel().copy()
    row_sums = a @ unknowns
    rows = np.repeat(np.arange(angles), width)
    for _ in range(passes):
        for s in subset_order(count):
            use = rows % count == s
            # R (b - A x) on the subset's bins, A_s^T of it, over the subset's column sums.
            r = np.where(row_sums > 1e-6, (b - a @ x) / np.where(row_sums > 1e-6, row_sums, 1), 0.0) * use
            columns = a[use].sum(axis=0)
            c = np.where(columns > 1e-6, unknowns * STEP * relaxation / np.where(columns > 1e-6, columns, 1), 0)
            x = np.where(unknowns != 0, np.maximum(lower, x + c * (a.T @ r)), 0.0)
    return x.reshape(width, width)


@pytest.mark.parametrize("subsets, relaxation, circle_, nonnegative", [
    (None, 0.15, None, False),
    (5, 0.4, None, False),
    (1, 0.8, False, False),
    (3, 0.3, False, True),
])
def test_sart_matches_the_literal_update(subsets, relaxation, circle_, nonnegative):
    a, _, b = phantom_system()
    unknowns = circle(WIDTH) if circle_ is None else np.ones(WIDTH * WIDTH)
    count = len(THETA) if subsets is None else subsets
    expected = literal_sart(a, b, len(THETA), WIDTH, count, relaxation, 3, unknowns,
                            lower=0.0 if nonnegative else -np.inf)
    ours = vantrics.sart(b, THETA, 3, relaxation=relaxation, subsets=subsets, circle=circle_,
                         nonnegative=nonnegative)
    assert np.linalg.norm(ours - expected) < 2e-5 * np.linalg.norm(expected)
    if subsets is not None:
        again = vantrics.os_sart(b, THETA, 3, subsets=subsets, relaxation=relaxation, circle=circle_,
                                 nonnegative=nonnegative)
        assert np.array_equal(again, ours)


def test_sart_relaxation_means_what_iradon_sarts_does():
    """One angle's update from zero, projected again, over the data it corrects: scikit-image's
    iradon_sart steps 2.42 times the plain SART step at an oblique angle, and so do we at the
    same relaxation."""
    width = 128
    r, k = np.mgrid[:width, :width] - width // 2
    disk = (r * r + k * k < 40 ** 2).astype(np.float64)
    theta = 30.0
    b_theirs = radon(disk, theta=[theta], circle=True)[:, 0]
    update = sart_projection_update(np.zeros((width, width)), theta, b_theirs)
    theirs = 0.15 * (radon(update, theta=[theta], circle=True)[:, 0] @ b_theirs) / (b_theirs @ b_theirs)
    b_ours = vantrics.project(disk.astype(np.float32), [theta])
    x = vantrics.sart(b_ours, [theta], 1, relaxation=0.15)
    ours = (vantrics.project(x, [theta]).ravel() @ b_ours.ravel()) / (b_ours.ravel() @ b_ours.ravel())
    assert ours == pytest.approx(theirs, rel=0.03)


def test_sart_history_callback_and_early_stop():
    a, truth, b = phantom_system(24, np.linspace(0.0, 180.0, 30, endpoint=False))
    theta = np.linspace(0.0, 180.0, 30, endpoint=False)
    x, residuals = vantrics.sart(b, theta, 8, subsets=1, relaxation=0.5, circle=False, return_residuals=True)
    assert residuals.shape == (9,)
    assert residuals[0] == pytest.approx(np.linalg.norm(b.astype(np.float64)))
    # One subset: the residual of each pass is exactly that of its result.
    assert residuals[-1] == pytest.approx(np.linalg.norm(a @ x.ravel().astype(np.float64) - b.ravel()), rel=1e-4)
    assert np.all(np.diff(residuals) < 0)
    seen = []

    def callback(iteration, residual):
        seen.append((iteration, residual))
        return iteration < 3

    stopped, history = vantrics.os_sart(b, theta, 8, subsets=6, callback=callback, return_residuals=True)
    assert [i for i, _ in seen] == [1, 2, 3]
    assert history.shape == (4,) and history[3] == seen[2][1]
    assert np.array_equal(stopped, vantrics.os_sart(b, theta, 3, subsets=6))


def test_sart_warm_start_runs_on_bit_for_bit():
    theta = np.linspace(0.0, 180.0, 40, endpoint=False)
    stack = vantrics.project(np.stack([vantrics.shepp_logan(32), vantrics.shepp_logan(32)[::-1]]), theta)
    for subsets in (None, 7):
        straight = vantrics.sart(stack, theta, 5, subsets=subsets)
        two = vantrics.sart(stack, theta, 2, subsets=subsets)
        onward = vantrics.sart(stack, theta, 3, subsets=subsets, image=two)
        assert np.array_equal(onward, straight)
        assert np.array_equal(vantrics.sart(stack[0], theta, 3, subsets=subsets, image=two[0]), straight[0])


@pytest.mark.parametrize("function, kwargs", [
    (vantrics.sart, {}),
    (vantrics.os_sart, {"subsets": 5, "nonnegative": True}),
])
def test_every_thread_count_gives_the_same_bits(function, kwargs):
    theta = np.linspace(0.0, 180.0, 45, endpoint=False)
    slices = np.random.default_rng(3).random((3, 72, 72), dtype=np.float32)
    sinograms = vantrics.project(slices, theta)
    expected = function(sinograms, theta, 2, threads=1, **kwargs)
    for threads in (2, 5):
        assert np.array_equal(function(sinograms, theta, 2, threads=threads, **kwargs), expected)
        assert np.array_equal(function(sinograms[1], theta, 2, threads=threads, **kwargs), expected[1])


@pytest.mark.parametrize("kwargs, message", [
    ({"relaxation": 0.0}, "relaxation must lie in"),
    ({"relaxation": 0.9}, "relaxation must lie in"),
    ({"subsets": 13}, "subset count"),
    ({"image": np.zeros((9, 10))}, "image has shape"),
    ({"image": np.full((10, 10), np.nan)}, "must be finite"),
    ({"bounds": (1.0, 0.0)}, "bounds"),
])
def test_sart_refusals(kwargs, message):
    _, _, b = phantom_system()
    out = np.full((WIDTH, WIDTH), 3.0, dtype=np.float32)
    with pytest.raises(ValueError, match=message):
        vantrics.sart(b, THETA, 2, out=out, **kwargs)
    assert np.all(out == 3.0)


def poisson_line_integrals(sinogram, flat=500.0, attenuation=0.1, seed=2):
    counts = np.random.default_rng(seed).poisson(flat * np.exp(-attenuation * sinogram))
    return (-np.log(np.maximum(counts, 1) / flat) / attenuation).astype(np.float32)


def literal_em(a, b, angles, width, count, passes, unknowns):
    b = np.maximum(b.astype(np.float64).ravel(), 0.0)
    x = unknowns.copy()
    rows = np.repeat(np.arange(angles), width)
    divergences = []
    for _ in range(passes):
        for s in subset_order(count):
            use = rows % count == s
            ax = a @ x
            ratio = np.where(ax > 1e-30, b / np.where(ax > 1e-30, ax, 1.0), 0.0) * use
            sensitivity = a[use].sum(axis=0)
            grown = x / np.where(sensitivity > 1e-6, sensitivity, 1.0) * (a.T @ ratio)
            x = np.where(unknowns == 0, 0.0, np.where(sensitivity > 1e-6, grown, x))
        ax = a @ x
        # A bin that no unknown reaches counts as 1e-30, as the library counts it.
        logs = np.log(np.where(b > 0, b, 1) / np.maximum(ax, 1e-30))
        divergences.append(np.sum(np.where(b > 0, b * logs - b + ax, ax)))
    return x.reshape(width, width), np.array(divergences)


@pytest.mark.parametrize("subsets, circle_", [(None, None), (4, None), (3, False)])
def test_mlem_matches_the_literal_update_and_its_likelihood_rises(subsets, circle_):
    a, _, b = phantom_system()
    b = poisson_line_integrals(b)
    unknowns = circle(WIDTH) if circle_ is None else np.ones(WIDTH * WIDTH)
    expected, divergences = literal_em(a, b, len(THETA), WIDTH, 1 if subsets is None else subsets, 6, unknowns)
    ours, residuals, objective = vantrics.mlem(b, THETA, 6, subsets=subsets, circle=circle_,
                                               return_residuals=True, return_objective=True)
    assert np.linalg.norm(ours - expected) < 2e-5 * np.linalg.norm(expected)
    assert ours.min() >= 0.0
    assert residuals.shape == objective.shape == (7,)
    if subsets is None:
        assert np.allclose(objective[1:], divergences, rtol=1e-4)
        assert np.all(np.diff(objective) < 0)
    else:
        assert np.array_equal(vantrics.os_em(b, THETA, 6, subsets=subsets, circle=circle_), ours)


def test_mlem_warm_start_threads_and_refusals():
    theta = np.linspace(0.0, 180.0, 45, endpoint=False)
    sinograms = poisson_line_integrals(vantrics.project(np.stack([vantrics.shepp_logan(72)] * 3), theta))
    for subsets in (None, 5):
        expected = vantrics.mlem(sinograms, theta, 4, subsets=subsets, threads=1)
        for threads in (2, 5):
            assert np.array_equal(vantrics.mlem(sinograms, theta, 4, subsets=subsets, threads=threads), expected)
            assert np.array_equal(vantrics.mlem(sinograms[2], theta, 4, subsets=subsets, threads=threads),
                                  expected[2])
        two = vantrics.mlem(sinograms, theta, 2, subsets=subsets)
        assert np.array_equal(vantrics.mlem(sinograms, theta, 2, subsets=subsets, image=two), expected)
    with pytest.raises(ValueError, match="subset count"):
        vantrics.os_em(sinograms[0], theta, 2, subsets=46)
