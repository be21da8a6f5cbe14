"""backproject and fbp against the C++ library run on its own, bit for bit; the transpose
pairing of project and backproject; fbp against scikit-image's iradon under the documented
conversion; refusals."""
import re

import numpy as np
import pytest
from skimage.transform import iradon

import vantrics

RNG = np.random.default_rng(7)
THETA = np.linspace(0.0, 180.0, 40, endpoint=False).astype(np.float32)


def sinograms(count, width, angles=THETA.size):
    return RNG.uniform(-1.0, 3.0, size=(count, angles, width)).astype(np.float32)


def _with(array, values):
    """`array` as float32 with the values at the given indices."""
    array = array.astype(np.float32)
    for index, value in values.items():
        array[index] = value
    return array


@pytest.mark.parametrize("method", ["linear", "nearest"])
@pytest.mark.parametrize("scale", [1.0, 0.5])
@pytest.mark.parametrize("convert", [lambda a: a, lambda a: np.asfortranarray(a.astype(np.float64))],
                         ids=["float32 C", "float64 Fortran"])
def test_backproject_equals_the_library(reference_back, method, scale, convert):
    stack = sinograms(3, 31)
    expected = reference_back(method, stack, THETA, scale)
    for threads in (1, 2, None):
        result = vantrics.backproject(convert(stack), THETA, method=method, scale=scale, threads=threads)
        assert result.shape == (3, 31, 31) and result.dtype == np.float32
        assert result.tobytes() == expected.tobytes()
        for s in range(3):
            assert vantrics.backproject(convert(stack[s]), THETA, method=method, scale=scale,
                                        threads=threads).tobytes() == expected[s].tobytes()


@pytest.mark.parametrize("method", ["linear", "nearest"])
def test_backproject_is_the_transpose_of_project(method):
    # <A x, y> = <x, A^T y> in double precision, up to the float32 rounding of each side.
    x = RNG.uniform(0.0, 1.0, (48, 48)).astype(np.float32)
    y = RNG.uniform(0.0, 1.0, (THETA.size, 48)).astype(np.float32)
    forward = np.dot(vantrics.project(x, THETA, method=method).ravel().astype(np.float64), y.ravel())
    back = np.dot(x.ravel().astype(np.float64), vantrics.backproject(y, THETA, method=method).ravel())
    assert forward == pytest.approx(back, rel=1e-5)


# (filter, center, cutoff, circle, backprojector)
FBP_CASES = [("ramp", 0.0, 1.0, False, "pixel"), ("hann", 0.0, 0.8, False, "pixel"),
             ("shepp-logan", 1.5, 1.0, True, "pixel"), ("ram-lak", -0.25, 0.5, True, "linear"),
             ("cosine", 0.5, 1.0, False, "nearest")]


@pytest.mark.parametrize("filter, center, cutoff, circle, backprojector", FBP_CASES)
def test_fbp_equals_the_library(reference_reconstruction, filter, center, cutoff, circle, backprojector):
    stack = sinograms(2, 40)
    expected = reference_reconstruction("ram-lak" if filter == "ramp" else filter, stack, THETA,
                                        center, cutoff, circle, backprojector)
    options = dict(filter=filter, center=center, cutoff=cutoff, circle=circle, backprojector=backprojector)
    for threads in (1, 3, None):
        out = np.full((2, 40, 40), np.nan, np.float32)
        result = vantrics.fbp(stack.astype(np.float64), THETA, out=out, threads=threads, **options)
        assert result is out and out.tobytes() == expected.tobytes()
        assert vantrics.fbp(stack[1], THETA, threads=threads, **options).tobytes() == expected[1].tobytes()


