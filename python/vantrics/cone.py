"""Cone beam: the scan geometry and the matched Joseph pair with SIRT and CGLS in 3-D.

A volume is an array ``volume[z, y, x]`` (z the rotation axis), projections are
``projections[i, row, column]``, one detector image per view. Voxel (z, y, x) has its centre at
((x - X // 2) s + ox, (y - Y // 2) s + oy, (z - Z // 2) s + oz) for voxels of side s; detector
pixel (row v, column u) lies at ((u - columns // 2 - offset_u) pixel width, (v - rows // 2 -
offset_v) pixel height) on the detector. Vectors (sources, detector centres and steps of
`ConeGeometry.from_views`) are (x, y, z). See docs/conebeam.rst.
"""

from __future__ import annotations

from typing import Optional, Sequence, Tuple, Union

import numpy as _np
from numpy.typing import ArrayLike, NDArray

from . import _vantrics

__all__ = ["ConeGeometry"]


def _pair(value: Union[float, Sequence[float]], name: str) -> Tuple[float, float]:
    values = _np.broadcast_to(_np.asarray(value, dtype=_np.float64), (2,))
    if values.shape != (2,):
        raise ValueError(f"{name} must be one number or two")
    return float(values[0]), float(values[1])


def _triple(value: Sequence[float], name: str) -> Tuple[float, float, float]:
    values = _np.asarray(value, dtype=_np.float64)
    if values.shape != (3,):
        raise ValueError(f"{name} must hold three numbers, (z, y, x)")
    return float(values[0]), float(values[1]), float(values[2])


def _sizes(shape: Sequence[int], count: int, name: str) -> Tuple[int, ...]:
    if len(shape) != count:
        raise ValueError(f"{name} must hold {count} sizes, not {len(shape)}")
    return tuple(int(s) for s in shape)


