"""SART and OS-SART, MLEM and OS-EM, FISTA-TV and PDHG-TV: the iterative methods beyond `sirt`
and `cgls`, with the same conventions (docs/iterative.rst tells the methods and their choices).

Each takes a sinogram (A, W) or a stack (S, A, W) of float32-convertible values and the angles
in degrees, and returns the slices (W, W) or (S, W, W), float32. Common parameters:

iterations : int, at least 1: passes over every angle (all the subsets).
method : {"linear", "nearest"}, the projector pair A, A^T.
center : float, the sinogram is shifted by it once, before iterating (as for `fbp`).
circle : bool, optional, solve for the support circle's pixels alone (None: the library's
    default, True), the others staying 0.
image : array_like, (W, W) or (S, W, W), optional: the start (a warm start), instead of zero
    (MLEM: one).
threads, out : as for `sirt`. The result is the same for every thread count.
return_residuals : bool, also return ||b - A x_k|| for k = 0 (the start), 1, ..., as for `sirt`.
return_objective : bool (MLEM, FISTA-TV, PDHG-TV), with return_residuals also return the
    objective of each iterate after the residuals: (slices, residuals, objective).
callback : callable, optional, one sinogram only: ``callback(iteration, residual)`` after each
    iteration; returning False (not None) stops there (an early stop).
degrees : bool, True (the default): theta in degrees; False: in radians.
axes : {"sinograms", "projections"}, how a 3-D stack lies, as for `sirt`: (S, A, W), or (A, S, W)
    as a scan records it, read where it lies without a copy of the stack.

Raises ValueError with the library's message for bad arguments. The GIL is released while
computing (and taken for each callback).
"""

from __future__ import annotations

from typing import Any, Optional, Tuple, Union

import numpy as _np
from numpy.typing import ArrayLike, NDArray

from . import Axes, IterationCallback, _angles, _index, _iteration_options, _sinogram, _threads, _vantrics

Slices = NDArray[_np.float32]
History = NDArray[_np.float64]
Result = Union[Slices, Tuple[Slices, History], Tuple[Slices, History, History]]

__all__ = ["fista_tv", "mlem", "os_em", "os_sart", "pdhg_tv", "sart"]


def _start(image: Optional[ArrayLike]) -> Optional[Slices]:
    if image is None:
        return None
    image = _np.require(_np.asarray(image, dtype=_np.float32), requirements=["C", "A"])
    if not _np.all(_np.isfinite(image)):
        raise ValueError("image, the start, must be finite")
    return image


def _run(name: str, sinogram: ArrayLike, theta: ArrayLike, iterations: int, method: str, center: float,
         nonnegative: bool, bounds: Optional[Tuple[float, float]], relaxation: float, subsets: int, tv: float,
         tv_iterations: int, circle: Optional[bool], threads: Optional[int], out: Optional[Slices],
         image: Optional[ArrayLike], return_residuals: bool, return_objective: bool,
         callback: Optional[IterationCallback], degrees: bool, axes: Axes) -> Result:
    lower, upper = (-_np.inf, _np.inf) if bounds is None else bounds
    sinogram = _sinogram(sinogram, axes)
    return_residuals, callback = _iteration_options(return_residuals, callback)
    result: Result = _vantrics.iterative(
        name, sinogram, _angles(theta, degrees), _index(iterations, "iterations"), str(method), float(center),
        bool(nonnegative), float(lower), float(upper), float(relaxation), _index(subsets, "subsets"), float(tv),
        _index(tv_iterations, "tv_iterations"), None if circle is None else bool(circle), _threads(threads), out,
        _start(image), return_residuals, bool(return_objective), callback)
    return result


def sart(sinogram: ArrayLike, theta: ArrayLike, iterations: int = 1, relaxation: float = 0.15,
         subsets: Optional[int] = None, method: str = "linear", center: float = 0.0, nonnegative: bool = False,
         bounds: Optional[Tuple[float, float]] = None, circle: Optional[bool] = None,
         image: Optional[ArrayLike] = None, threads: Optional[int] = None, out: Optional[Slices] = None,
         return_residuals: bool = False, callback: Optional[IterationCallback] = None, degrees: bool = True,
         axes: Axes = "sinograms") -> Result:
    """The simultaneous algebraic reconstruction technique; with ``subsets``, OS-SART.

    Each subset s of the angles in turn: x <- clamp(x + k lambda C_s A_s^T R_s (b_s - A_s x)),
    R_s = 1 / (A_s 1) per bin, C_s = 1 / (A_s^T 1) per pixel.

    relaxation : float, lambda on the scale of scikit-image's ``iradon_sart`` (its default 0.15
        means the same step here; k = 2.42), in (0, 2 / 2.42).
    subsets : int, optional, ordered subsets of the angles, 1 .. A; None: one per angle (SART).
        Subset k of S holds the angles k, k + S, ...; a pass visits subset (j g) mod S j-th, g
        the integer coprime to S nearest to S (sqrt(5) - 1) / 2.

    nonnegative, bounds : clamp after each update, as for `sirt`.

    iterations=1, like ``iradon_sart``: one pass. The residuals after pass k are those each
    subset's rows had just before its next update (exact for one subset).
    """
    return _run("sart", sinogram, theta, iterations, method, center, nonnegative, bounds, relaxation,
                0 if subsets is None else subsets, 0.0, 1, circle, threads, out, image, return_residuals, False,
                callback, degrees, axes)


