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