class ConeGeometry:
    """A 3-D scan: the volume, a flat detector and one view per projection.

    Make one with `cone` (a circular cone-beam scan about z), `parallel` (its parallel limit)
    or `from_views` (any trajectory: helical, misaligned). The library validates it when it is
    made and raises ValueError with its message.
    """

    def __init__(self, description: tuple) -> None:
        self._description = description
        self._views: NDArray[_np.float64] = _vantrics.cone_views(description)

    @staticmethod
    def _common(volume_shape: Sequence[int], detector_shape: Sequence[int], voxel_size: float,
                volume_offset: Sequence[float], pixel_size: Union[float, Sequence[float]],
                detector_offset: Union[float, Sequence[float]]) -> Tuple[tuple, tuple]:
        z, y, x = _sizes(volume_shape, 3, "volume_shape")
        rows, columns = _sizes(detector_shape, 2, "detector_shape")
        oz, oy, ox = _triple(volume_offset, "volume_offset")
        height, width = _pair(pixel_size, "pixel_size")
        offset_v, offset_u = _pair(detector_offset, "detector_offset")
        return ((x, y, z, float(voxel_size), ox, oy, oz), (columns, rows, width, height, offset_u, offset_v))

    @classmethod
    def cone(cls, volume_shape: Sequence[int], detector_shape: Sequence[int], theta: ArrayLike,
             source_to_axis: float, axis_to_detector: float, voxel_size: float = 1.0,
             pixel_size: Union[float, Sequence[float]] = 1.0, volume_offset: Sequence[float] = (0.0, 0.0, 0.0),
             detector_offset: Union[float, Sequence[float]] = 0.0, degrees: bool = True) -> "ConeGeometry":
        """A circular cone-beam scan about z.

        At angle t (c = cos t, s = sin t) with d = (-s, c, 0), the source sits at
        -source_to_axis d and the detector centre at axis_to_detector d; its columns step by the
        pixel width along (c, s, 0) and its rows by the pixel height along +z.

        volume_shape : (Z, Y, X); detector_shape : (rows, columns); theta : the angles, in
        degrees (radians with degrees=False), any order; pixel_size : (height, width) or one
        number; volume_offset : (oz, oy, ox); detector_offset : (offset_v, offset_u) in pixels,
        where the central ray meets the detector from pixel (rows // 2, columns // 2).
        """
        volume, detector = cls._common(volume_shape, detector_shape, voxel_size, volume_offset, pixel_size,
                                       detector_offset)
        angles = _np.asarray(theta, dtype=_np.float64).reshape(-1)
        if not degrees:
            angles = _np.degrees(angles)
        return cls(("cone", volume, detector, [float(a) for a in angles.astype(_np.float32)],
                    float(source_to_axis), float(axis_to_detector), None))

    @classmethod
    def parallel(cls, volume_shape: Sequence[int], detector_shape: Sequence[int], theta: ArrayLike,
                 voxel_size: float = 1.0, pixel_size: Union[float, Sequence[float]] = 1.0,
                 volume_offset: Sequence[float] = (0.0, 0.0, 0.0),
                 detector_offset: Union[float, Sequence[float]] = 0.0, degrees: bool = True) -> "ConeGeometry":
        """The parallel limit of `cone`: at angle t the rays run along d = (-s, c, 0)."""
        volume, detector = cls._common(volume_shape, detector_shape, voxel_size, volume_offset, pixel_size,
                                       detector_offset)
        angles = _np.asarray(theta, dtype=_np.float64).reshape(-1)
        if not degrees:
            angles = _np.degrees(angles)
        return cls(("parallel", volume, detector, [float(a) for a in angles.astype(_np.float32)], 0.0, 0.0, None))

    @classmethod
    def from_views(cls, volume_shape: Sequence[int], detector_shape: Sequence[int], views: ArrayLike,
                   beam: str = "cone", voxel_size: float = 1.0, volume_offset: Sequence[float] = (0.0, 0.0, 0.0),
                   detector_offset: Union[float, Sequence[float]] = 0.0) -> "ConeGeometry":
        """One view per projection: views[i] = (source, detector centre, u, v), each (x, y, z).

        u and v are the steps from one detector column to the next and one row to the next
        (they carry the pixel sizes). For beam="parallel" the source is the rays' direction.
        """
        if beam not in ("cone", "parallel"):
            raise ValueError(f"beam must be 'cone' or 'parallel', not {beam!r}")
        volume, detector = cls._common(volume_shape, detector_shape, voxel_size, volume_offset, 1.0,
                                       detector_offset)
        array = _np.ascontiguousarray(views, dtype=_np.float64)
        return cls(("views-" + beam, volume, detector, [], 0.0, 0.0, array))

    @property
    def volume_shape(self) -> Tuple[int, int, int]:
        """(Z, Y, X)."""
        x, y, z = self._description[1][:3]
        return (z, y, x)

    @property
    def projection_shape(self) -> Tuple[int, int, int]:
        """(projections, rows, columns)."""
        columns, rows = self._description[2][:2]
        return (len(self._views), rows, columns)

    @property
    def views(self) -> NDArray[_np.float64]:
        """(n, 4, 3): each view's source (or ray direction), detector centre, u and v, (x, y, z)."""
        return self._views.copy()

    @property
    def beam(self) -> str:
        """"cone" or "parallel"."""
        return "parallel" if self._description[0] in ("parallel", "views-parallel") else "cone"

    def __repr__(self) -> str:
        return (f"ConeGeometry({self.beam}, volume {self.volume_shape}, "
                f"projections {self.projection_shape})")


def _volume(array: ArrayLike, name: str) -> NDArray[_np.float32]:
    out = _np.ascontiguousarray(array, dtype=_np.float32)
    if out.ndim != 3:
        raise ValueError(f"{name} must be 3-D, not {out.ndim}-D")
    return out


def project(volume: ArrayLike, geometry: ConeGeometry, threads: int) -> NDArray[_np.float32]:
    return _vantrics.cone_project(_volume(volume, "volume"), geometry._description, threads)


def backproject(projections: ArrayLike, geometry: ConeGeometry, threads: int) -> NDArray[_np.float32]:
    return _vantrics.cone_backproject(_volume(projections, "projections"), geometry._description, threads)


def sirt(projections: ArrayLike, geometry: ConeGeometry, iterations: int, relaxation: float, nonnegative: bool,
         bounds: Optional[Tuple[float, float]], threads: int,
         return_residuals: bool) -> Union[NDArray[_np.float32], Tuple[NDArray[_np.float32], NDArray[_np.float64]]]:
    lower, upper = (-_np.inf, _np.inf) if bounds is None else bounds
    volume, residuals = _vantrics.cone_sirt(_volume(projections, "projections"), geometry._description, int(iterations),
                                            float(relaxation), bool(nonnegative), float(lower), float(upper),
                                            threads)
    return (volume, residuals) if return_residuals else volume


def cgls(projections: ArrayLike, geometry: ConeGeometry, iterations: int, threads: int,
         return_residuals: bool) -> Union[NDArray[_np.float32], Tuple[NDArray[_np.float32], NDArray[_np.float64]]]:
    volume, residuals = _vantrics.cone_cgls(_volume(projections, "projections"), geometry._description, int(iterations),
                                            threads)
    return (volume, residuals) if return_residuals else volume
