"""Vantrics: parallel-beam tomographic projection operators on NumPy arrays.

Geometry (the same as the C++ library's; see docs/python.rst):

* A slice is a square W x W array ``image[r, k]``: row r, column k, row 0 at the top of a
  picture. The centre of rotation is pixel ``(W // 2, W // 2)``; pixel (r, k) sits at
  x = k - W // 2 (to the right), y = r - W // 2 (downwards).
* A stack of slices is a 3-D array ``stack[s, r, k]``, slices along the first axis.
* A sinogram is ``sinogram[i, b]``: row i for the i-th angle of ``theta``, column b for
  detector bin b at the signed distance b - W // 2 from the centre; W bins. A stack of
  sinograms is ``sinograms[s, i, b]``.
* The ray of bin b at angle theta (degrees) is the line x cos(theta) + y sin(theta) = b - W // 2.
  At theta = 0 bin b sums column b; at theta = 90 it sums row b. As theta grows the
  detector normal (cos theta, sin theta) turns from +x towards +y, clockwise on the picture.
* Values are line integrals in units of pixels.

Inputs: float32 arrays in C order are read where they lie, with no conversion. Any other real
dtype (integers, booleans, float16, float64) or memory order is first converted by NumPy to a
float32 C-ordered copy, float64 values rounded to float32, as the library computes in single
precision. Complex, object and other non-numeric arrays raise TypeError. ``theta`` is
converted to float32 too. The library then reads (and, with ``out=`` or a new result, writes)
the arrays' own memory; see docs/python.rst for the one case that copies a result.

Errors: bad arguments raise ValueError or TypeError before anything is computed and before
``out`` is written; failures inside the library raise ``vantrics.Error`` (a RuntimeError).
Every operation releases the GIL while it computes, so Python threads run in parallel.

Names and defaults are the command-line tools' too: ``"nearest"`` may also be spelt ``"nn"``,
and the ramp filter ``"ramp"`` or ``"ram-lak"``; the projector is ``"linear"``, the filter the
ramp and FBP's back projection ``"pixel"`` unless told otherwise; ``center`` is the offset of
the rotation axis from bin W // 2, as the tools' ``--center``.
"""

from __future__ import annotations

import operator as _operator
from typing import Callable, Literal, Optional, SupportsIndex, Tuple, Union

import numpy as _np
from numpy.typing import ArrayLike, NDArray

from . import _vantrics
from ._vantrics import Error
from . import geometry as _geometry
from .geometry import Geometry
from . import geometryreconstruction as _geometry_reconstruction
from .operators import Projector
from .cone import ConeGeometry
from . import cone as _cone
from .fdk import fdk

__version__ = _vantrics.__version__

__all__ = ["ConeGeometry", "Error", "Geometry", "Projector", "backproject", "cgls", "fbp", "fdk", "find_center", "project", "shepp_logan",
           "sirt", "support_mask", "__version__", "sart", "os_sart", "mlem", "os_em", "fista_tv", "pdhg_tv"]

_REAL_KINDS = "biuf"

#: ``callback(iteration, residual)`` of `sirt` and `cgls`: returning False stops the iterations.
IterationCallback = Callable[[int, float], Optional[bool]]


def _as_float32(array: ArrayLike, name: str) -> NDArray[_np.float32]:
    """`array` as an aligned float32 C-ordered ndarray: itself if it is one already."""
    array = _np.asarray(array)
    if array.dtype.kind not in _REAL_KINDS:
        raise TypeError(f"{name} must hold real numbers, not {array.dtype}")
    return _np.require(array, dtype=_np.float32, requirements=["C", "A"])


#: How a 3-D stack of sinograms lies (``axes=``): "sinograms", (S, A, W), slice first, or
#: "projections", (A, S, W), angle first, as a scan records its projections (the Data
#: Exchange order of ``/exchange/data``: angle, detector row, detector column).
Axes = Literal["sinograms", "projections"]


