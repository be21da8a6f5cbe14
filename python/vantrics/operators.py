"""Projectors as matrices: ``A @ x``, ``A.T @ y`` and a SciPy ``LinearOperator``.

A `Projector` is the matrix of the parallel-beam projection of a square W x W slice at a
list of angles: m = A * W rows (one per sinogram element, row-major: angle i, bin b is row
i * W + b) and n = W * W columns (pixel (r, k) is column r * W + k). ``A @ x`` is
`vantrics.project`, ``A.T @ y`` is `vantrics.backproject`, the exact transpose: every bin's
value goes back, with the forward walk's weights, to the pixels the walk reads for it.

SciPy is imported only by `Projector.linear_operator`: the rest works without it.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Callable, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _vantrics
from .geometry import Geometry

if TYPE_CHECKING:  # pragma: no cover
    from scipy.sparse.linalg import LinearOperator

__all__ = ["Projector"]

METHODS = ("linear", "nearest", "nn")


def _real_array(value: npt.ArrayLike, name: str) -> np.ndarray:
    """`value` as an ndarray of real numbers, not yet converted (shapes are checked first)."""
    array = np.asarray(value)
    if array.dtype.kind not in "biuf":
        raise TypeError(f"{name} must hold real numbers, not {array.dtype}")
    return array


def _float32(array: np.ndarray) -> np.ndarray:
    """`array` as an aligned float32 C-ordered ndarray: itself if it is one already."""
    return np.require(array, dtype=np.float32, requirements=["C", "A"])


class Projector:
    """The projection of W x W slices at the angles `theta`, as a matrix; or, as
    ``Projector(geometry, method)``, the projection on any `vantrics.Geometry`.

    Parameters
    ----------
    width : int
        W: the slices are W x W, the sinograms have W bins.
    theta : array_like, shape (A,)
        The angles in degrees, in the order of the sinogram rows; kept as float32.
    method : {"linear", "nearest"}
        The projector, as for `vantrics.project`.
    threads : int, optional
        As for `vantrics.project`; None (the default) uses every processor the process may use. The
        results are the same, bit for bit, for every count.
    degrees : bool
        True (the default): theta is in degrees; False: in radians, turned into degrees
        (`theta` then gives them in degrees).

    ``A @ x`` takes a slice (W, W), a flattened slice (W * W,) or a stack (S, W, W) and
    gives the sinogram (A, W), the flattened sinogram (A * W,) or the stack (S, A, W).
    ``A.T @ y`` takes a sinogram (A, W), a flattened one (A * W,) or a stack (S, A, W) and
    gives the slices in the same forms. Inputs follow the package's rule (float32 C-ordered
    arrays are read in place, other real arrays are converted, float64 rounded to float32);
    results are float32, the operator's `dtype`. A shape that fits neither form raises
    ValueError, a complex or non-numeric array TypeError, both before anything is computed.
    """

    __slots__ = ("_width", "_theta", "_method", "_threads", "_transpose", "_geometry")
    # NumPy then hands ``array @ A`` back to Python (a TypeError) instead of making A an array.
    __array_ufunc__ = None

    def __init__(self, width: Union[int, Geometry], theta: Optional[npt.ArrayLike] = None,
                 method: str = "linear", threads: Optional[int] = None, degrees: bool = True) -> None:
        # The package's own rules for these, as every function applies them; imported here
        # because the package imports this module before it defines them.
        from . import _angles, _index, _threads

        geometry: Optional[Geometry] = None
        if isinstance(width, Geometry):
            # Projector(geometry, method): the geometry holds the angles.
            if isinstance(theta, str):
                if method != "linear":
                    raise TypeError("Projector(geometry, method) takes the method once")
                method = theta
            elif theta is not None:
                raise ValueError("a Projector of a geometry takes its angles from the geometry")
            geometry = width
            side = geometry.shape[1]
            angles = geometry.theta
        else:
            if theta is None:
                raise TypeError("Projector(width, theta) needs theta, or Projector(geometry, method)")
            side = _index(width, "width")
            if side < 0:
                raise ValueError(f"width must not be negative, not {side}")
            angles = _angles(theta, degrees)
        if method not in METHODS:
            raise ValueError(f'method must be "linear" or "nearest", not "{method}"')
        thread_count = _threads(threads)
        self._geometry: Optional[Geometry] = geometry
        self._width: int = side
        self._theta: np.ndarray = angles.copy()
        self._method: str = method
        self._threads: int = thread_count
        self._transpose = _Transpose(self)

    @property
    def width(self) -> int:
        """W: the slices are W x W, the sinograms have W bins (a geometry's: its columns)."""
        return self._width

    @property
    def geometry(self) -> Optional[Geometry]:
        """The geometry given to the constructor; None for Projector(width, theta)."""
        return self._geometry

    @property
    def theta(self) -> np.ndarray:
        """The angles in degrees, float32, read-only."""
        view = self._theta.view()
        view.flags.writeable = False
        return view

    @property
    def method(self) -> str:
        """"linear" or "nearest": the projector and its transpose."""
        return self._method

    @property
    def threads(self) -> Optional[int]:
        """The threads a call may use; None: one per usable processor."""
        return self._threads or None

    @property
    def shape(self) -> Tuple[int, int]:
        """(A * W, W * W): sinogram elements by pixels (a geometry's: angles * bins by
        rows * columns)."""
        sinogram, slice_ = self._sinogram_shape(), self._slice_shape()
        return (sinogram[0] * sinogram[1], slice_[0] * slice_[1])

    @property
    def dtype(self) -> np.dtype:
        """float32: the type of every result (the library computes in single precision)."""
        return np.dtype(np.float32)

    @property
    def T(self) -> "_Transpose":
        """The transpose: ``A.T @ y`` back-projects."""
        return self._transpose

    def __repr__(self) -> str:
        threads = "" if not self._threads else f", threads={self._threads}"
        if self._geometry is not None:
            return f"Projector({self._geometry!r}, method={self._method!r}{threads})"
        return f"Projector({self._width}, <{self._theta.size} angles>, method={self._method!r}{threads})"

    def __matmul__(self, x: npt.ArrayLike) -> np.ndarray:
        if isinstance(x, (Projector, _Transpose)):
            return NotImplemented
        return self._apply(x, self._slice_shape(), self._sinogram_shape(), "A @ x", self._project)

    def _slice_shape(self) -> Tuple[int, int]:
        if self._geometry is not None:
            return self._geometry.shape
        return (self._width, self._width)

    def _sinogram_shape(self) -> Tuple[int, int]:
        if self._geometry is not None:
            return self._geometry.sinogram_shape
        return (self._theta.size, self._width)

    def _apply(self, value: npt.ArrayLike, given: Tuple[int, int], gives: Tuple[int, int], what: str,
               operation: Callable[..., np.ndarray]) -> np.ndarray:
        """`operation` on a plane of shape `given`, a flattened one or a stack of them."""
        array = _real_array(value, what.split()[-1])
        flat = given[0] * given[1]
        if array.shape == given or (array.ndim == 3 and array.shape[1:] == given):
            return operation(_float32(array))
        if array.shape == (flat,):
            return operation(_float32(array).reshape(given)).reshape(gives[0] * gives[1])
        raise ValueError(f"{what} takes an array of shape {given}, ({flat},) or (S, {given[0]}, {given[1]}) "
                         f"for {self!r}, not {array.shape}")

    def _project(self, slices: np.ndarray) -> np.ndarray:
        if self._geometry is not None:
            return self._geometry._project(slices, self._method, self._threads)
        return _vantrics.project(slices, self._theta, self._method, self._threads, None)

    def _backproject(self, sinograms: np.ndarray) -> np.ndarray:
        if self._geometry is not None:
            return self._geometry._backproject(sinograms, self._method, self._threads)
        return _vantrics.backproject(sinograms, self._theta, self._method, 1.0, self._threads, None)

    def linear_operator(self) -> "LinearOperator":
        """This matrix as a ``scipy.sparse.linalg.LinearOperator`` (float32), for lsqr, cg, ...

        Its matvec takes (W * W,) or (W * W, 1) vectors, its rmatvec (A * W,) ones; matmat
        and rmatmat project or back-project the k columns as one stack of k slices. Raises
        ImportError when SciPy is not installed (Debian: python3-scipy).
        """
        return _linear_operator(self)


class _Transpose:
    """The transpose of a `Projector`: ``A.T @ y`` back-projects, ``A.T.T`` is A."""

    __slots__ = ("_projector",)
    __array_ufunc__ = None

    def __init__(self, projector: Projector) -> None:
        self._projector = projector

    @property
    def shape(self) -> Tuple[int, int]:
        rows, columns = self._projector.shape
        return (columns, rows)

    @property
    def dtype(self) -> np.dtype:
        return self._projector.dtype

    @property
    def T(self) -> Projector:
        return self._projector

    def __repr__(self) -> str:
        return f"{self._projector!r}.T"

    def __matmul__(self, y: npt.ArrayLike) -> np.ndarray:
        if isinstance(y, (Projector, _Transpose)):
            return NotImplemented
        projector = self._projector
        return projector._apply(y, projector._sinogram_shape(), projector._slice_shape(), "A.T @ y",
                                projector._backproject)

    def linear_operator(self) -> "LinearOperator":
        """The transpose as a SciPy LinearOperator; see `Projector.linear_operator`."""
        return _linear_operator(self._projector).T


def _linear_operator(projector: Projector) -> "LinearOperator":
    try:
        from scipy.sparse.linalg import LinearOperator
    except ImportError as error:
        raise ImportError("Projector.linear_operator() needs SciPy (Debian: python3-scipy); "
                          "A @ x and A.T @ y work without it") from error
    rows, columns = projector._slice_shape()
    angles, bins = projector._sinogram_shape()

    def matvec(x: np.ndarray) -> np.ndarray:
        return projector @ np.ravel(x)

    def rmatvec(y: np.ndarray) -> np.ndarray:
        return projector.T @ np.ravel(y)

    def matmat(x: np.ndarray) -> np.ndarray:
        # k columns = a stack of k slices: one call shares them out over the threads.
        x = np.asarray(x)
        stack = x.T.reshape(x.shape[1], rows, columns)
        return (projector @ stack).reshape(x.shape[1], angles * bins).T

    def rmatmat(y: np.ndarray) -> np.ndarray:
        y = np.asarray(y)
        stack = y.T.reshape(y.shape[1], angles, bins)
        return (projector.T @ stack).reshape(y.shape[1], rows * columns).T

    operator: Any = LinearOperator(projector.shape, matvec=matvec, rmatvec=rmatvec, matmat=matmat,
                                   rmatmat=rmatmat, dtype=projector.dtype)
    return operator
