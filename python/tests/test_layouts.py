"""Stacks of projections (angle, row, column) as well as sinograms (slice, angle, bin):
``axes="projections"`` gives exactly the sinogram order's results, reads and writes the stack
where it lies (no copy of its size), and lays projections out as NumPy's transpose does;
``degrees=False`` takes radians."""
import tracemalloc

import numpy as np
import pytest

import vantrics

RNG = np.random.default_rng(27)
WIDTH = 24
THETA = np.linspace(0.0, 180.0, 30, endpoint=False).astype(np.float32)


def projections_of(sinograms):
    """The same data in the projections layout, C-ordered: P[a, s, :] = sinograms[s, a, :]."""
    return np.ascontiguousarray(sinograms.transpose(1, 0, 2))


def stack_of_sinograms(count):
    slices = RNG.uniform(0.0, 1.0, size=(count, WIDTH, WIDTH)).astype(np.float32)
    return vantrics.project(slices, THETA) + RNG.normal(0.0, 0.01, size=(count, THETA.size, WIDTH)).astype(
        np.float32)


# Each function on a stack of sinograms S, with the keywords that select its paths.
CALLS = {
    "backproject linear": lambda s, **k: vantrics.backproject(s, THETA, **k),
    "backproject nearest": lambda s, **k: vantrics.backproject(s, THETA, method="nearest", scale=0.5, **k),
    "fbp": lambda s, **k: vantrics.fbp(s, THETA, filter="hann", center=0.75, circle=True, **k),
    "fbp linear": lambda s, **k: vantrics.fbp(s, THETA, backprojector="linear", **k),
    "sirt": lambda s, **k: vantrics.sirt(s, THETA, 4, nonnegative=True, **k),
    "cgls": lambda s, **k: vantrics.cgls(s, THETA, 3, **k),
    "find_center": lambda s, **k: vantrics.find_center(s, THETA, **k),
    "sart": lambda s, **k: vantrics.sart(s, THETA, 2, **k),
    "os_sart": lambda s, **k: vantrics.os_sart(s, THETA, 2, subsets=3, **k),
    "mlem": lambda s, **k: vantrics.mlem(np.abs(s), THETA, 3, **k),
    "os_em": lambda s, **k: vantrics.os_em(np.abs(s), THETA, 2, subsets=3, **k),
    "fista_tv": lambda s, **k: vantrics.fista_tv(s, THETA, 3, tv=0.01, **k),
    "pdhg_tv": lambda s, **k: vantrics.pdhg_tv(s, THETA, 3, tv=0.01, **k),
}


@pytest.mark.parametrize("call", list(CALLS))
# 5 sinograms on 1 and 2 threads share out the sinograms; on 8, one after another on every thread.
@pytest.mark.parametrize("threads", [1, 2, 8])
def test_projections_give_the_sinogram_orders_results_bit_for_bit(call, threads):
    sinograms = stack_of_sinograms(5)
    expected = CALLS[call](sinograms, threads=threads)
    result = CALLS[call](projections_of(sinograms), threads=threads, axes="projections")
    assert result.dtype == expected.dtype and result.shape == expected.shape
    assert result.tobytes() == expected.tobytes()


def test_out_receives_the_slices_of_projections():
    sinograms = stack_of_sinograms(3)
    out = np.full((3, WIDTH, WIDTH), 7.0, np.float32)
    result = vantrics.fbp(projections_of(sinograms), THETA, axes="projections", out=out)
    assert result is out
    assert out.tobytes() == vantrics.fbp(sinograms, THETA).tobytes()


@pytest.mark.parametrize("threads", [1, 2, 8])
def test_project_lays_out_projections_as_the_transpose_of_its_sinograms(threads):
    slices = RNG.uniform(-1.0, 1.0, size=(5, WIDTH, WIDTH)).astype(np.float32)
    sinograms = vantrics.project(slices, THETA, threads=threads)
    projections = vantrics.project(slices, THETA, threads=threads, axes="projections")
    assert projections.shape == (THETA.size, 5, WIDTH) and projections.flags.c_contiguous
    assert projections.tobytes() == projections_of(sinograms).tobytes()
    # Into a given array, which is the result; a wrong shape is refused before anything is written.
    out = np.full((THETA.size, 5, WIDTH), 7.0, np.float32)
    assert vantrics.project(slices, THETA, out=out, axes="projections") is out
    assert out.tobytes() == projections.tobytes()
    wrong = np.full((5, THETA.size, WIDTH), 7.0, np.float32)
    with pytest.raises(ValueError, match=r"the projections have shape \(30, 5, 24\)"):
        vantrics.project(slices, THETA, out=wrong, axes="projections")
    assert np.all(wrong == 7.0)
    # A single slice has one sinogram, in either layout.
    assert vantrics.project(slices[0], THETA, axes="projections").tobytes() == sinograms[0].tobytes()