def _angles(theta: ArrayLike, degrees: bool = True) -> NDArray[_np.float32]:
    """The angles in degrees, float32: `theta` itself, or radians turned into degrees in
    float64 and then rounded."""
    if not degrees:
        theta = _np.asarray(theta)
        if theta.dtype.kind not in _REAL_KINDS:
            raise TypeError(f"theta must hold real numbers, not {theta.dtype}")
        theta = _np.rad2deg(theta.astype(_np.float64))
    theta = _as_float32(theta, "theta")
    if theta.ndim != 1:
        raise ValueError(f"theta must be a 1-D array of angles in {'degrees' if degrees else 'radians'}, "
                         f"not {theta.ndim}-D (shape {theta.shape})")
    return theta


def _layout(axes: str) -> bool:
    """True for the projections layout."""
    if axes not in ("sinograms", "projections"):
        raise ValueError(f'axes must be "sinograms" or "projections", not {axes!r}')
    return axes == "projections"


# As the tools bound --threads. Counts above the processors the process may use run no more
# threads than those.
_MAX_THREADS = 1024


def _threads(threads: Optional[SupportsIndex]) -> int:
    if threads is None:
        return 0
    threads = _index(threads, "threads")
    if threads < 1:
        raise ValueError(f"threads must be at least 1 (or None for every hardware thread), not {threads}")
    if threads > _MAX_THREADS:
        raise ValueError(f"threads must be at most {_MAX_THREADS}, not {threads}")
    return threads


def _sinogram(sinogram: ArrayLike, axes: str = "sinograms") -> NDArray[_np.float32]:
    """The sinograms, (S, A, W) or one (A, W): a stack of projections (A, S, W) as a view with
    its first two axes swapped, which the library reads row by row, copying nothing."""
    projections = _layout(axes)
    sinogram = _as_float32(sinogram, "sinogram")
    return sinogram.swapaxes(0, 1) if projections and sinogram.ndim == 3 else sinogram


def project(image: ArrayLike, theta: Optional[ArrayLike] = None, method: str = "linear",
            threads: Optional[int] = None, out: Optional[NDArray[_np.float32]] = None, degrees: bool = True,
            axes: Axes = "sinograms", geometry: Optional[Geometry] = None) -> NDArray[_np.float32]:
    """Forward-projects a slice or a stack of slices into sinograms.

    Parameters
    ----------
    image : array_like, shape (W, W) or (S, W, W)
        A square slice, or S slices along the first axis.
    theta : array_like, shape (A,)
        Projection angles in degrees, in the order of the sinogram rows; any values.
    method : {"linear", "nearest"}
        "linear" interpolates between the two pixels beside each crossing of a ray with a
        row or column; "nearest" takes the pixel it crosses.
    out : ndarray of float32, shape (A, W) or (S, A, W), optional
        Where to write the result: C-contiguous, writable, not overlapping ``image``. It is
        checked before anything is computed and left untouched when the call is refused.
        Of shape (A, S, W) with ``axes="projections"``.
    threads : int, optional
        Threads to use: the slices of a stack, or the angles of one slice, are shared out
        among them, 1 to 1024. None (the default): one per processor the process may use
        (its affinity mask and CPU quota), and no more run at once whatever the count. The
        result is the same, bit for bit, for every count.
    degrees : bool
        True (the default): theta is in degrees; False: in radians.
    axes : {"sinograms", "projections"}
        The layout of the sinograms of a stack: "sinograms" (the default), (S, A, W);
        "projections", (A, S, W), one projection per angle as a scan records them (the Data
        Exchange order), written row by row where they lie, with no whole-stack copy.
    geometry : vantrics.Geometry, optional
        Another scan than the square one (docs/geometry-general.rst): slices of the geometry's
        ``shape``, sinograms of its ``sinogram_shape``, the angles its own (theta is then not
        given). Without it, the square parallel case described here.

    Returns
    -------
    ndarray of float32, shape (A, W), (S, A, W) or, with ``axes="projections"``, (A, S, W)
        Sinogram row i holds angle theta[i]; column b the detector bin at b - W // 2. The
        ray of bin b is x cos(theta) + y sin(theta) = b - W // 2, with x = k - W // 2 and
        y = r - W // 2 for pixel image[r, k].

    Raises
    ------
    ValueError
        Not 2-D or 3-D, slices not square, theta not 1-D, unknown method, bad out shape.
    TypeError
        Complex, object or non-numeric arrays; out not a float32 ndarray.
    vantrics.Error
        A failure inside the library (for instance memory).

    Each slice gives the sinogram the library's one-slice projection gives, bit for bit.
    """
    if isinstance(geometry, ConeGeometry):
        theta, geometry = geometry, None
    if isinstance(theta, ConeGeometry):  # a volume [z, y, x]; see vantrics.cone
        return _cone.project(image, theta, _threads(threads))
    if isinstance(theta, Geometry):  # project(image, geometry), as with a ConeGeometry
        geometry, theta = theta, None
    if geometry is not None:
        return _geometry.project_with(geometry, image, theta, method, _threads(threads), out, axes)
    if theta is None:
        raise TypeError("project needs theta (or a geometry)")
    image = _as_float32(image, "image")
    angles = _angles(theta, degrees)
    if not (_layout(axes) and image.ndim == 3):
        return _vantrics.project(image, angles, method, _threads(threads), out)
    # Projections: the library writes each sinogram's rows into them where they lie.
    shape = (angles.size, image.shape[0], image.shape[-1])
    if out is None:
        out = _np.empty(shape, dtype=_np.float32)
    elif isinstance(out, _np.ndarray) and out.shape != shape:
        raise ValueError(f"out has shape {out.shape}, the projections have shape {shape}")
    _vantrics.project(image, angles, method, _threads(threads), out.swapaxes(0, 1) if isinstance(out, _np.ndarray) and out.ndim == 3 else out)
    return out