# (function, method, iterations, keyword arguments)
ITERATIVE_CASES = [
    ("sirt", "linear", 5, {}),
    ("sirt", "nearest", 3, {"center": 0.5, "nonnegative": True}),
    ("sirt", "linear", 4, {"bounds": (0.0, 1.0), "relaxation": 1.5}),
    ("sirt", "linear", 4, {"circle": False}),
    ("sirt", "nearest", 3, {"circle": True, "nonnegative": True, "relaxation": 1.8, "center": -0.75}),
    ("cgls", "linear", 6, {}),
    ("cgls", "nearest", 4, {"center": -1.0}),
]


@pytest.mark.parametrize("name, method, iterations, options", ITERATIVE_CASES)
def test_iterative_methods_equal_the_library(reference_iterations, name, method, iterations, options):
    phantom = vantrics.shepp_logan(36)
    stack = vantrics.project(np.stack([phantom, phantom[::-1] * 2.0]), THETA, method=method)
    library = dict(options)
    lower, upper = library.pop("bounds", (-np.inf, np.inf))
    expected = reference_iterations(name, method, stack, THETA, iterations, lower=lower, upper=upper,
                                    **library)
    function = getattr(vantrics, name)
    for threads in (1, 2, None):
        result = function(stack, THETA, iterations, method=method, threads=threads, **options)
        assert result.shape == (2, 36, 36) and result.tobytes() == expected.tobytes()
        assert function(stack[0], THETA, iterations, method=method, threads=threads,
                        **options).tobytes() == expected[0].tobytes()
    if options.get("nonnegative"):
        assert result.min() >= 0.0
    if "bounds" in options:
        assert 0.0 <= result.min() and result.max() <= 1.0
    if name == "sirt" and options.get("circle", True):  # the default: on
        assert np.all(result[:, ~vantrics.support_mask(36)] == 0.0)


@pytest.mark.parametrize("name, method, iterations, options", [
    ("sirt", "linear", 5, {"circle": True}), ("sirt", "nearest", 3, {"relaxation": 1.5}),
    ("cgls", "linear", 6, {}), ("cgls", "nearest", 4, {"center": 0.5})])
def test_residual_histories_equal_the_library(reference_iterations, name, method, iterations, options):
    # The second sinogram is zero: CGLS stops before its first iteration, and its row ends in NaN.
    phantom = vantrics.shepp_logan(36)
    stack = np.stack([vantrics.project(phantom, THETA, method=method), np.zeros((THETA.size, 36), np.float32)])
    expected, history = reference_iterations(name, method, stack, THETA, iterations, residuals=True, **options)
    function = getattr(vantrics, name)
    for threads in (1, 2, None):
        out = np.full((2, 36, 36), np.nan, np.float32)
        result, residuals = function(stack, THETA, iterations, method=method, threads=threads, out=out,
                                     return_residuals=True, **options)
        assert result is out and out.tobytes() == expected.tobytes()
        assert residuals.shape == (2, iterations + 1) and residuals.dtype == np.float64
        np.testing.assert_array_equal(residuals, history)
    assert np.all(np.diff(history[0]) < 0.0)
    for s in range(2):
        result, residuals = function(stack[s], THETA, iterations, method=method, return_residuals=True, **options)
        assert result.tobytes() == expected[s].tobytes()
        np.testing.assert_array_equal(residuals, history[s][~np.isnan(history[s])])


