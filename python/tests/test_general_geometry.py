"""vantrics.Geometry with project, backproject and Projector: against the geometry's definition
written out in NumPy (a matrix built ray by ray in float64), the dot test, SciPy's lsqr on the
operator, degrees and radians, the refusals; and the square case left as it was."""
import numpy as np
import pytest

import vantrics

RNG = np.random.default_rng(29)
METHODS = ["linear", "nearest"]


def rays(geometry):
    """Per angle and bin: a point of the ray and its direction, from the definition."""
    theta = np.deg2rad(geometry.theta.astype(np.float64))
    c, s = np.cos(theta)[:, None], np.sin(theta)[:, None]
    u = (np.arange(geometry.bins) - geometry.bins // 2 - geometry.axis_offset) * geometry.bin_width
    u = u[None, :]
    if geometry.beam == "parallel":
        return u * c, u * s, -s + 0 * u, c + 0 * u
    sx, sy = geometry.source_to_axis * s + 0 * u, -geometry.source_to_axis * c + 0 * u
    radius = geometry.source_to_axis + geometry.axis_to_detector
    if geometry.detector == "flat":
        bx, by = -geometry.axis_to_detector * s + u * c, geometry.axis_to_detector * c + u * s
    else:
        bx = sx + radius * (np.cos(u / radius) * -s + np.sin(u / radius) * c)
        by = sy + radius * (np.cos(u / radius) * c + np.sin(u / radius) * s)
    return sx, sy, bx - sx, by - sy


def literal_matrix(geometry, method):
    """A (angles * bins) x (rows * columns): one step per column (or row) along the ray's main
    direction, the pixels either side of the crossing (linear) or the nearest (nearest), times
    the step length; pixels outside the volume count as zero."""
    rows, columns = geometry.shape
    ps, (ox, oy) = geometry.pixel_size, geometry.offset
    px, py, dx, dy = (a.ravel() for a in rays(geometry))
    matrix = np.zeros((px.size, rows * columns))
    for ray in range(px.size):
        by_columns = abs(dx[ray]) > abs(dy[ray])
        if by_columns:
            k = np.arange(columns)
            x = (k - columns // 2) * ps + ox
            across = (py[ray] + (x - px[ray]) / dx[ray] * dy[ray] - oy) / ps + rows // 2
            step = ps * np.hypot(1.0, dy[ray] / dx[ray])
            count, index = rows, lambda j: j * columns + k
        else:
            r = np.arange(rows)
            y = (r - rows // 2) * ps + oy
            across = (px[ray] + (y - py[ray]) / dy[ray] * dx[ray] - ox) / ps + columns // 2
            step = ps * np.hypot(1.0, dx[ray] / dy[ray])
            count, index = columns, lambda j: r * columns + j
        if method == "linear":
            low = np.floor(across).astype(np.int64)
            taps = [(low, 1.0 - (across - low)), (low + 1, across - low)]
        else:
            taps = [(np.floor(across + 0.5).astype(np.int64), np.ones_like(across))]
        for j, weight in taps:
            inside = (j >= 0) & (j < count)
            np.add.at(matrix[ray], index(np.where(inside, j, 0))[inside], weight[inside] * step)
    return matrix


GEOMETRIES = {
    "parallel, wide detector, offsets": lambda: vantrics.Geometry.parallel(
        (7, 9), np.float32([3.0, 40.0, 95.0, 161.0, 250.0]), bins=15, bin_width=0.8, axis_offset=0.3,
        pixel_size=1.2, offset=(0.4, -0.3)),
    "flat fan": lambda: vantrics.Geometry.fan(
        (8, 6), np.float32([0.0, 71.0, 133.0, 222.0, 301.0]), 20.0, 10.0, bins=13, bin_width=1.1,
        axis_offset=-0.25),
    "arc fan": lambda: vantrics.Geometry.fan(
        (6, 9), np.float32([10.0, 100.0, 190.0, 280.0]), 15.0, 5.0, bins=11, detector="arc", pixel_size=0.9),
}


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("name", GEOMETRIES)
def test_matrix_follows_the_definition_and_back_is_its_transpose(name, method):
    geometry = GEOMETRIES[name]()
    expected = literal_matrix(geometry, method)
    A = vantrics.Projector(geometry, method)
    assert A.shape == expected.shape
    rows, columns = geometry.shape
    units = np.eye(rows * columns, dtype=np.float32).reshape(-1, rows, columns)
    forward = (A @ units).reshape(rows * columns, -1).T
    angles, bins = geometry.sinogram_shape
    units = np.eye(angles * bins, dtype=np.float32).reshape(-1, angles, bins)
    back = (A.T @ units).reshape(angles * bins, -1)
    np.testing.assert_allclose(forward, expected, atol=2e-5 * expected.max())
    # The transpose, bit for bit.
    assert np.array_equal(forward, back)
    # The functions are the operator.
    image = RNG.random((rows, columns), dtype=np.float32)
    sinogram = RNG.random((angles, bins), dtype=np.float32)
    assert np.array_equal(vantrics.project(image, geometry=geometry, method=method), A @ image)
    assert np.array_equal(vantrics.backproject(sinogram, geometry=geometry, method=method), A.T @ sinogram)


def test_dot_test_and_lsqr_on_a_fan():
    scipy = pytest.importorskip("scipy.sparse.linalg")
    theta = np.arange(0.0, 360.0, 6.0)
    geometry = vantrics.Geometry.fan((24, 20), theta, 60.0, 30.0, bins=48, bin_width=0.9)
    A = vantrics.Projector(geometry)
    x = RNG.random(geometry.shape, dtype=np.float32)
    y = RNG.random(geometry.sinogram_shape, dtype=np.float32)
    left = np.dot((A @ x).ravel().astype(np.float64), y.ravel())
    right = np.dot(x.ravel().astype(np.float64), (A.T @ y).ravel())
    assert abs(left - right) < 1e-5 * abs(left)
    # Data from a known slice: lsqr on the operator finds it again.
    truth = vantrics.shepp_logan(24)[:, 2:22].astype(np.float64) + 0.1
    data = (A @ truth.astype(np.float32)).ravel()
    solution = scipy.lsqr(A.linear_operator(), data, atol=1e-7, btol=1e-7, iter_lim=400)[0]
    error = np.linalg.norm(solution.reshape(truth.shape) - truth) / np.linalg.norm(truth)
    assert error < 0.02


def test_stacks_projections_radians_and_the_square_default():
    theta = np.float32([0.0, 30.0, 90.0, 145.0])
    geometry = vantrics.Geometry.parallel((5, 7), theta, bins=9, bin_width=1.3)
    stack = RNG.random((3, 5, 7), dtype=np.float32)
    sinograms = vantrics.project(stack, geometry=geometry)
    for s in range(3):
        assert np.array_equal(sinograms[s], vantrics.project(stack[s], geometry=geometry))
    projections = vantrics.project(stack, geometry=geometry, axes="projections")
    assert np.array_equal(projections, sinograms.swapaxes(0, 1))
    assert np.array_equal(vantrics.backproject(projections, geometry=geometry, axes="projections"),
                          vantrics.backproject(sinograms, geometry=geometry))
    doubled = vantrics.backproject(sinograms[0], geometry=geometry, scale=2.0)
    assert np.array_equal(doubled, 2.0 * vantrics.backproject(sinograms[0], geometry=geometry))
    out = np.empty((4, 9), np.float32)
    assert vantrics.project(stack[0], geometry=geometry, out=out) is out
    assert np.array_equal(out, sinograms[0])

    radians = vantrics.Geometry.parallel((5, 7), np.deg2rad(theta.astype(np.float64)), bins=9, bin_width=1.3,
                                         degrees=False)
    np.testing.assert_allclose(radians.theta, theta, atol=1e-5)

    square = vantrics.Geometry.square(6, theta)
    assert square.shape == (6, 6) and square.sinogram_shape == (4, 6) and square.beam == "parallel"
    # The square case without a geometry is the square projectors' own, as before.
    image = RNG.random((6, 6), dtype=np.float32)
    assert np.array_equal(vantrics.project(image, theta), vantrics.Projector(6, theta) @ image)


@pytest.mark.parametrize("call, error, message", [
    (lambda: vantrics.Geometry.parallel((0, 4), [0.0]), ValueError, "shape must be at least"),
    (lambda: vantrics.Geometry.parallel((4, 4), [0.0], bin_width=0.0), ValueError,
     "the bin width must be positive and finite"),
    (lambda: vantrics.Geometry.parallel((4, 4), []), ValueError, "a scan needs at least one angle"),
    (lambda: vantrics.Geometry.parallel((4, 4), [np.nan]), ValueError, "every angle must be finite"),
    (lambda: vantrics.Geometry.fan((4, 4), [0.0], 10.0, 0.0), ValueError,
     "the axis-to-detector distance must be positive and finite"),
    (lambda: vantrics.Geometry.fan((4, 4), [0.0], 10.0, 5.0, detector="curved"), ValueError,
     'detector must be "flat" or "arc"'),
    (lambda: vantrics.project(np.zeros((4, 5)), geometry=vantrics.Geometry.square(4, [0.0])), ValueError,
     "image has shape (4, 5), the geometry's slices have shape (4, 4)"),
    (lambda: vantrics.backproject(np.zeros((2, 4)), geometry=vantrics.Geometry.square(4, [0.0])), ValueError,
     "sinogram has shape (2, 4), the geometry's sinograms have shape (1, 4)"),
    (lambda: vantrics.project(np.zeros((4, 4)), [0.0], geometry=vantrics.Geometry.square(4, [0.0])), ValueError,
     "either as theta or in the geometry"),
    (lambda: vantrics.project(np.zeros((4, 4)), geometry="square"), TypeError, "must be a vantrics.Geometry"),
    (lambda: vantrics.project(np.zeros((4, 4))), TypeError, "needs theta"),
    (lambda: vantrics.Projector(vantrics.Geometry.square(4, [0.0]), "cubic"), ValueError, "method must be"),
    (lambda: vantrics.Projector(vantrics.Geometry.square(4, [0.0]), [0.0]), ValueError,
     "takes its angles from the geometry"),
])
def test_refusals(call, error, message):
    with pytest.raises(error, match=None) as caught:
        call()
    assert message in str(caught.value)


def _tool():
    import os

    tool = os.environ.get("VANTRICS_TOOL")
    if not tool or not os.path.exists(tool):
        pytest.skip("the command-line tool is not built")
    return tool


def test_the_tool_projects_and_back_projects_on_the_geometry_as_the_package_does(tmp_path):
    import subprocess

    tool = _tool()
    stack = RNG.random((2, 12, 17), dtype=np.float32)  # two slices of 17 columns x 12 rows
    np.save(tmp_path / "slices.npy", stack)
    theta = np.arange(40, dtype=np.float32) * np.float32(9.0)
    options = ["--fan", "60,25", "--arc", "--detector-bins", "30", "--bin-width", "1.25", "--axis-offset", "0.5",
               "--pixel-size", "0.9", "--volume-offset", "0.5,-1", "--angles", "40", "--stop", "360"]
    run = subprocess.run([tool, "-i", str(tmp_path / "slices.npy"), "-o", str(tmp_path / "sinograms.npy"),
                          "--projector", "nearest"] + options, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert "fan beam (arc detector, SOD 60, ODD 25), 30 bins of 1.25" in run.stdout
    geometry = vantrics.Geometry.fan((12, 17), theta, 60.0, 25.0, bins=30, bin_width=1.25, axis_offset=0.5,
                                     detector="arc", pixel_size=0.9, offset=(0.5, -1.0))
    sinograms = np.load(tmp_path / "sinograms.npy")
    assert np.array_equal(sinograms, vantrics.project(stack, geometry=geometry, method="nearest"))

    run = subprocess.run([tool, "-i", str(tmp_path / "sinograms.npy"), "--input-axes", "sinograms", "-o",
                          str(tmp_path / "back.npy"), "--volume", "17x12"] + options, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert np.array_equal(np.load(tmp_path / "back.npy"), vantrics.backproject(sinograms, geometry=geometry))


@pytest.mark.parametrize("options, message", [
    (["--fan", "60"], "--fan takes SOD,ODD, not '60'"),
    (["--fan", "60,0"], "--fan's ODD must be a finite number above 0, not '0'"),
    (["--arc"], "--arc describes a fan beam's detector: give --fan SOD,ODD too"),
    (["--bin-width", "-1"], "--bin-width must be a finite number above 0, not '-1'"),
    (["--volume", "8x9"], "--volume 8x9: the slices are 16x16"),
    (["--volume-offset", "1"], "--volume-offset takes X,Y, not '1'"),
    (["--axis-offset", "nan"], "--axis-offset must be a finite number, not 'nan'"),
])
def test_the_tool_refuses_a_bad_geometry_with_usage_status_and_no_output(tmp_path, options, message):
    import subprocess

    tool = _tool()
    run = subprocess.run([tool, "--phantom", "16", "--phantom-output", str(tmp_path / "p.png"), "-o",
                          str(tmp_path / "s.npy")] + options, capture_output=True, text=True)
    assert run.returncode == 2
    assert message in run.stderr and run.stderr.count("\n") == 1
    assert not list(tmp_path.iterdir())