def backproject(sinogram: ArrayLike, theta: Optional[ArrayLike] = None, method: str = "linear",
                scale: float = 1.0, threads: Optional[int] = None, out: Optional[NDArray[_np.float32]] = None,
                degrees: bool = True, axes: Axes = "sinograms",
                geometry: Optional[Geometry] = None) -> NDArray[_np.float32]:
    """Back-projects a sinogram or a stack of sinograms: the exact transpose of `project`.

    Parameters
    ----------
    sinogram : array_like, shape (A, W) or (S, A, W)
        Row i for angle theta[i], column b for detector bin b, as `project` writes them.
    theta : array_like, shape (A,)
        The angles in degrees; its length must be the sinogram's row count A.
    method : {"linear", "nearest"}
        The transpose of which projector: every bin's value, times the ray's step length,
        goes to the pixels that the forward walk reads for that bin, with its weights.
    scale : float
        A factor applied to the result: the call writes scale * A^T * sinogram.
    threads : int, optional
        As for `project`: the sinograms of a stack, or stages over the angles of one slice
        (nearest) or its bands of rows (linear), are shared out among them; the result is the
        same, bit for bit, for every count.
    out : ndarray of float32, shape (W, W) or (S, W, W), optional
        As for `project`.
    degrees : bool
        True (the default): theta is in degrees; False: in radians.
    axes : {"sinograms", "projections"}
        How a 3-D stack lies: "sinograms" (the default), (S, A, W), one sinogram per slice;
        "projections", (A, S, W), one projection per angle with detector rows along the
        second axis, as a scan records them (the Data Exchange order). Each sinogram of a
        stack of projections is read row by row where it lies: the stack is never copied
        whole, and the results are those of its sinograms, bit for bit. A 2-D array is one
        sinogram either way.
    geometry : vantrics.Geometry, optional
        As for `project`: the exact transpose of its projection on that geometry.

    Returns
    -------
    ndarray of float32, shape (W, W) or (S, W, W), in the layout `project` takes.

    Raises ValueError (with the library's message) when len(theta) is not A. The GIL is
    released.
    """
    if isinstance(geometry, ConeGeometry):
        theta, geometry = geometry, None
    if isinstance(theta, ConeGeometry):  # projections [i, row, column]; see vantrics.cone
        return _cone.backproject(sinogram, theta, _threads(threads))
    if isinstance(theta, Geometry):  # backproject(sinogram, geometry), as with a ConeGeometry
        geometry, theta = theta, None
    if geometry is not None:
        return _geometry.backproject_with(geometry, sinogram, theta, method, float(scale), _threads(threads), out,
                                          axes)
    if theta is None:
        raise TypeError("backproject needs theta (or a geometry)")
    sinogram = _sinogram(sinogram, axes)
    return _vantrics.backproject(sinogram, _angles(theta, degrees), method, float(scale), _threads(threads), out)


