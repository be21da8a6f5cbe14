"""Reconstruction on a `vantrics.Geometry`: what `vantrics.fbp`, `vantrics.sirt` and
`vantrics.cgls` run when they are given a geometry (docs/fanbeam.rst).

Sinograms are ``(angles, bins)`` (a stack: ``(S, angles, bins)``, or ``(angles, S, bins)`` with
``axes="projections"``), slices ``(rows, columns)``, as the geometry says.
"""

from __future__ import annotations

from typing import Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _vantrics
from .geometry import Geometry

__all__: list = []


def _check(geometry: object, theta: object) -> Geometry:
    if not isinstance(geometry, Geometry):
        raise TypeError(f"geometry must be a vantrics.Geometry, not {type(geometry).__name__}")
    if theta is not None:
        raise ValueError("give the angles either as theta or in the geometry, not both")
    return geometry


def _stack(sinogram: npt.ArrayLike, axes: str) -> np.ndarray:
    from . import _as_float32, _layout

    projections = _layout(axes)
    sinogram = _as_float32(sinogram, "sinogram")
    if sinogram.ndim not in (2, 3):
        raise ValueError(f"sinogram must be 2-D or 3-D, not {sinogram.ndim}-D")
    if projections and sinogram.ndim == 3:
        sinogram = sinogram.swapaxes(0, 1)
    return np.ascontiguousarray(sinogram)


def _into(result: np.ndarray, out: Optional[np.ndarray]) -> np.ndarray:
    if out is None:
        return result
    if not isinstance(out, np.ndarray) or out.dtype != np.float32:
        raise TypeError("out must be a float32 ndarray")
    if out.shape != result.shape:
        raise ValueError(f"out has shape {out.shape}, the result has shape {result.shape}")
    out[...] = result
    return out


def fbp_with(geometry: object, sinogram: npt.ArrayLike, theta: object, filter: str, cutoff: float,
             interpolation: str, scan: str, threads: int, out: Optional[np.ndarray], axes: str) -> np.ndarray:
    """`vantrics.fbp` on a geometry (GeometryFbp)."""
    geometry = _check(geometry, theta)
    result = _vantrics.geometry_fbp(_stack(sinogram, axes), geometry._geometry, str(filter), float(cutoff),
                                    str(interpolation), str(scan), int(threads))
    return _into(result, out)


def _finish(result: Tuple[np.ndarray, np.ndarray], out: Optional[np.ndarray],
            return_residuals: bool) -> Union[np.ndarray, Tuple[np.ndarray, np.ndarray]]:
    slices, residuals = result
    slices = _into(slices, out)
    return (slices, residuals) if return_residuals else slices


def sirt_with(geometry: object, sinogram: npt.ArrayLike, theta: object, iterations: int, method: str,
              nonnegative: bool, bounds: Optional[Tuple[float, float]], relaxation: float, threads: int,
              out: Optional[np.ndarray], return_residuals: bool,
              axes: str) -> Union[np.ndarray, Tuple[np.ndarray, np.ndarray]]:
    """`vantrics.sirt` on a geometry (GeometrySirt)."""
    geometry = _check(geometry, theta)
    lower, upper = (-np.inf, np.inf) if bounds is None else bounds
    result = _vantrics.geometry_sirt(_stack(sinogram, axes), geometry._geometry, int(iterations), str(method),
                                     float(relaxation), bool(nonnegative), float(lower), float(upper), int(threads))
    return _finish(result, out, return_residuals)


def cgls_with(geometry: object, sinogram: npt.ArrayLike, theta: object, iterations: int, method: str, threads: int,
              out: Optional[np.ndarray], return_residuals: bool,
              axes: str) -> Union[np.ndarray, Tuple[np.ndarray, np.ndarray]]:
    """`vantrics.cgls` on a geometry (GeometryCgls)."""
    geometry = _check(geometry, theta)
    result = _vantrics.geometry_cgls(_stack(sinogram, axes), geometry._geometry, int(iterations), str(method),
                                     int(threads))
    return _finish(result, out, return_residuals)
