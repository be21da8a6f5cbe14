"""Cone beam: the filtered back projection of a circular scan (Feldkamp, Davis and Kress).

Projections are ``projections[i, row, column]``, the volume ``volume[z, y, x]``, as in
vantrics.cone. See docs/conebeam.rst.
"""

from __future__ import annotations

from typing import Optional, SupportsIndex

import numpy as _np
from numpy.typing import ArrayLike, NDArray

from . import _vantrics
from .cone import ConeGeometry

__all__ = ["fdk"]


def fdk(projections: ArrayLike, geometry: ConeGeometry, filter: str = "ram-lak", cutoff: float = 1.0,
        scan: str = "auto", threads: Optional[SupportsIndex] = None) -> NDArray[_np.float32]:
    """The volume [z, y, x] of a circular cone-beam scan (ConeGeometry.cone) from its
    projections [i, row, column] (line integrals).

    Each projection is weighted by the cosine of its rays, filtered row by row with the ramp of
    vantrics.fbp (filter: "ram-lak", "shepp-logan", "cosine", "hamming", "hann"; cutoff: a
    fraction of the Nyquist frequency in (0, 1]), and back-projected voxel by voxel with the
    distance weight. scan: "full" (every ray twice: each projection weighs half its share of
    the turn), "short" (Parker's weights; the angles must go one way and cover 180 degrees
    plus the fan angle) or "auto" (full where no gap between angles exceeds twice the mean
    step). threads: None for every processor the process may use. The same bits at any
    thread count. Raises ValueError for a geometry that is not circular, projections of
    another shape, a value that is not finite, or a short scan that covers too little.
    """
    from . import _threads
    array = _np.ascontiguousarray(projections, dtype=_np.float32)
    if array.ndim != 3:
        raise ValueError(f"projections must be 3-D, not {array.ndim}-D")
    if not isinstance(geometry, ConeGeometry):
        raise TypeError("geometry must be a vantrics.ConeGeometry")
    return _vantrics.cone_fdk(array, geometry._description, str(filter), float(cutoff), str(scan), _threads(threads))