@pytest.mark.parametrize("name", ["sirt", "cgls"])
def test_callbacks_see_each_iteration_and_stop_it(reference_iterations, name):
    sinogram = vantrics.project(vantrics.shepp_logan(32), THETA)
    function = getattr(vantrics, name)
    _, history = reference_iterations(name, "linear", sinogram[None], THETA, 6, residuals=True)
    seen = []
    function(sinogram, THETA, 6, callback=lambda iteration, residual: seen.append((iteration, residual)))
    assert seen == [(k, history[0][k]) for k in range(1, 7)]
    # False stops after that iteration: the slice is the one of 3 iterations.
    three = reference_iterations(name, "linear", sinogram[None], THETA, 3)[0]
    result, residuals = function(sinogram, THETA, 6, return_residuals=True, callback=lambda k, r: k < 3)
    assert result.tobytes() == three.tobytes()
    np.testing.assert_array_equal(residuals, history[0][:4])
    # An exception ends the call; out holds the last finished iteration.
    out = np.full((32, 32), 7.0, np.float32)

    def fail_at_four(iteration, residual):
        if iteration == 4:
            raise KeyError("stop here")

    with pytest.raises(KeyError, match="stop here"):
        function(sinogram, THETA, 6, out=out, callback=fail_at_four)
    assert out.tobytes() == reference_iterations(name, "linear", sinogram[None], THETA, 4)[0].tobytes()
    # A result whose truth test raises ends the call with that exception.
    class Undecided:
        def __bool__(self):
            raise ZeroDivisionError("no verdict")

    with pytest.raises(ZeroDivisionError, match="no verdict"):
        function(sinogram, THETA, 6, callback=lambda k, r: Undecided())
    with pytest.raises(ValueError, match="return_residuals=True"):
        function(np.stack([sinogram, sinogram]), THETA, 2, callback=print)
    with pytest.raises(TypeError, match="callback must be callable"):
        function(sinogram, THETA, 2, callback=3)


def test_find_center_equals_the_library_and_finds_the_axis(reference_centres):
    # The axis 2 bins above bin W // 2 and 2 bins below it, over a full turn.
    phantom = vantrics.shepp_logan(64)
    full = np.linspace(0.0, 360.0, 120, endpoint=False)
    half = np.linspace(0.0, 180.0, 90, endpoint=False)
    sinogram = vantrics.project(phantom, full)
    stack = np.stack([np.roll(sinogram, 2, axis=1), np.roll(sinogram, -2, axis=1)])
    expected = reference_centres(stack, full)
    assert abs(expected[0] - 2.0) < 0.05 and abs(expected[1] + 2.0) < 0.05
    for threads in (1, 2, None):
        found = vantrics.find_center(stack, full, threads=threads)
        assert found.dtype == np.float64 and found.tobytes() == expected.tobytes()
    one = vantrics.find_center(stack[1].astype(np.float64), full)
    assert isinstance(one, float) and one == expected[1]
    sinogram = vantrics.project(phantom, half)
    options = dict(radius=3.0, tolerance=0.05, max_angles=30, mirror_tolerance=3.0)
    expected = reference_centres(sinogram[None], half, **options)
    assert vantrics.find_center(sinogram, half, **options) == expected[0]


@pytest.mark.parametrize("kwargs, exception, message", [
    ({"radius": 0.0}, ValueError, "radius"),
    ({"tolerance": float("inf")}, ValueError, "tolerance"),
    ({"max_angles": 0}, ValueError, "at least one angle"),
    ({"max_angles": 2.5}, TypeError, "max_angles must be an integer"),
    ({"theta": np.arange(17.0)}, ValueError, "angles"),
    ({"sinogram": np.ones((18, 16), complex)}, TypeError, "real numbers"),
    ({"sinogram": np.ones(16)}, ValueError, "2 or 3 dimensions"),
    # Nothing to find a centre in.
    ({"sinogram": np.zeros((18, 16))}, ValueError, "the sinogram's rows are zero: no centre to find"),
    ({"sinogram": np.zeros((0, 16)), "theta": np.zeros(0)}, ValueError, "the sinogram has no rows"),
    ({"sinogram": _with(np.ones((3, 18, 16)), {(2, 0, 1): np.inf, (1, 17, 15): np.nan})}, ValueError,
     "the sinogram of slice 1 holds a non-finite value (NaN) at row 17, bin 15"),
])
def test_find_center_refusals(kwargs, exception, message):
    arguments = {"sinogram": np.ones((18, 16), np.float32), "theta": np.arange(18.0) * 10.0, **kwargs}
    with pytest.raises(exception, match=re.escape(message)):
        vantrics.find_center(**arguments)