def os_sart(sinogram: ArrayLike, theta: ArrayLike, iterations: int, subsets: int = 10, relaxation: float = 0.15,
            **options: Any) -> Result:
    """OS-SART: `sart` with ``subsets`` ordered subsets (10 by default)."""
    return sart(sinogram, theta, iterations, relaxation=relaxation, subsets=subsets, **options)


def mlem(sinogram: ArrayLike, theta: ArrayLike, iterations: int, subsets: Optional[int] = None,
         method: str = "linear", center: float = 0.0, circle: Optional[bool] = None,
         image: Optional[ArrayLike] = None, threads: Optional[int] = None, out: Optional[Slices] = None,
         return_residuals: bool = False, return_objective: bool = False,
         callback: Optional[IterationCallback] = None, degrees: bool = True, axes: Axes = "sinograms") -> Result:
    """Maximum-likelihood expectation maximisation for Poisson data; with ``subsets``, OS-EM.

    Each subset s in turn: x <- x / (A_s^T 1) * A_s^T (b_s / A_s x), from x = 1 on the unknowns
    (or ``image``, negative pixels at 0): every pixel stays at 0 or above. Negative data count
    as 0. The objective is the Kullback-Leibler divergence sum(b log(b / A x) - b + A x), which
    MLEM (one subset) never increases.

    subsets : int, optional, 1 .. A ordered subsets as for `sart`; None: one (MLEM).
    """
    return _run("mlem", sinogram, theta, iterations, method, center, False, None, 0.15,
                0 if subsets is None else subsets, 0.0, 1, circle, threads, out, image, return_residuals,
                return_objective, callback, degrees, axes)


def os_em(sinogram: ArrayLike, theta: ArrayLike, iterations: int, subsets: int = 10, **options: Any) -> Result:
    """OS-EM: `mlem` with ``subsets`` ordered subsets (10 by default)."""
    return mlem(sinogram, theta, iterations, subsets=subsets, **options)


def fista_tv(sinogram: ArrayLike, theta: ArrayLike, iterations: int, tv: float, tv_iterations: int = 2,
             nonnegative: bool = True, method: str = "linear", center: float = 0.0, circle: Optional[bool] = None,
             image: Optional[ArrayLike] = None, threads: Optional[int] = None, out: Optional[Slices] = None,
             return_residuals: bool = False, return_objective: bool = False,
             callback: Optional[IterationCallback] = None, degrees: bool = True, axes: Axes = "sinograms",
             bounds: Optional[Tuple[float, float]] = None) -> Result:
    """FISTA, monotone form, on 1/2 ||A x - b||^2 + tv TV(x) (isotropic total variation).

    Each iteration: a gradient step of 1 / L (L = max(A 1) max(A^T 1) >= ||A||^2) and the
    proximal step of the total variation (and of the box: x >= 0 with ``nonnegative``, and
    within ``bounds``) by ``tv_iterations`` dual iterations, then the iterate of lower objective
    is kept. The objective never increases.

    tv : float, the weight of the total variation, 0 or more (docs/iterative.rst: how to pick it).
    bounds : (lower, upper), optional: every pixel kept within them (a known largest value of
    the object helps most with limited angles).
    """
    return _run("fista_tv", sinogram, theta, iterations, method, center, nonnegative, bounds, 0.15, 0, tv,
                tv_iterations, circle, threads, out, image, return_residuals, return_objective, callback, degrees,
                axes)


def pdhg_tv(sinogram: ArrayLike, theta: ArrayLike, iterations: int, tv: float, nonnegative: bool = True,
            method: str = "linear", center: float = 0.0, circle: Optional[bool] = None,
            image: Optional[ArrayLike] = None, threads: Optional[int] = None, out: Optional[Slices] = None,
            return_residuals: bool = False, return_objective: bool = False,
            callback: Optional[IterationCallback] = None, degrees: bool = True, axes: Axes = "sinograms",
            bounds: Optional[Tuple[float, float]] = None) -> Result:
    """The primal-dual hybrid gradient method on 1/2 ||A x - b||^2 + tv TV(x), with the
    diagonal step sizes of the operators' row and column sums (isotropic total variation; x >= 0
    with ``nonnegative``, and within ``bounds`` as for `fista_tv`). Same objective, and so the
    same minimiser, as `fista_tv`.
    """
    return _run("pdhg_tv", sinogram, theta, iterations, method, center, nonnegative, bounds, 0.15, 0, tv, 1,
                circle, threads, out, image, return_residuals, return_objective, callback, degrees, axes)
