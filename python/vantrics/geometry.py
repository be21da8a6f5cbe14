"""Scan geometries beyond the square slice: a volume and a detector of their own, parallel and
fan beams.

A `Geometry` is made once and handed to `vantrics.project`, `vantrics.backproject` and
`vantrics.Projector`; it holds the volume, the detector, the angles and the beam:

* The volume is ``shape = (rows, columns)`` pixels of side ``pixel_size`` (the length unit of
  the scan); pixel ``image[r, k]`` has its centre at
  x = (k - columns // 2) * pixel_size + offset[0], y = (r - rows // 2) * pixel_size + offset[1]
  from the rotation axis (y downwards in a picture).
* The detector has ``bins`` bins of width ``bin_width``; bin b's centre lies at
  u = (b - bins // 2 - axis_offset) * bin_width, axis_offset being where the rotation axis meets
  the detector, in bins from bin bins // 2. On an arc detector u is the arc length.
* At angle t the detector runs along e = (cos t, sin t) and the central ray along
  d = (-sin t, cos t). Parallel: the ray of u is the line u e + l d. Fan: the source sits at
  -source_to_axis * d; a flat detector is the line axis_to_detector * d + u e, an arc detector
  the circle about the source through it; a bin's ray runs from the source through its centre.
* Sinograms are ``(angles, bins)``, row i for ``theta[i]``.

``Geometry.square(W, theta)`` is the package's square case: W x W unit pixels, W unit bins,
the axis at bin W // 2, parallel rays.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Optional, Sequence, Tuple

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:
    from .cone import ConeGeometry

from . import _vantrics

__all__ = ["Geometry"]


def _shape(shape: Sequence[int]) -> Tuple[int, int]:
    from . import _index

    if isinstance(shape, (str, bytes)) or len(shape) != 2:
        raise ValueError(f"shape must be (rows, columns), not {shape!r}")
    rows, columns = (_index(value, "shape") for value in shape)
    if rows < 1 or columns < 1:
        raise ValueError(f"shape must be at least (1, 1), not {(rows, columns)}")
    return rows, columns


def _pair(offset: Sequence[float]) -> Tuple[float, float]:
    if isinstance(offset, (str, bytes)) or len(offset) != 2:
        raise ValueError(f"offset must be (x, y), not {offset!r}")
    return float(offset[0]), float(offset[1])


class Geometry:
    """A 2-D scan: volume, detector, angles and beam (see the module's documentation).

    Made by `Geometry.parallel`, `Geometry.fan` or `Geometry.square`; a value that never
    changes. Bad values raise ValueError with the reason.
    """

    __slots__ = ("_geometry",)

    def __init__(self, geometry: "_vantrics.Geometry") -> None:
        if not isinstance(geometry, _vantrics.Geometry):
            raise TypeError("make a Geometry with Geometry.parallel, Geometry.fan or Geometry.square")
        self._geometry = geometry

    @classmethod
    def parallel(cls, shape: Sequence[int], theta: npt.ArrayLike, bins: Optional[int] = None,
                 bin_width: float = 1.0, axis_offset: float = 0.0, pixel_size: float = 1.0,
                 offset: Sequence[float] = (0.0, 0.0), degrees: bool = True) -> "Geometry":
        """Parallel rays: a volume of `shape` (rows, columns) and `bins` bins (the columns by
        default); `theta` in degrees, or radians with ``degrees=False``."""
        from . import _angles, _index

        rows, columns = _shape(shape)
        bins = columns if bins is None else _index(bins, "bins")
        x, y = _pair(offset)
        return cls(_vantrics.Geometry.parallel(columns, rows, float(pixel_size), x, y, max(bins, 0),
                                               float(bin_width), float(axis_offset), _angles(theta, degrees)))

    @classmethod
    def fan(cls, shape: Sequence[int], theta: npt.ArrayLike, source_to_axis: float, axis_to_detector: float,
            bins: Optional[int] = None, bin_width: float = 1.0, axis_offset: float = 0.0, detector: str = "flat",
            pixel_size: float = 1.0, offset: Sequence[float] = (0.0, 0.0), degrees: bool = True) -> "Geometry":
        """A fan beam from a source `source_to_axis` from the axis onto a ``"flat"`` or ``"arc"``
        detector `axis_to_detector` beyond it; the other arguments as for `parallel`."""
        from . import _angles, _index

        if detector not in ("flat", "arc"):
            raise ValueError(f'detector must be "flat" or "arc", not {detector!r}')
        rows, columns = _shape(shape)
        bins = columns if bins is None else _index(bins, "bins")
        x, y = _pair(offset)
        return cls(_vantrics.Geometry.fan(columns, rows, float(pixel_size), x, y, max(bins, 0), float(bin_width),
                                          float(axis_offset), _angles(theta, degrees), float(source_to_axis),
                                          float(axis_to_detector), detector == "arc"))

    @staticmethod
    def cone(*args: Any, **kwargs: Any) -> "ConeGeometry":
        """A circular cone-beam scan: `vantrics.ConeGeometry.cone`, which takes the same arguments."""
        from .cone import ConeGeometry

        return ConeGeometry.cone(*args, **kwargs)

    @classmethod
    def square(cls, width: int, theta: npt.ArrayLike, degrees: bool = True) -> "Geometry":
        """The package's square case: W x W unit pixels, W unit bins, the axis at bin W // 2."""
        from . import _index

        width = _index(width, "width")
        return cls.parallel((width, width), theta, degrees=degrees)

    @property
    def shape(self) -> Tuple[int, int]:
        """(rows, columns): the shape of a slice."""
        return (self._geometry.rows, self._geometry.columns)

    @property
    def sinogram_shape(self) -> Tuple[int, int]:
        """(angles, bins): the shape of a sinogram."""
        return (self._geometry.theta.size, self._geometry.bins)

    @property
    def theta(self) -> np.ndarray:
        """The angles in degrees, float32 (a copy)."""
        return self._geometry.theta

    @property
    def beam(self) -> str:
        """"parallel" or "fan"."""
        return "fan" if self._geometry.is_fan else "parallel"

    @property
    def detector(self) -> str:
        """"flat" or "arc" (always "flat" for parallel rays)."""
        return "arc" if self._geometry.is_arc else "flat"

    @property
    def bins(self) -> int:
        return self._geometry.bins

    @property
    def bin_width(self) -> float:
        return self._geometry.bin_width

    @property
    def axis_offset(self) -> float:
        return self._geometry.axis_offset

    @property
    def pixel_size(self) -> float:
        return self._geometry.pixel_size

    @property
    def offset(self) -> Tuple[float, float]:
        """The volume's centre offset (x, y)."""
        return (self._geometry.offset_x, self._geometry.offset_y)

    @property
    def source_to_axis(self) -> float:
        """0 for parallel rays."""
        return self._geometry.source_to_axis

    @property
    def axis_to_detector(self) -> float:
        """0 for parallel rays."""
        return self._geometry.axis_to_detector

    @property
    def fan_half_angle(self) -> float:
        """The fan's half opening that covers the detector, in radians (0 for parallel rays)."""
        return self._geometry.fan_half_angle

    def __repr__(self) -> str:
        rows, columns = self.shape
        text = (f"Geometry.{self.beam}(shape=({rows}, {columns}), <{self.sinogram_shape[0]} angles>, "
                f"bins={self.bins}, bin_width={self.bin_width}, axis_offset={self.axis_offset}, "
                f"pixel_size={self.pixel_size}, offset={self.offset}")
        if self.beam == "fan":
            text += (f", source_to_axis={self.source_to_axis}, axis_to_detector={self.axis_to_detector}, "
                     f"detector={self.detector!r}")
        return text + ")"

    def _project(self, image: np.ndarray, method: str, threads: int) -> np.ndarray:
        return _vantrics.geometry_project(image, self._geometry, method, threads)

    def _backproject(self, sinogram: np.ndarray, method: str, threads: int) -> np.ndarray:
        return _vantrics.geometry_backproject(sinogram, self._geometry, method, threads)


def _into(result: np.ndarray, out: Optional[np.ndarray]) -> np.ndarray:
    if out is None:
        return result
    if not isinstance(out, np.ndarray) or out.dtype != np.float32:
        raise TypeError("out must be a float32 ndarray")
    if out.shape != result.shape:
        raise ValueError(f"out has shape {out.shape}, the result has shape {result.shape}")
    out[...] = result
    return out


def project_with(geometry: Geometry, image: npt.ArrayLike, theta: object, method: str, threads: int,
                 out: Optional[np.ndarray], axes: str) -> np.ndarray:
    """`vantrics.project` on a geometry: the slices (rows, columns) or a stack of them."""
    from . import _as_float32, _layout

    if not isinstance(geometry, Geometry):
        raise TypeError(f"geometry must be a vantrics.Geometry, not {type(geometry).__name__}")
    if theta is not None:
        raise ValueError("give the angles either as theta or in the geometry, not both")
    projections = _layout(axes)
    image = _as_float32(image, "image")
    if image.ndim not in (2, 3):
        raise ValueError(f"image must be 2-D or 3-D, not {image.ndim}-D")
    result = geometry._project(image, method, threads)
    if projections and result.ndim == 3:
        result = np.ascontiguousarray(result.swapaxes(0, 1))
    return _into(result, out)


def backproject_with(geometry: Geometry, sinogram: npt.ArrayLike, theta: object, method: str, scale: float,
                     threads: int, out: Optional[np.ndarray], axes: str) -> np.ndarray:
    """`vantrics.backproject` on a geometry: the sinograms (angles, bins) or a stack of them."""
    from . import _as_float32, _layout

    if not isinstance(geometry, Geometry):
        raise TypeError(f"geometry must be a vantrics.Geometry, not {type(geometry).__name__}")
    if theta is not None:
        raise ValueError("give the angles either as theta or in the geometry, not both")
    projections = _layout(axes)
    sinogram = _as_float32(sinogram, "sinogram")
    if sinogram.ndim not in (2, 3):
        raise ValueError(f"sinogram must be 2-D or 3-D, not {sinogram.ndim}-D")
    if projections and sinogram.ndim == 3:
        sinogram = np.ascontiguousarray(sinogram.swapaxes(0, 1))
    result = geometry._backproject(sinogram, method, threads)
    if float(scale) != 1.0:
        result *= np.float32(scale)
    return _into(result, out)