def fbp(sinogram: ArrayLike, theta: Optional[ArrayLike] = None, filter: str = "ramp", backprojector: str = "pixel",
        center: float = 0.0, cutoff: float = 1.0, circle: bool = False, threads: Optional[int] = None,
        out: Optional[NDArray[_np.float32]] = None, interpolation: str = "auto", degrees: bool = True,
        axes: Axes = "sinograms", geometry: Optional[Geometry] = None,
        scan: str = "auto") -> NDArray[_np.float32]:
    """Filtered back projection of a sinogram (A, W) or a stack of them (S, A, W).

    Parameters
    ----------
    sinogram : array_like, shape (A, W) or (S, A, W)
        As `project` writes them; theta in degrees, len(theta) == A. Angles need not be even
        nor within [0, 180): each row is weighted by its share of the half turn.
    filter : {"ramp", "ram-lak", "shepp-logan", "cosine", "hamming", "hann"}
        The window on the ramp ("ramp" and "ram-lak" are the same).
    backprojector : {"pixel", "linear", "nearest"}
        "pixel": each pixel reads each filtered row at its own detector position,
        interpolating linearly (the usual choice, the fastest; see `interpolation`).
        "linear", "nearest": the transposes of the projectors, as `backproject` applies them.
    center : float
        Where the rotation axis meets the detector, in bins from bin W // 2 (positive towards
        higher bins).
    cutoff : float
        The highest frequency passed, as a fraction of the Nyquist frequency, in (0, 1].
    circle : bool
        Set the pixels outside the circle of radius W / 2 about pixel (W // 2, W // 2) to 0.
    threads : int, optional
        As for `project`: the sinograms of a stack, or bands of rows of one slice, are shared
        out among them; the result is the same, bit for bit, for every count.
    out : ndarray of float32, shape (W, W) or (S, W, W), optional
        As for `project`.
    interpolation : {"auto", "bins", "half-bins"}
        For "pixel" only: "bins" reads between the two nearest bins; "half-bins" averages each
        filtered row over one bin, resamples it exactly at half-bin spacing and reads between
        the two nearest half bins; "auto" takes "half-bins" for cosine, hamming and hann and
        "bins" for the others, the more accurate for each.
    degrees : bool
        True (the default): theta is in degrees; False: in radians.
    axes : {"sinograms", "projections"}
        How a 3-D stack lies: "sinograms" (the default), (S, A, W), one sinogram per slice;
        "projections", (A, S, W), one projection per angle with detector rows along the
        second axis, as a scan records them (the Data Exchange order). Each sinogram of a
        stack of projections is read row by row where it lies: the stack is never copied
        whole, and the results are those of its sinograms, bit for bit. A 2-D array is one
        sinogram either way.

    geometry : vantrics.Geometry, optional
        Another scan than the square one (docs/fanbeam.rst): parallel with any volume and
        detector, or a fan beam on a flat or an arc detector; theta is then left out (the
        geometry holds the angles; ``fbp(sinogram, geometry)`` works too), sinograms are the
        geometry's (angles, bins) and slices its (rows, columns). filter, cutoff,
        interpolation, threads, out and axes apply; backprojector must be "pixel", center
        and circle their defaults (the geometry's axis_offset places the axis).
    scan : {"auto", "full", "short"}
        With a fan-beam geometry: a full turn (each view counts half) or a short scan of 180
        degrees plus the fan angle (Parker's weights); "auto" takes a scan as short when its
        largest gap between angles is over three times the mean of the others.

    Returns
    -------
    ndarray of float32, shape (W, W) or (S, W, W), in the layout `project` takes: a disk of
    density 1 reconstructs at about 1 with the ramp.

    Raises ValueError with the library's message for a bad filter, cut-off, centre, theta
    length, angle or interpolation. The GIL is released.
    """
    if isinstance(theta, Geometry):  # fbp(sinogram, geometry)
        geometry, theta = theta, None
    if geometry is not None:
        if str(backprojector) != "pixel" or float(center) != 0.0 or bool(circle):
            raise ValueError("on a geometry, fbp back-projects pixel by pixel, with the geometry's axis and no "
                             "circle: leave backprojector, center and circle at their defaults")
        return _geometry_reconstruction.fbp_with(geometry, sinogram, theta, filter, cutoff, interpolation, scan,
                                                 _threads(threads), out, axes)
    if theta is None:
        raise TypeError("fbp needs theta (or a geometry)")
    sinogram = _sinogram(sinogram, axes)
    return _vantrics.fbp(sinogram, _angles(theta, degrees), str(filter), str(backprojector), float(center),
                         float(cutoff), bool(circle), _threads(threads), out, str(interpolation))


