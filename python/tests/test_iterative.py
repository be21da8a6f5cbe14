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


def differences(x):
    """The forward differences of the library: x[r, k] - x[r + 1, k], x[r, k] - x[r, k + 1], 0 at the far edges."""
    p = np.zeros_like(x)
    q = np.zeros_like(x)
    p[:-1] = x[:-1] - x[1:]
    q[:, :-1] = x[:, :-1] - x[:, 1:]
    return p, q


def transposed(p, q):
    """D^T (p, q)."""
    out = p + q
    out[1:] -= p[:-1]
    out[:, 1:] -= q[:, :-1]
    return out


def tv(x):
    p, q = differences(x)
    return np.sum(np.sqrt(p * p + q * q))


def literal_prox(v, weight, iterations, dual, feasible):
    """Beck and Teboulle's fast gradient projection on the dual, from `dual` (updated)."""
    if weight <= 0:
        return feasible(v)
    p, q = dual
    r, s = p.copy(), q.copy()
    t = 1.0
    for _ in range(iterations):
        x = feasible(v - weight * transposed(r, s))
        dp, dq = differences(x)
        a, b = r + dp / (8 * weight), s + dq / (8 * weight)
        a[-1] = 0
        b[:, -1] = 0
        norm = np.maximum(1.0, np.hypot(a, b))
        np_, nq = a / norm, b / norm
        t_next = (1 + np.sqrt(1 + 4 * t * t)) / 2
        r, s = np_ + (t - 1) / t_next * (np_ - p), nq + (t - 1) / t_next * (nq - q)
        p, q, t = np_, nq, t_next
    dual[0], dual[1] = p, q
    return feasible(v - weight * transposed(p, q))


def literal_fista(a, b, width, alpha, iterations, inner, unknowns, nonnegative, upper=np.inf):
    b = b.astype(np.float64).ravel()
    m = unknowns.reshape(width, width)
    lipschitz = np.max(a @ unknowns) * np.max(unknowns * a.sum(axis=0))

    def feasible(x):
        return np.where(m != 0, np.minimum(np.maximum(x, 0) if nonnegative else x, upper), 0.0)

    def objective(x):
        r = a @ x.ravel() - b
        return 0.5 * r @ r + alpha * tv(x)

    x = previous = y = np.zeros((width, width))
    dual = [np.zeros((width, width)), np.zeros((width, width))]
    t, values = 1.0, [objective(x)]
    for _ in range(iterations):
        gradient = (a.T @ (a @ y.ravel() - b)).reshape(width, width)
        z = literal_prox(y - gradient / lipschitz, alpha / lipschitz, inner, dual, feasible)
        previous = x
        x = z if objective(z) <= values[-1] else x
        values.append(objective(x))
        t_next = (1 + np.sqrt(1 + 4 * t * t)) / 2
        y = x + t / t_next * (z - x) + (t - 1) / t_next * (x - previous)
        t = t_next
    return x, np.array(values)


def literal_pdhg(a, b, width, alpha, iterations, unknowns, nonnegative, upper=np.inf):
    b = b.astype(np.float64).ravel()
    m = unknowns.reshape(width, width)
    row_sums = a @ unknowns
    sigma = np.where(row_sums > 1e-6, 1 / np.where(row_sums > 1e-6, row_sums, 1), 0.0)
    tau = m / (a.sum(axis=0).reshape(width, width) + 4)
    x = bar = np.zeros((width, width))
    y = np.zeros(b.size)
    p, q = np.zeros((width, width)), np.zeros((width, width))
    values = []
    for _ in range(iterations):
        y = (y + sigma * (a @ bar.ravel() - b)) / (1 + sigma)
        dp, dq = differences(bar)
        u, v = p + 0.5 * dp, q + 0.5 * dq
        u[-1] = 0
        v[:, -1] = 0
        scale = np.where(np.hypot(u, v) > alpha, alpha / np.maximum(np.hypot(u, v), 1e-300), 1.0)
        p, q = u * scale, v * scale
        step = x - tau * ((a.T @ y).reshape(width, width) + transposed(p, q))
        new = np.where(m != 0, np.minimum(np.maximum(step, 0) if nonnegative else step, upper), 0.0)
        bar, x = 2 * new - x, new
        r = a @ x.ravel() - b
        values.append(0.5 * r @ r + alpha * tv(x))
    return x, np.array(values)


# The upper bound 0.5 binds: the phantom reaches 1.
@pytest.mark.parametrize("alpha, nonnegative, circle_, upper",
                         [(0.3, True, None, np.inf), (1.0, False, False, np.inf), (0.0, True, None, np.inf),
                          (0.3, True, None, 0.5)])
def test_fista_tv_matches_the_literal_method(alpha, nonnegative, circle_, upper):
    a, _, b = phantom_system()
    unknowns = circle(WIDTH) if circle_ is None else np.ones(WIDTH * WIDTH)
    expected, values = literal_fista(a, b, WIDTH, alpha, 8, 4, unknowns, nonnegative, upper)
    ours, residuals, objective = vantrics.fista_tv(b, THETA, 8, alpha, tv_iterations=4, nonnegative=nonnegative,
                                                   circle=circle_, return_residuals=True, return_objective=True,
                                                   bounds=(-np.inf, upper))
    assert np.linalg.norm(ours - expected) < 1e-4 * np.linalg.norm(expected)
    assert np.allclose(objective, values, rtol=1e-4)
    assert np.all(np.diff(objective) <= 0)  # the monotone form
    assert residuals[-1] == pytest.approx(np.linalg.norm(a @ ours.ravel().astype(np.float64) - b.ravel()),
                                          rel=1e-4)


@pytest.mark.parametrize("alpha, nonnegative, circle_, upper",
                         [(0.3, True, None, np.inf), (1.0, False, False, np.inf), (0.3, True, None, 0.5)])
def test_pdhg_tv_matches_the_literal_method(alpha, nonnegative, circle_, upper):
    a, _, b = phantom_system()
    unknowns = circle(WIDTH) if circle_ is None else np.ones(WIDTH * WIDTH)
    expected, values = literal_pdhg(a, b, WIDTH, alpha, 8, unknowns, nonnegative, upper)
    ours, _, objective = vantrics.pdhg_tv(b, THETA, 8, alpha, nonnegative=nonnegative, circle=circle_,
                                          return_residuals=True, return_objective=True, bounds=(-np.inf, upper))
    assert np.linalg.norm(ours - expected) < 1e-4 * np.linalg.norm(expected)
    assert np.allclose(objective[1:], values, rtol=1e-4)


@pytest.mark.parametrize("function", [vantrics.fista_tv, vantrics.pdhg_tv])
def test_tv_methods_threads_callback_and_refusals(function):
    theta = np.linspace(0.0, 180.0, 30, endpoint=False)
    sinograms = vantrics.project(np.stack([vantrics.shepp_logan(72), vantrics.shepp_logan(72).T]), theta)
    expected = function(sinograms, theta, 5, 0.5, threads=1)
    for threads in (2, 6):
        assert np.array_equal(function(sinograms, theta, 5, 0.5, threads=threads), expected)
        assert np.array_equal(function(sinograms[1], theta, 5, 0.5, threads=threads), expected[1])
    seen = []
    stopped = function(sinograms[0], theta, 5, 0.5, callback=lambda k, r: seen.append(k) or k < 2)
    assert seen == [1, 2]
    assert np.array_equal(stopped, function(sinograms[0], theta, 2, 0.5))
    with pytest.raises(ValueError, match="TV weight"):
        function(sinograms[0], theta, 2, -1.0)
