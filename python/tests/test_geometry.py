"""The documented conversion to scikit-image's radon: vantrics.project(image, theta) matches
skimage.transform.radon(image, -theta, circle=True).T, within interpolation error."""
import numpy as np
import pytest
from skimage.transform import radon

import vantrics


def smooth_image(width):
    """Three Gaussian blobs, none of them symmetric about the centre, under a window that
    falls smoothly to zero at the inscribed circle."""
    r, k = np.mgrid[0:width, 0:width].astype(np.float64)
    centre = width // 2
    image = np.zeros((width, width))
    for dx, dy, sigma, weight in [(0.25, -0.15, 0.06, 1.0), (-0.2, 0.3, 0.09, 0.6), (0.0, 0.05, 0.15, 0.3)]:
        image += weight * np.exp(-((k - centre - dx * width) ** 2 + (r - centre - dy * width) ** 2)
                                 / (2 * (sigma * width) ** 2))
    rho = np.hypot(k - centre, r - centre) / (width // 2 - 1)
    return image * np.clip(1.0 - rho ** 2, 0.0, None) ** 2


@pytest.mark.parametrize("method, tolerance", [("linear", 0.002), ("nearest", 0.05)])
@pytest.mark.parametrize("width", [96, 97])
def test_projection_matches_skimage_radon(method, tolerance, width):
    image = smooth_image(width)
    theta = np.linspace(0.0, 180.0, 45, endpoint=False)

    ours = vantrics.project(image, theta, method=method)
    theirs = radon(image, theta=-theta, circle=True).T
    assert ours.shape == theirs.shape
    peak = np.abs(theirs).max()
    assert np.abs(ours - theirs).max() <= tolerance * peak

    # The conversion matters: the angle's sign or the bin order unconverted fail by far.
    for wrong in (radon(image, theta=theta, circle=True).T, theirs[:, ::-1]):
        assert np.abs(ours - wrong).max() > 0.1 * peak

    # And back: skimage's sinogram at its angles is ours at the negated angles, transposed.
    np.testing.assert_allclose(vantrics.project(image, -theta, method=method).T,
                               radon(image, theta=theta, circle=True), rtol=0, atol=tolerance * peak)


# The conversions of vantrics.conventions, each against the other convention written out.

from scipy.ndimage import map_coordinates  # noqa: E402

from vantrics import conventions  # noqa: E402

THETA = np.linspace(0.0, 180.0, 45, endpoint=False)


@pytest.mark.parametrize("width", [96, 97])
def test_to_skimage_and_back_match_radon(width):
    image = smooth_image(width)
    ours = vantrics.project(image, THETA)
    sinogram_sk, theta_sk = conventions.to_skimage(ours, THETA)
    peak = np.abs(ours).max()
    np.testing.assert_allclose(sinogram_sk, radon(image, theta=theta_sk, circle=True), rtol=0, atol=0.002 * peak)
    back, theta_back = conventions.from_skimage(sinogram_sk, theta_sk)
    assert back.tobytes() == ours.tobytes() and np.array_equal(theta_back, THETA)
    # A stack converts slice by slice.
    stack_sk, _ = conventions.to_skimage(np.stack([ours, 2 * ours]), THETA)
    assert np.array_equal(stack_sk[1], 2 * sinogram_sk)


def astra_parallel_vec_projection(image, vectors, step=0.25):
    """ASTRA's 'parallel_vec' convention written out: the volume's x to the right, y up, origin at
    its middle, pixel (r, c) centred at (c + 0.5 - W/2, W/2 - r - 0.5); detector pixel j at
    d + (j - W/2 + 0.5) u; each value the line integral along `ray` through it, here sampled
    every `step` pixels with bilinear interpolation."""
    width = image.shape[0]
    ray, d, u = vectors[:, None, None, 0:2], vectors[:, None, None, 2:4], vectors[:, None, None, 4:6]
    ray = ray / np.linalg.norm(ray, axis=-1, keepdims=True)
    j = np.arange(width)[None, :, None, None]
    t = np.arange(-width, width, step)[None, None, :, None]
    points = d + (j - width / 2 + 0.5) * u + t * ray
    rows = width / 2 - 0.5 - points[..., 1]
    columns = points[..., 0] + width / 2 - 0.5
    samples = map_coordinates(image, [rows.ravel(), columns.ravel()], order=1, cval=0.0)
    return samples.reshape(rows.shape).sum(axis=-1) * step


def astra_parallel_geometry_vectors(angles):
    """ASTRA's 'parallel' geometry as its documentation turns it into 'parallel_vec' rows: ray
    (sin a, -cos a), detector centre at the origin, u (cos a, sin a)."""
    return np.stack([np.sin(angles), -np.cos(angles), 0 * angles, 0 * angles, np.cos(angles), np.sin(angles)], axis=1)


@pytest.mark.parametrize("width", [96, 97])
def test_astra_vectors_reproduce_our_projection(width):
    image = smooth_image(width)
    ours = vantrics.project(image, THETA)
    peak = np.abs(ours).max()
    theirs = astra_parallel_vec_projection(image, conventions.astra_vectors(THETA, width))
    assert np.abs(ours - theirs).max() <= 0.003 * peak
    # Without the flip of y (the angles not negated) the match is lost.
    flipped = conventions.astra_vectors(-THETA, width)
    assert np.abs(ours - astra_parallel_vec_projection(image, flipped)).max() > 0.1 * peak


@pytest.mark.parametrize("width, exact", [(97, True), (96, False)])
def test_astra_parallel_angles_match_for_odd_widths_only(width, exact):
    image = smooth_image(width)
    ours = vantrics.project(image, THETA)
    peak = np.abs(ours).max()
    plain = astra_parallel_vec_projection(image, astra_parallel_geometry_vectors(conventions.astra_angles(THETA)))
    error = np.abs(ours - plain).max()
    if exact:
        # The 'parallel' rows are then the same as astra_vectors', up to rounding.
        np.testing.assert_allclose(astra_parallel_geometry_vectors(conventions.astra_angles(THETA)),
                                   conventions.astra_vectors(THETA, width), atol=1e-12)
        assert error <= 0.003 * peak
    else:
        # Half a pixel apart on both axes: visibly off, as the documentation of astra_angles says.
        assert error > 0.02 * peak


@pytest.mark.parametrize("width, offset", [(96, 0.0), (97, 0.0), (96, 3.25), (97, -2.5)])
def test_to_tomopy_layout_units_and_centre(width, offset):
    # A narrow blob on the rotation axis, its sinograms shifted so that the axis lies at bin
    # W // 2 + offset: in TomoPy's terms every projection is centred on the column `center`.
    r, k = np.mgrid[0:width, 0:width]
    blob = np.exp(-((k - width // 2) ** 2 + (r - width // 2) ** 2) / (2 * 2.0 ** 2))
    sinogram = vantrics.project(blob, THETA).astype(np.float64)
    bins = np.arange(width)
    shifted = np.stack([np.interp(bins - offset, bins, row) for row in sinogram])
    stack = np.stack([shifted, 3 * shifted])
    tomo, theta_rad, center = conventions.to_tomopy(stack, THETA, offset)
    assert tomo.shape == (THETA.size, 2, width)
    for i in range(THETA.size):
        for s in range(2):
            assert np.array_equal(tomo[i, s], stack[s, i])
    np.testing.assert_allclose(theta_rad, THETA * np.pi / 180.0)
    centroids = (tomo[:, 0, :] * bins).sum(axis=1) / tomo[:, 0, :].sum(axis=1)
    np.testing.assert_allclose(centroids, center, atol=0.02)
    single, _, single_center = conventions.to_tomopy(shifted, THETA, offset)
    assert single.shape == (THETA.size, 1, width) and single_center == center