def test_projections_are_read_and_written_where_they_lie():
    # Many angles and few slices: a copy of the stack would be several times the result.
    theta = np.linspace(0.0, 180.0, 720, endpoint=False).astype(np.float32)
    slices = RNG.uniform(0.0, 1.0, size=(3, WIDTH, WIDTH)).astype(np.float32)
    projections = vantrics.project(slices, theta, axes="projections")
    for function in (vantrics.fbp, vantrics.backproject):
        tracemalloc.start()
        try:
            result = function(projections, theta, axes="projections", threads=2)
            _, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
        assert result.nbytes == 3 * WIDTH * WIDTH * 4
        # The result, and no copy of the projections (each slice's sinogram is gathered by the
        # library, row by row, one at a time per thread).
        assert peak < result.nbytes + projections.nbytes // 4, (function.__name__, peak, projections.nbytes)
    tracemalloc.start()
    try:
        out = np.empty_like(projections)
        before, _ = tracemalloc.get_traced_memory()
        vantrics.project(slices, theta, axes="projections", out=out)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak - before < projections.nbytes // 4


def test_an_unknown_layout_is_refused():
    for function in (vantrics.project, vantrics.backproject, vantrics.fbp, vantrics.find_center):
        with pytest.raises(ValueError, match='axes must be "sinograms" or "projections", not \'slices\''):
            function(np.zeros((2, THETA.size, WIDTH), np.float32), THETA, axes="slices")


RADIANS = np.deg2rad(THETA.astype(np.float64))


@pytest.mark.parametrize("call", list(CALLS))
def test_radians_give_the_results_of_degrees(call):
    # Radians as a user makes them, in float64: turned into the same float32 degrees.
    assert np.array_equal(np.rad2deg(RADIANS).astype(np.float32), THETA)
    sinograms = stack_of_sinograms(2)
    function = CALLS[call]
    expected = function(sinograms)
    via_radians = {
        "backproject linear": lambda: vantrics.backproject(sinograms, RADIANS, degrees=False),
        "backproject nearest": lambda: vantrics.backproject(sinograms, RADIANS, method="nearest", scale=0.5,
                                                            degrees=False),
        "fbp": lambda: vantrics.fbp(sinograms, RADIANS, filter="hann", center=0.75, circle=True, degrees=False),
        "fbp linear": lambda: vantrics.fbp(sinograms, RADIANS, backprojector="linear", degrees=False),
        "sirt": lambda: vantrics.sirt(sinograms, RADIANS, 4, nonnegative=True, degrees=False),
        "cgls": lambda: vantrics.cgls(sinograms, RADIANS, 3, degrees=False),
        "find_center": lambda: vantrics.find_center(sinograms, RADIANS, degrees=False),
        "sart": lambda: vantrics.sart(sinograms, RADIANS, 2, degrees=False),
        "os_sart": lambda: vantrics.os_sart(sinograms, RADIANS, 2, subsets=3, degrees=False),
        "mlem": lambda: vantrics.mlem(np.abs(sinograms), RADIANS, 3, degrees=False),
        "os_em": lambda: vantrics.os_em(np.abs(sinograms), RADIANS, 2, subsets=3, degrees=False),
        "fista_tv": lambda: vantrics.fista_tv(sinograms, RADIANS, 3, tv=0.01, degrees=False),
        "pdhg_tv": lambda: vantrics.pdhg_tv(sinograms, RADIANS, 3, tv=0.01, degrees=False),
    }[call]()
    assert np.asarray(via_radians).tobytes() == np.asarray(expected).tobytes()


def test_radians_in_project_and_the_projector():
    slices = RNG.uniform(0.0, 1.0, size=(2, WIDTH, WIDTH)).astype(np.float32)
    expected = vantrics.project(slices, THETA)
    assert vantrics.project(slices, RADIANS, degrees=False).tobytes() == expected.tobytes()
    # Taken as degrees, the same numbers are other angles.
    assert not np.array_equal(vantrics.project(slices, RADIANS), expected)
    projector = vantrics.Projector(WIDTH, RADIANS, degrees=False)
    assert np.array_equal(projector.theta, THETA)
    assert (projector @ slices).tobytes() == expected.tobytes()
    with pytest.raises(ValueError, match="1-D array of angles in radians"):
        vantrics.project(slices, RADIANS.reshape(5, 6), degrees=False)


def test_radians_in_the_dask_functions():
    da = pytest.importorskip("dask.array")
    import vantrics.dask
    sinograms = stack_of_sinograms(4)
    lazy = vantrics.dask.fbp(da.from_array(sinograms, chunks=(2, -1, -1)), RADIANS, degrees=False)
    assert lazy.compute().tobytes() == vantrics.fbp(sinograms, THETA).tobytes()


def test_a_non_finite_value_in_projections_is_named_as_in_sinograms():
    sinograms = stack_of_sinograms(4)
    sinograms[2, 5, 7] = np.nan
    for function in (vantrics.fbp, vantrics.find_center, lambda s, t, **k: vantrics.cgls(s, t, 2, **k)):
        with pytest.raises(ValueError) as expected:
            function(sinograms, THETA)
        assert "slice 2" in str(expected.value) and "row 5, bin 7" in str(expected.value)
        with pytest.raises(ValueError, match=f"^{expected.value}$".replace("(", r"\(").replace(")", r"\)")):
            function(projections_of(sinograms), THETA, axes="projections")