def shepp_logan(size: int) -> NDArray[_np.float32]:
    """The modified (higher-contrast) Shepp-Logan head phantom as a (size, size) float32 slice.

    Sampled at pixel centres; the phantom's centre is the centre of rotation, pixel
    (size // 2, size // 2); a pixel is 2 / size units of the phantom wide; row 0 is the top.
    The same phantom as the command-line tool's ``--phantom``.
    """
    return _vantrics.shepp_logan(_index(size, "size"))


def support_mask(size: int) -> NDArray[_np.bool_]:
    """The circular support of a (size, size) slice, as a boolean array.

    Row i holds True from column first to column last of the library's mask of a square
    slice: the columns x with (x - size/2)^2 + (i - size/2)^2 <= (size/2)^2, row and column
    indices used directly as coordinates. The middle row of an even size reaches one column
    past the slice in the library's mask; here it stops at the last column.
    """
    return _vantrics.support_mask(_index(size, "size"))


def _index(value: SupportsIndex, name: str) -> int:
    try:
        return _operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


def _iteration_options(return_residuals: bool,
                       callback: Optional[IterationCallback]) -> Tuple[bool, Optional[IterationCallback]]:
    if callback is not None and not callable(callback):
        raise TypeError(f"callback must be callable, not {type(callback).__name__}")
    return bool(return_residuals), callback