@pytest.mark.parametrize("name", ["sirt", "cgls"])
def test_iterations_approach_the_phantom(name):
    phantom = vantrics.shepp_logan(48)
    sinogram = vantrics.project(phantom, THETA)
    function = getattr(vantrics, name)
    errors = [np.linalg.norm(function(sinogram, THETA, n) - phantom) for n in (2, 20)]
    assert errors[1] < 0.7 * errors[0]


def test_fbp_inverts_project_and_matches_iradon():
    width = 128
    phantom = vantrics.shepp_logan(width)
    theta = np.linspace(0.0, 180.0, 360, endpoint=False)
    sinogram = vantrics.project(phantom, theta)
    ours = vantrics.fbp(sinogram, theta, circle=True)
    inside = vantrics.support_mask(width) & (np.hypot(*np.mgrid[-64:64, -64:64]) < 60)
    assert np.sqrt(np.mean((ours - phantom)[inside] ** 2)) < 0.08  # edges ring: 0.062 measured
    # The same conversion as for radon: skimage's sinogram is ours transposed, at -theta.
    theirs = iradon(sinogram.T.astype(np.float64), theta=-theta, filter_name="ramp", circle=True)
    assert np.sqrt(np.mean((ours - theirs)[inside] ** 2)) < 1e-3
    unconverted = iradon(sinogram.T.astype(np.float64), theta=theta, filter_name="ramp", circle=True)
    assert np.sqrt(np.mean((ours - unconverted)[inside] ** 2)) > 0.1


