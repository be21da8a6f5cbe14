"""Cone beam from Python: vantrics.project / backproject / sirt / cgls with a
vantrics.ConeGeometry against a NumPy Joseph projection written from the geometry's definition,
the dot test, the iterative methods' residuals and the refusals."""
import numpy as np
import pytest

import vantrics
from vantrics import ConeGeometry


def literal_projection(volume, views, detector_shape, parallel, detector_offset=(0.0, 0.0)):
    """Joseph's projection in float64: each ray from its view, one sample on every voxel plane of
    its main axis, bilinear interpolation across (0 outside), times the step along the ray."""
    nz, ny, nx = volume.shape
    sizes = np.array([nx, ny, nz])
    first = -(sizes // 2).astype(np.float64)  # voxel 0's centre, unit voxels, no offset
    padded = np.pad(volume.astype(np.float64), 1)  # [z, y, x], index + 1
    rows, columns = detector_shape
    out = np.zeros((len(views), rows, columns))
    u = np.arange(columns) - columns // 2 - detector_offset[1]
    v = np.arange(rows) - rows // 2 - detector_offset[0]
    for i, (source, centre, du, dv) in enumerate(views):
        pixels = centre + u[None, :, None] * du + v[:, None, None] * dv  # (rows, columns, 3)
        d = np.broadcast_to(source, pixels.shape) if parallel else pixels - source
        p = pixels - first
        s = source - first
        main = np.argmax(np.abs(d), axis=-1)  # ties to the lowest axis, as the library
        total = np.zeros((rows, columns))
        for a in range(3):
            b, c = [axis for axis in range(3) if axis != a]
            on = main == a
            da = d[..., a]
            step = np.linalg.norm(d, axis=-1) / np.abs(np.where(on, da, 1.0))
            for k in range(sizes[a]):
                t = (k - p[..., a]) / np.where(on, da, 1.0)
                qb = p[..., b] + t * d[..., b]
                qc = p[..., c] + t * d[..., c]
                ahead = True if parallel else (k - s[a]) * da >= 0
                fb, fc = np.floor(qb), np.floor(qc)
                wb, wc = qb - fb, qc - fc
                value = np.zeros_like(qb)
                for tb, wbt in ((0, 1 - wb), (1, wb)):
                    for tc, wct in ((0, 1 - wc), (1, wc)):
                        index = [None, None, None]
                        index[a] = np.full(qb.shape, k + 1)
                        index[b] = np.clip(fb + tb + 1, 0, sizes[b] + 1).astype(int)
                        index[c] = np.clip(fc + tc + 1, 0, sizes[c] + 1).astype(int)
                        value += wbt * wct * padded[index[2], index[1], index[0]]
                total += np.where(on & ahead, value, 0.0)
            total = np.where(on, total * step, total)
        out[i] = total
    return out


def circular_views(theta, sod, odd, pixel):
    t = np.radians(np.asarray(theta, dtype=np.float32).astype(np.float64))
    c, s = np.cos(t).astype(np.float32).astype(np.float64), np.sin(t).astype(np.float32).astype(np.float64)
    d = np.stack([-s, c, np.zeros_like(c)], axis=1)
    e = np.stack([c, s, np.zeros_like(c)], axis=1)
    return [(-sod * d[i], odd * d[i], pixel * e[i], np.array([0.0, 0.0, pixel])) for i in range(len(t))]


@pytest.fixture
def volume():
    return np.random.default_rng(4).random((7, 9, 8)).astype(np.float32)


def test_cone_projection_is_the_literal_joseph_projection(volume):
    theta = [3.0, 77.0, 150.0, 260.0]
    geometry = ConeGeometry.cone((7, 9, 8), (12, 16), theta, 20.0, 15.0, pixel_size=1.25,
                                 detector_offset=(0.25, -0.5))
    actual = vantrics.project(volume, geometry)
    assert actual.shape == (4, 12, 16) and actual.dtype == np.float32
    same = vantrics.Geometry.cone((7, 9, 8), (12, 16), theta, 20.0, 15.0, pixel_size=1.25, detector_offset=(0.25, -0.5))
    np.testing.assert_array_equal(vantrics.project(volume, geometry=same), actual)
    expected = literal_projection(volume, circular_views(theta, 20.0, 15.0, 1.25), (12, 16), False, (0.25, -0.5))
    assert expected.max() > 1.0
    np.testing.assert_allclose(actual, expected, atol=2e-5 * expected.max())


def test_general_and_parallel_views_are_the_literal_projection(volume):
    views = np.array([[[0.3, -25.0, 1.0], [0.0, 12.0, -1.0], [1.0, 0.1, 0.0], [0.0, 0.0, 1.1]],
                      [[-0.2, 0.4, 1.0], [0.0, 0.0, 0.0], [1.0, 0.0, 0.3], [0.0, 1.0, 0.0]]])
    cone = ConeGeometry.from_views((7, 9, 8), (10, 14), views[:1])
    np.testing.assert_allclose(vantrics.project(volume, cone),
                               literal_projection(volume, views[:1], (10, 14), False), atol=1e-4)
    parallel = ConeGeometry.from_views((7, 9, 8), (10, 14), views[1:], beam="parallel")
    np.testing.assert_allclose(vantrics.project(volume, parallel),
                               literal_projection(volume, views[1:], (10, 14), True), atol=1e-4)
    np.testing.assert_array_equal(parallel.views, views[1:])


def test_back_projection_is_the_transpose_and_threads_do_not_change_bits():
    geometry = ConeGeometry.cone((32, 30, 28), (36, 40), np.arange(0.0, 360.0, 40.0), 60.0, 40.0)
    rng = np.random.default_rng(5)
    x = rng.random(geometry.volume_shape, dtype=np.float32)
    y = rng.random(geometry.projection_shape, dtype=np.float32)
    ax = vantrics.project(x, geometry)
    aty = vantrics.backproject(y, geometry)
    left = np.dot(ax.ravel().astype(np.float64), y.ravel())
    right = np.dot(x.ravel().astype(np.float64), aty.ravel())
    assert abs(left - right) < 1e-5 * abs(left)
    np.testing.assert_array_equal(vantrics.backproject(y, geometry, threads=1), vantrics.backproject(y, geometry, threads=3))
    np.testing.assert_array_equal(vantrics.project(x, geometry, threads=1), ax)


def test_sirt_and_cgls_fit_consistent_projections():
    geometry = ConeGeometry.cone((12, 16, 16), (16, 24), np.arange(0.0, 360.0, 15.0), 40.0, 30.0)
    z, y, x = np.mgrid[0:12, 0:16, 0:16]
    truth = (((x - 8) ** 2 + (y - 7) ** 2 + 1.5 * (z - 6) ** 2) < 25).astype(np.float32)
    b = vantrics.project(truth, geometry)
    volume, residuals = vantrics.sirt(b, geometry, 30, return_residuals=True, nonnegative=True)
    assert volume.shape == truth.shape and residuals.shape == (31,)
    assert residuals[-1] < 0.2 * residuals[0]
    volume, residuals = vantrics.cgls(b, geometry, 15, return_residuals=True)
    assert np.all(np.diff(residuals) < 0) and residuals[-1] < 0.05 * residuals[0]
    assert np.abs(volume - truth)[3:9, 4:12, 4:12].mean() < 0.1


@pytest.mark.parametrize("make, message", [
    (lambda: ConeGeometry.cone((0, 4, 4), (4, 4), [0.0], 10.0, 5.0), "volume's z size must be between 1"),
    (lambda: ConeGeometry.cone((4, 4, 4), (4, 4), [0.0], -1.0, 5.0), "source-to-axis distance must be positive"),
    (lambda: ConeGeometry.cone((4, 4, 4), (4, 4), [], 10.0, 5.0), "no projections"),
    (lambda: ConeGeometry.from_views((4, 4, 4), (4, 4), np.zeros((1, 4, 3))), "must not be 0"),
    (lambda: ConeGeometry.from_views((4, 4, 4), (4, 4), np.zeros((2, 3))), "views must have shape (n, 4, 3)"),
    (lambda: vantrics.project(np.zeros((4, 4, 5), np.float32), ConeGeometry.parallel((4, 4, 4), (4, 4), [0.0])),
     "volume has shape (4, 4, 5), the geometry's is (4, 4, 4)"),
    (lambda: vantrics.sirt(np.zeros((1, 4, 4)), ConeGeometry.parallel((4, 4, 4), (4, 4), [0.0]), 0),
     "the iteration count must be at least 1"),
])
def test_refusals_name_what_is_wrong(make, message):
    with pytest.raises(ValueError) as error:
        make()
    assert message in str(error.value)