def sirt(sinogram: ArrayLike, theta: ArrayLike, iterations: int, method: str = "linear", center: float = 0.0,
         nonnegative: bool = False, bounds: Optional[Tuple[float, float]] = None, relaxation: float = 1.0,
         circle: Optional[bool] = None, threads: Optional[int] = None, out: Optional[NDArray[_np.float32]] = None,
         return_residuals: bool = False, callback: Optional[IterationCallback] = None, degrees: bool = True,
         axes: Axes = "sinograms", geometry: Optional[Geometry] = None
         ) -> Union[NDArray[_np.float32], Tuple[NDArray[_np.float32], NDArray[_np.float64]]]:
    """The simultaneous iterative reconstruction technique on a sinogram or a stack of them.

    x <- clamp(x + lambda C A^T R (b - A x)) from x = 0, with A = `project` (method), A^T its
    transpose (`backproject`), R = 1 / (A 1) per bin and C = 1 / (A^T 1) per pixel.

    Parameters
    ----------
    sinogram : array_like, shape (A, W) or (S, A, W); theta : angles in degrees, len A.
    iterations : int, at least 1.
    method : {"linear", "nearest"}, the projector pair.
    center : float, as for `fbp`: the sinogram is shifted by it once, before iterating.
    nonnegative : bool, clamp every pixel at 0 from below after each update.
    bounds : (lower, upper), optional, clamp every pixel into [lower, upper].
    relaxation : float, lambda, in (0, 2); above 1 it converges in fewer iterations.
    circle : bool, optional, solve for the pixels of the support circle alone (radius W // 2
        about pixel (W // 2, W // 2)); the others stay 0 and count in no row sum. None (the
        default) takes the library's default, which is True: a parallel-beam scan covers
        that circle and only it at every angle. False solves for the whole square.
    threads : int, optional, as for `project`: the sinograms of a stack are shared out among
        them, each on one thread; fewer sinograms than threads go one after another, each
        projection of each iteration shared out. The result is the same for every count.
    out : ndarray of float32, shape (W, W) or (S, W, W), optional, as for `project`.
    return_residuals : bool
        Also return the residual norms ||b - A x_k|| (float64) for k = 0 (the zero start),
        1, ..., iterations: shape (k + 1,) for one sinogram after k iterations run (fewer than
        asked when a callback stops them), (S, iterations + 1) for a stack, NaN after an early
        stop.
    callback : callable, optional, one sinogram only
        ``callback(iteration, residual)`` after each iteration (from 1), with the residual
        norm after it; the result then holds that iteration's slice. Returning False (not
        None) stops the iterations there; an exception ends the call, leaving ``out`` as the
        last finished iteration wrote it.
    degrees : bool
        True (the default): theta is in degrees; False: in radians.
    axes : {"sinograms", "projections"}
        How a 3-D stack lies: "sinograms" (the default), (S, A, W), one sinogram per slice;
        "projections", (A, S, W), one projection per angle with detector rows along the
        second axis, as a scan records them (the Data Exchange order). Each sinogram of a
        stack of projections is read row by row where it lies: the stack is never copied
        whole, and the results are those of its sinograms, bit for bit. A 2-D array is one
        sinogram either way.

    geometry : vantrics.Geometry, optional
        Another scan than the square one: SIRT on its matched pair (`project` and `backproject`
        on it), theta left out (``sirt(sinogram, geometry, iterations)`` works too). Every
        pixel of its volume is an unknown (circle is not used) and the geometry places the
        axis (center must be 0); no callback. Sinograms (angles, bins), slices (rows, columns).

    Returns the slices, float32, (W, W) or (S, W, W), or (slices, residuals) with
    return_residuals. Raises ValueError with the library's message for bad arguments. The GIL
    is released while computing (and taken for each callback).
    """
    if isinstance(theta, Geometry) or geometry is not None:  # sirt(sinogram, geometry, iterations) too
        geometry, given = (theta, None) if isinstance(theta, Geometry) else (geometry, theta)
        if float(center) != 0.0 or callback is not None:
            raise ValueError("on a geometry, sirt takes the geometry's axis (center 0) and no callback")
        return _geometry_reconstruction.sirt_with(geometry, sinogram, given, _index(iterations, "iterations"), method,
                                                  nonnegative, bounds, relaxation, _threads(threads), out,
                                                  bool(return_residuals), axes)
    if isinstance(theta, ConeGeometry):
        return _cone.sirt(sinogram, theta, _index(iterations, "iterations"), relaxation, nonnegative, bounds,
                          _threads(threads), bool(return_residuals))
    lower, upper = (-_np.inf, _np.inf) if bounds is None else bounds
    sinogram = _sinogram(sinogram, axes)
    return_residuals, callback = _iteration_options(return_residuals, callback)
    return _vantrics.sirt(sinogram, _angles(theta, degrees), _index(iterations, "iterations"), str(method),
                          float(center), bool(nonnegative), float(lower), float(upper), float(relaxation),
                          None if circle is None else bool(circle), _threads(threads), out, return_residuals,
                          callback)


