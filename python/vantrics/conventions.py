"""Conversions between vantrics' geometry and the conventions of scikit-image, ASTRA and TomoPy.

vantrics (see the package's documentation, Geometry): a sinogram is ``sinogram[i, b]``, row i at
``theta[i]`` degrees, bin b at the signed distance b - W // 2 from the rotation axis; pixel
``image[r, k]`` sits at x = k - W // 2 (right), y = r - W // 2 (down); the ray of bin b is
x cos(theta) + y sin(theta) = b - W // 2.

Each function returns new arrays (or views where noted) and computes nothing else; the tests in
python/tests/test_geometry.py check each against the other convention written out literally.
"""
from __future__ import annotations

from typing import Tuple

import numpy as _np
from numpy.typing import ArrayLike, NDArray

__all__ = ["astra_angles", "astra_vectors", "from_skimage", "to_skimage", "to_tomopy"]


def to_skimage(sinogram: ArrayLike, theta: ArrayLike) -> Tuple[NDArray, NDArray[_np.float64]]:
    """Our sinogram (A, W) or stack (S, A, W) and angles as scikit-image's ``radon`` gives them.

    scikit-image puts the bins down the rows of its sinogram (W, A) and turns the other way; both
    centre on pixel and bin W // 2. So its sinogram is ours with the last two axes swapped (a
    view), at the negated angles: ``radon(image, theta=t)`` matches
    ``to_skimage(vantrics.project(image, -t), -t)[0]``, and ``iradon(*to_skimage(s, theta))``
    reconstructs what ``vantrics.fbp(s, theta)`` does.
    """
    return _np.swapaxes(_np.asarray(sinogram), -1, -2), -_np.asarray(theta, dtype=_np.float64)


def from_skimage(sinogram: ArrayLike, theta: ArrayLike) -> Tuple[NDArray, NDArray[_np.float64]]:
    """scikit-image's sinogram (W, A) and angles as ours: the inverse of `to_skimage`."""
    return _np.swapaxes(_np.asarray(sinogram), -1, -2), -_np.asarray(theta, dtype=_np.float64)


def astra_angles(theta: ArrayLike) -> NDArray[_np.float64]:
    """Our angles (degrees) as the angles (radians) of ASTRA's ``'parallel'`` geometry.

    ASTRA's 2-D volume has x to the right and y up (row 0 at the top), and its ``'parallel'``
    geometry projects at angle a along the direction (sin a, -cos a) onto the detector direction
    (cos a, sin a); the sinogram is (A, W), as ours. With y flipped, our angle theta is ASTRA's
    -theta. ASTRA centres both the volume and the detector on their middles, which for an odd W
    are pixel and bin W // 2, as ours; for an even W they lie half a pixel before ours on both
    axes: use `astra_vectors` for an exact match at every W.
    """
    return -_np.deg2rad(_np.asarray(theta, dtype=_np.float64))


def astra_vectors(theta: ArrayLike, width: int) -> NDArray[_np.float64]:
    """The rows (ray_x, ray_y, d_x, d_y, u_x, u_y) of ASTRA's ``'parallel_vec'`` geometry that
    reproduce our projection of a W x W slice at `theta` (degrees) exactly, for any W.

    In ASTRA's ``'parallel_vec'`` geometry, row i gives the ray direction (ray), the centre of the
    detector (d) and the vector from one detector pixel to the next (u), in the volume's
    coordinates (x right, y up, origin at the volume's middle, unit pixels); pixel j of W lies at
    d + (j - W / 2 + 0.5) u. Our bin b is that pixel j = b; our rotation axis, pixel W // 2,
    lies at (delta, -delta) in those coordinates, delta = W // 2 + 0.5 - W / 2 (0 for an odd W).
    """
    angles = _np.deg2rad(_np.asarray(theta, dtype=_np.float64))
    delta = width // 2 + 0.5 - width / 2
    cos, sin = _np.cos(angles), _np.sin(angles)
    # Our detector direction (cos, sin) with y down is (cos, -sin) with y up; the rays run
    # across it, along (-sin, cos) with y down, (-sin, -cos) with y up.
    vectors = _np.empty((angles.size, 6))
    vectors[:, 0], vectors[:, 1] = -sin, -cos
    vectors[:, 4], vectors[:, 5] = cos, -sin
    # Bin b = pixel j: the axis (delta, -delta) + (b - W // 2) u = d + (b - W / 2 + 0.5) u.
    vectors[:, 2] = delta - delta * cos
    vectors[:, 3] = -delta + delta * sin
    return vectors


def to_tomopy(sinograms: ArrayLike, theta: ArrayLike,
              center: float = 0.0) -> Tuple[NDArray, NDArray[_np.float64], float]:
    """Our sinograms (A, W) or (S, A, W), angles and centre as TomoPy's ``recon`` takes them.

    TomoPy's projections are ``tomo[angle, detector row, column]``, its angles radians and its
    ``center`` the column of the rotation axis (its default, W / 2, is ours only for an even W).
    So the stack's first two axes swap (a view), the angles turn into radians, and our centre
    offset (the axis at bin W // 2 + center, as `vantrics.fbp` takes it) becomes the column
    W // 2 + center. TomoPy's documentation does not fix the sense in which its angles turn;
    check it on one's own data when the slice's orientation matters.
    """
    data = _np.asarray(sinograms)
    tomo = data[:, None, :] if data.ndim == 2 else _np.swapaxes(data, 0, 1)
    width = data.shape[-1]
    return tomo, _np.deg2rad(_np.asarray(theta, dtype=_np.float64)), width // 2 + float(center)
