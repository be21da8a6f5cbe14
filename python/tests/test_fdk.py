"""vantrics.fdk: a ball's cone-beam projections in closed form (NumPy, float64) reconstruct at
its density, at any thread count the same bits; the refusals."""
import numpy as np
import pytest

import vantrics
from vantrics import ConeGeometry

R, A = 50.0, 25.0  # source to axis, axis to detector
ROWS, COLUMNS, PIXEL = 40, 48, 1.5


def ball_projections(theta_degrees, radius, centre):
    """The chord of each ray through the ball: the ray from the source through the pixel's
    centre, the geometry of ConeGeometry.cone."""
    t = np.radians(np.asarray(theta_degrees, dtype=np.float64))
    u = (np.arange(COLUMNS) - COLUMNS // 2) * PIXEL
    v = (np.arange(ROWS) - ROWS // 2) * PIXEL
    out = np.zeros((len(t), ROWS, COLUMNS))
    for i, angle in enumerate(t):
        c, s = np.cos(angle), np.sin(angle)
        d, e = np.array([-s, c, 0.0]), np.array([c, s, 0.0])
        source = -R * d
        pixels = A * d + u[None, :, None] * e + v[:, None, None] * np.array([0.0, 0.0, 1.0])
        direction = pixels - source
        direction /= np.linalg.norm(direction, axis=-1, keepdims=True)
        to_centre = np.asarray(centre) - source
        along = direction @ to_centre
        distance2 = to_centre @ to_centre - along ** 2
        out[i] = 2.0 * np.sqrt(np.clip(radius ** 2 - distance2, 0.0, None))
    return out.astype(np.float32)


def geometry(theta):
    return ConeGeometry.cone((40, 40, 40), (ROWS, COLUMNS), theta, R, A, pixel_size=PIXEL)


def interior_mean(volume, radius, centre):
    z, y, x = np.meshgrid(*(np.arange(40) - 20.0 for _ in range(3)), indexing="ij")
    inside = (x - centre[0]) ** 2 + (y - centre[1]) ** 2 + (z - centre[2]) ** 2 < (radius - 2.5) ** 2
    return float(volume[inside].mean()), float(np.abs(volume[inside] - 1.0).max())


@pytest.mark.parametrize("theta, scan", [(np.arange(120) * 3.0, "auto"), (np.arange(161) * 1.5, "auto"),
                                         (np.arange(161) * 1.5, "short")])
def test_a_ball_reconstructs_at_its_density(theta, scan):
    centre = (6.0, -3.0, 2.0)
    volume = vantrics.fdk(ball_projections(theta, 9.0, centre), geometry(theta), scan=scan)
    assert volume.shape == (40, 40, 40) and volume.dtype == np.float32
    mean, worst = interior_mean(volume, 9.0, centre)
    assert abs(mean - 1.0) < 0.015
    assert worst < 0.08


def test_threads_and_windows():
    theta = np.arange(60) * 6.0
    projections = ball_projections(theta, 9.0, (0.0, 0.0, 0.0))
    one = vantrics.fdk(projections, geometry(theta), threads=1)
    three = vantrics.fdk(projections, geometry(theta), threads=3)
    assert np.array_equal(one.view(np.uint32), three.view(np.uint32))
    hann = vantrics.fdk(projections, geometry(theta), filter="hann", cutoff=0.8)
    assert not np.array_equal(hann, one)
    assert abs(interior_mean(hann, 9.0, (0.0, 0.0, 0.0))[0] - 1.0) < 0.03


def test_refusals():
    theta = np.arange(100) * 2.3
    projections = ball_projections(theta, 9.0, (0.0, 0.0, 0.0))
    with pytest.raises(ValueError, match="180 degrees plus the fan angle"):
        vantrics.fdk(projections, geometry(theta), scan="short")
    with pytest.raises(ValueError, match="shape"):
        vantrics.fdk(projections[:, :, 1:], geometry(theta))
    with pytest.raises(ValueError, match="circular cone-beam"):
        vantrics.fdk(projections, ConeGeometry.parallel((40, 40, 40), (ROWS, COLUMNS), theta))
    with pytest.raises(ValueError, match="scan must be"):
        vantrics.fdk(projections, geometry(theta), scan="half")
    with pytest.raises(ValueError, match="cosine"):
        vantrics.fdk(projections, geometry(theta), filter="box")
    full = np.arange(100) * 3.6
    broken = ball_projections(full, 9.0, (0.0, 0.0, 0.0))
    broken[3, 4, 5] = np.inf
    with pytest.raises(ValueError, match="projection 3, row 4, column 5 is not finite"):
        vantrics.fdk(broken, geometry(full))