# (function, keyword arguments, exception, part of the message), on a 16-bin sinogram of 18
# angles and out of the slice's shape.
REFUSALS = {
    "backproject, theta too short": (vantrics.backproject, {"theta": np.arange(17.0)}, ValueError,
                                     "angles"),
    "backproject stack, theta too long": (vantrics.backproject, {"sinogram": np.ones((3, 18, 16)),
                                                                 "theta": np.arange(19.0)}, ValueError, "angles"),
    "fbp, theta too long": (vantrics.fbp, {"theta": np.arange(19.0)}, ValueError, "angles"),
    "backproject, method": (vantrics.backproject, {"method": "pixel"}, ValueError,
                            'method must be "linear" or "nearest", not "pixel"'),
    "fbp, filter": (vantrics.fbp, {"filter": "butterworth"}, ValueError, "butterworth"),
    "fbp, backprojector": (vantrics.fbp, {"backprojector": "cubic"}, ValueError,
                           'backprojector must be "pixel", "linear" or "nearest", not "cubic"'),
    "fbp, interpolation": (vantrics.fbp, {"interpolation": "cubic"}, ValueError,
                           'interpolation must be "auto", "bins" or "half-bins", not "cubic"'),
    "sirt, no iterations": (lambda **kw: vantrics.sirt(iterations=0, **kw), {}, ValueError, "iteration"),
    "cgls, theta too short": (lambda **kw: vantrics.cgls(iterations=3, **kw), {"theta": np.arange(17.0)},
                              ValueError, "angles"),
    "sirt, empty bounds": (lambda **kw: vantrics.sirt(iterations=3, bounds=(1.0, 0.0), **kw), {},
                           ValueError, "bound"),
    "sirt, relaxation": (lambda **kw: vantrics.sirt(iterations=3, relaxation=2.5, **kw), {},
                         ValueError, "relaxation"),
    "sirt stack, theta too long": (lambda **kw: vantrics.sirt(iterations=3, **kw),
                                   {"sinogram": np.ones((3, 18, 16)), "theta": np.arange(19.0)},
                                   ValueError, "angles"),
    "fbp stack, theta too short": (vantrics.fbp, {"sinogram": np.ones((2, 18, 16)), "theta": np.arange(17.0)},
                                   ValueError, "angles"),
    "cgls, method": (lambda **kw: vantrics.cgls(iterations=3, method="pixel", **kw), {}, ValueError,
                     'method must be "linear" or "nearest"'),
    "fbp, cutoff": (vantrics.fbp, {"cutoff": 1.5}, ValueError, "cut-off"),
    "fbp, centre": (vantrics.fbp, {"center": float("nan")}, ValueError, "centre"),
    "fbp, NaN angle": (vantrics.fbp, {"theta": np.r_[np.arange(17.0), np.nan]}, ValueError, "finite"),
    "backproject, complex": (vantrics.backproject, {"sinogram": np.ones((18, 16), complex)}, TypeError,
                             "sinogram must hold real numbers"),
    "fbp, 1-D": (vantrics.fbp, {"sinogram": np.ones(16)}, ValueError, "sinogram must have 2 or 3 dimensions"),
    # Non-finite values, the first named (they gave slices of NaN, or zeros from CGLS, before).
    "fbp, NaN": (vantrics.fbp, {"sinogram": _with(np.ones((18, 16)), {(4, 5): np.nan, (9, 0): np.inf})},
                 ValueError, "the sinogram holds a non-finite value (NaN) at row 4, bin 5: every value must be"),
    "fbp stack, inf": (vantrics.fbp, {"sinogram": _with(np.ones((3, 18, 16)), {(2, 0, 0): np.nan,
                                                                              (1, 17, 3): np.inf})},
                       ValueError, "the sinogram of slice 1 holds a non-finite value (+inf) at row 17, bin 3"),
    "sirt, -inf": (lambda **kw: vantrics.sirt(iterations=3, **kw),
                   {"sinogram": _with(np.ones((18, 16)), {(0, 15): -np.inf})},
                   ValueError, "the sinogram holds a non-finite value (-inf) at row 0, bin 15"),
    "cgls, NaN": (lambda **kw: vantrics.cgls(iterations=3, **kw), {"sinogram": _with(np.ones((18, 16)),
                                                                                     {(3, 3): np.nan})},
                  ValueError, "the sinogram holds a non-finite value (NaN) at row 3, bin 3"),
    "cgls stack, NaN": (lambda **kw: vantrics.cgls(iterations=3, **kw),
                        {"sinogram": _with(np.ones((4, 18, 16)), {(0, 2, 2): np.nan, (3, 0, 0): np.nan})},
                        ValueError, "the sinogram of slice 0 holds a non-finite value (NaN) at row 2, bin 2"),
}


@pytest.mark.parametrize("case", list(REFUSALS))
def test_refusals_leave_out_untouched(case):
    function, kwargs, exception, message = REFUSALS[case]
    arguments = {"sinogram": np.ones((18, 16), np.float32), "theta": np.arange(18.0), **kwargs}
    out = np.full(np.shape(arguments["sinogram"])[:-2] + (16, 16), 7.0, np.float32)
    with pytest.raises(exception, match=re.escape(message)) as caught:
        function(out=out, **arguments)
    assert np.all(out == 7.0)
    assert not isinstance(caught.value, vantrics.Error)


@pytest.mark.parametrize("name", ["fbp", "sirt", "cgls", "find_center"])
def test_non_finite_projections_are_named_by_slice_angle_and_bin(name):
    # A stack of projections (angle, slice, bin), read where it lies: the first bad value by
    # slice, then angle (the sinogram's row), then bin.
    projections = _with(np.ones((18, 3, 16)), {(4, 1, 5): np.nan, (2, 2, 0): np.inf, (9, 1, 5): -np.inf})
    function = getattr(vantrics, name)
    arguments = {} if name in ("fbp", "find_center") else {"iterations": 2}
    with pytest.raises(ValueError, match=re.escape("the sinogram of slice 1 holds a non-finite value (NaN) "
                                                   "at row 4, bin 5")):
        function(projections, np.arange(18.0) * 10.0, axes="projections", **arguments)
