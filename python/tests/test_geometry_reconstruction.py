"""fbp, sirt and cgls on a vantrics.Geometry: the square case against the square functions, a
fan-beam disk from its line integrals in closed form, the iterations against their definitions
on the pair's explicit matrix, thread counts and layouts, and the refusals."""

import numpy as np
import pytest

import vantrics


def disk_sinogram(geometry, radius):
    """The exact sinogram of a disk of density 1 and `radius` about the axis: the ray of fan
    angle gamma passes at R |sin gamma| from the axis and crosses 2 sqrt(radius^2 - p^2) of it."""
    u = (np.arange(geometry.bins) - geometry.bins // 2 - geometry.axis_offset) * geometry.bin_width
    distance = geometry.source_to_axis + geometry.axis_to_detector
    gamma = np.arctan(u / distance) if geometry.detector == "flat" else u / distance
    p = geometry.source_to_axis * np.sin(gamma)
    chord = 2.0 * np.sqrt(np.clip(radius * radius - p * p, 0.0, None))
    return np.tile(chord, (geometry.sinogram_shape[0], 1)).astype(np.float32)


def test_the_square_case_is_the_square_fbp_bit_for_bit():
    theta = np.linspace(0.0, 180.0, 50, endpoint=False)
    sinogram = vantrics.project(vantrics.shepp_logan(48), theta)
    for filter_name in ("ramp", "hann"):
        square = vantrics.fbp(sinogram, theta, filter=filter_name)
        general = vantrics.fbp(sinogram, geometry=vantrics.Geometry.square(48, theta), filter=filter_name)
        assert np.array_equal(square, general)


@pytest.mark.parametrize("detector", ["flat", "arc"])
@pytest.mark.parametrize("turn", ["full", "short"])
def test_a_fan_beam_disk_reconstructs_at_its_density(detector, turn):
    stop = 360.0 if turn == "full" else 240.0
    theta = np.linspace(0.0, stop, 240, endpoint=False)
    geometry = vantrics.Geometry.fan((64, 64), theta, 96.0, 48.0, bins=100, bin_width=1.5, detector=detector,
                                     pixel_size=1.0)
    image = vantrics.fbp(disk_sinogram(geometry, 20.0), geometry, filter="hann")
    y, x = np.mgrid[0:64, 0:64] - 32
    r = np.hypot(x, y)
    assert abs(image[r < 15].mean() - 1.0) < 0.01
    assert np.abs(image[r < 15] - 1.0).max() < 0.05
    assert np.abs(image[(r > 25) & (r < 30)]).max() < 0.05


def test_threads_stacks_and_layouts_give_the_same_bits():
    theta = np.linspace(0.0, 360.0, 90, endpoint=False)
    geometry = vantrics.Geometry.fan((30, 40), theta, 70.0, 35.0, bins=70, bin_width=1.4, axis_offset=0.5,
                                     offset=(1.0, -2.0))
    slices = np.stack([vantrics.shepp_logan(40)[5:35], vantrics.shepp_logan(40)[::-1][5:35]])
    stack = vantrics.project(slices, geometry=geometry)
    one = vantrics.fbp(stack, geometry=geometry, threads=1)
    assert one.shape == (2, 30, 40)
    for threads in (2, 7):
        assert np.array_equal(vantrics.fbp(stack, geometry=geometry, threads=threads), one)
    assert np.array_equal(vantrics.fbp(stack[1], geometry=geometry), one[1])
    projections = np.ascontiguousarray(stack.swapaxes(0, 1))
    assert np.array_equal(vantrics.fbp(projections, geometry=geometry, axes="projections"), one)
    out = np.empty((2, 30, 40), np.float32)
    assert vantrics.fbp(stack, geometry=geometry, out=out) is out and np.array_equal(out, one)


def test_sirt_and_cgls_are_their_iterations_on_the_pairs_matrix():
    theta = np.linspace(0.0, 360.0, 7, endpoint=False)
    geometry = vantrics.Geometry.fan((5, 6), theta, 12.0, 6.0, bins=9, bin_width=1.3, detector="arc")
    columns = []
    for j in range(30):
        unit = np.zeros(30, np.float32)
        unit[j] = 1.0
        columns.append(vantrics.project(unit.reshape(5, 6), geometry=geometry).ravel())
    a = np.array(columns, dtype=np.float64).T
    rng = np.random.default_rng(4)
    b = a @ rng.uniform(0.0, 1.0, 30)
    sinogram = b.reshape(geometry.sinogram_shape).astype(np.float32)
    b = sinogram.astype(np.float64).ravel()

    rows, cols = a @ np.ones(30), a.T @ np.ones(a.shape[0])
    r_inv = np.where(rows > 1e-6, 1.0 / np.where(rows > 1e-6, rows, 1.0), 0.0)
    c_inv = np.where(cols > 1e-6, 1.0 / np.where(cols > 1e-6, cols, 1.0), 0.0)
    x = np.zeros(30)
    for _ in range(5):
        x = np.clip(x + 1.2 * c_inv * (a.T @ (r_inv * (b - a @ x))), 0.0, 0.8)
    slice_, residuals = vantrics.sirt(sinogram, geometry, 5, relaxation=1.2, bounds=(0.0, 0.8), return_residuals=True)
    assert slice_.shape == (5, 6)
    np.testing.assert_allclose(slice_.ravel(), x, rtol=1e-4, atol=1e-5)
    np.testing.assert_allclose(residuals[-1], np.linalg.norm(b - a @ x), rtol=1e-4)

    y, r = np.zeros(30), b.copy()
    s = a.T @ r
    p, gamma = s.copy(), s @ s
    for _ in range(4):
        q = a @ p
        alpha = gamma / (q @ q)
        y, r = y + alpha * p, r - alpha * q
        s = a.T @ r
        p, gamma = s + (s @ s) / gamma * p, s @ s
    np.testing.assert_allclose(vantrics.cgls(sinogram, geometry, 4).ravel(), y, rtol=1e-3, atol=1e-4)


def test_refusals():
    theta = np.linspace(0.0, 180.0, 30, endpoint=False)
    geometry = vantrics.Geometry.parallel((16, 16), theta, bins=24)
    sinogram = np.zeros(geometry.sinogram_shape, np.float32)
    fan = vantrics.Geometry.fan((16, 16), theta, 40.0, 20.0, bins=30)
    cases = [
        (lambda: vantrics.fbp(sinogram, theta, geometry=geometry), ValueError, "either as theta or in the geometry"),
        (lambda: vantrics.fbp(sinogram, geometry, backprojector="linear"), ValueError, "pixel by pixel"),
        (lambda: vantrics.fbp(sinogram[:, :20], geometry), ValueError, "the geometry's sinograms have shape (30, 24)"),
        (lambda: vantrics.fbp(sinogram, geometry, scan="half"), ValueError, 'scan must be "auto", "full" or "short"'),
        (lambda: vantrics.fbp(np.zeros((30, 30), np.float32), fan, scan="short"), ValueError,
         "180 degrees plus the fan angle"),
        (lambda: vantrics.sirt(sinogram, geometry, 0), ValueError, "at least 1"),
        (lambda: vantrics.sirt(sinogram, geometry, 3, method="cubic"), ValueError, 'method must be "linear"'),
        (lambda: vantrics.cgls(sinogram, geometry, 3, center=1.0), ValueError, "center 0"),
        (lambda: vantrics.fbp(sinogram), TypeError, "needs theta"),
    ]
    for call, kind, message in cases:
        with pytest.raises(kind, match=None) as error:
            call()
        assert message in str(error.value)