def cgls(sinogram: ArrayLike, theta: ArrayLike, iterations: int, method: str = "linear", center: float = 0.0,
         threads: Optional[int] = None, out: Optional[NDArray[_np.float32]] = None, return_residuals: bool = False,
         callback: Optional[IterationCallback] = None, degrees: bool = True, axes: Axes = "sinograms",
         geometry: Optional[Geometry] = None
         ) -> Union[NDArray[_np.float32], Tuple[NDArray[_np.float32], NDArray[_np.float64]]]:
    """Conjugate gradients on the normal equations A^T A x = A^T b, from x = 0.

    Minimises ||b - A x|| over a growing Krylov space; on noisy data the iteration count is
    the regulariser. Stops early, without an error, once the solution is exact.

    Parameters (``degrees`` and ``axes`` included) and result as for `sirt` (no bounds,
    relaxation or circle). The residuals are
    ||r_k|| of the recurrence r <- r - alpha A p, from r_0 = b, as for `sirt`, early stops
    included. Raises ValueError with the
    library's message for bad arguments. The GIL is released. ``geometry`` as for `sirt`.
    """
    if isinstance(theta, Geometry) or geometry is not None:  # cgls(sinogram, geometry, iterations) too
        geometry, given = (theta, None) if isinstance(theta, Geometry) else (geometry, theta)
        if float(center) != 0.0 or callback is not None:
            raise ValueError("on a geometry, cgls takes the geometry's axis (center 0) and no callback")
        return _geometry_reconstruction.cgls_with(geometry, sinogram, given, _index(iterations, "iterations"), method,
                                                  _threads(threads), out, bool(return_residuals), axes)
    if isinstance(theta, ConeGeometry):
        return _cone.cgls(sinogram, theta, _index(iterations, "iterations"), _threads(threads),
                          bool(return_residuals))
    sinogram = _sinogram(sinogram, axes)
    return_residuals, callback = _iteration_options(return_residuals, callback)
    return _vantrics.cgls(sinogram, _angles(theta, degrees), _index(iterations, "iterations"), str(method),
                          float(center), _threads(threads), out, return_residuals, callback)


def find_center(sinogram: ArrayLike, theta: ArrayLike, radius: float = 2.0, tolerance: float = 0.01,
                max_angles: int = 180, mirror_tolerance: float = 5.0,
                threads: Optional[int] = None, degrees: bool = True,
                axes: Axes = "sinograms") -> Union[float, NDArray[_np.float64]]:
    """Where the rotation axis meets the detector, from the sinogram alone.

    Returns the offset in bins from bin W // 2, as `fbp`, `sirt` and `cgls` take it in
    ``center``: a float for one sinogram (A, W), a float64 array of S for a stack (S, A, W).

    With two rows half a turn apart (within ``mirror_tolerance`` degrees), the one matches
    the other reversed about bin W // 2, shifted by twice the offset: the peak of their
    cross-correlation gives a first estimate, refined by a golden-section search within
    ``radius`` bins, down to ``tolerance``, for the offset whose reconstruction (fbp, Hann
    filter, support circle, from at most ``max_angles`` of the angles) is sharpest (the sum
    of its squared pixels). Without such a pair (a limited range of angles) the offset comes
    from a fit of the rows' centres of mass instead.

    Raises ValueError with the library's message for a radius or tolerance that is not
    positive and finite, max_angles below 1, a theta whose length is not A, no bins or a
    non-finite angle. The sinograms of a stack are shared out over ``threads``. ``degrees``
    and ``axes`` (a stack of projections, (A, S, W), gives the offset of each of its S
    sinograms) are as for `fbp`.
    """
    sinogram = _sinogram(sinogram, axes)
    max_angles = _index(max_angles, "max_angles")
    if max_angles < 0:
        raise ValueError(f"max_angles must not be negative, not {max_angles}")
    return _vantrics.find_center(sinogram, _angles(theta, degrees), float(radius), float(tolerance), max_angles,
                                 float(mirror_tolerance), _threads(threads))


# SART, MLEM and the total-variation methods, on the helpers above.
from .iterative import fista_tv, mlem, os_em, os_sart, pdhg_tv, sart  # noqa: E402
# Raw scans to line integrals (vantrics/preprocessing.py).
from .preprocessing import (minus_log, normalize, preprocess, remove_nonfinite, remove_outliers,  # noqa: E402
                            remove_stripes, retrieve_phase)
from .preprocessing import __all__ as _preprocessing_all  # noqa: E402

__all__ += _preprocessing_all
