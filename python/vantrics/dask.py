"""The operations of vantrics on dask arrays, lazily, one task per chunk.

A stack of slices (S, W, W) or of sinograms (S, A, W) is split along its first axis only:
each task hands whole slices to the NumPy function of the same name, so every slice of the
result is bit for bit what the NumPy function gives for it, wherever the task runs (Dask's
local schedulers or the workers of a ``distributed`` cluster, which need vantrics importable).

Chunks that split a slice or a sinogram (chunks along the second or third axis) are merged
first by ``rechunk``: the graph then holds the rechunk tasks as well. Chunk the stack along its
first axis only, as ``dask.array.from_array(dataset, chunks=(n, -1, -1))`` does, to avoid them.
Dimensions, dtypes, slices that are not square and a theta whose length is not the sinograms'
row count are refused when the graph is built; nothing is computed until the result is.

The computation runs on Dask's scheduler and parallelism is Dask's: every operation runs each
task on one thread unless told otherwise (``threads=``), so a worker with N threads runs N
tasks at once.
"""

from __future__ import annotations

from typing import Any, Dict, Mapping, Optional, Sequence, Tuple

import numpy as _np
from numpy.typing import ArrayLike, NDArray

import dask.array as _da

from . import _angles, _vantrics

__all__ = ["backproject", "cgls", "fbp", "find_center", "project", "sirt"]


def _as_stack(stack: _da.Array, name: str) -> _da.Array:
    if not isinstance(stack, _da.Array):
        stack = _da.asarray(stack)
    if stack.dtype.kind not in "biuf":
        raise TypeError(f"{name} must hold real numbers, not {stack.dtype}")
    if stack.ndim != 3:
        raise ValueError(f"{name} must have 3 dimensions (slices along the first axis), not "
                         f"{stack.ndim} (shape {stack.shape})")
    if any(_np.isnan(size) for size in stack.shape):
        raise ValueError(f"{name} must have a known shape; call compute_chunk_sizes() first")
    if len(stack.chunks[1]) > 1 or len(stack.chunks[2]) > 1:
        stack = stack.rechunk({1: -1, 2: -1})
    return stack


def _apply(block: NDArray[_np.float32], function: str, theta: NDArray[_np.float32], args: Sequence[Any],
           kwargs: Mapping[str, Any]) -> Any:
    import vantrics
    if kwargs.get("axes") == "projections":
        # The block is a chunk of projections seen with its first two axes swapped: handed
        # back as it lies, the NumPy function reads it without a copy.
        block = block.swapaxes(0, 1)
    return getattr(vantrics, function)(block, theta, *args, **kwargs)


def _map(stack: _da.Array, function: str, theta: NDArray[_np.float32], rows: int, args: Sequence[Any] = (),
         kwargs: Optional[Mapping[str, Any]] = None) -> _da.Array:
    """One task per chunk of `stack`: vantrics.<function>(chunk, theta, *args, **kwargs),
    giving (chunk, rows, W)."""
    width = stack.shape[2]
    return _da.map_blocks(_apply, stack, function=function, theta=theta, args=tuple(args),
                          kwargs=dict(kwargs or {}), dtype=_np.float32,
                          chunks=(stack.chunks[0], (rows,), (width,)), name=f"vantrics-{function}",
                          meta=_np.empty((0, 0, 0), _np.float32))


def _layout(axes: str) -> bool:
    if axes not in ("sinograms", "projections"):
        raise ValueError(f'axes must be "sinograms" or "projections", not {axes!r}')
    return axes == "projections"


def _sinograms(sinograms: _da.Array, theta: ArrayLike, degrees: bool = True,
               axes: str = "sinograms") -> Tuple[_da.Array, NDArray[_np.float32]]:
    # Projections (A, S, W) are seen lazily as sinograms (S, A, W): each task's chunk holds
    # every angle of some rows, which the NumPy function reads in place (see _apply).
    if _layout(axes):
        if not isinstance(sinograms, _da.Array):
            sinograms = _da.asarray(sinograms)
        if sinograms.ndim == 3:
            sinograms = sinograms.swapaxes(0, 1)
    sinograms = _as_stack(sinograms, "sinograms")
    theta = _angles(theta, degrees)
    if theta.size != sinograms.shape[1]:
        raise ValueError(f"theta has {theta.size} angles, the sinograms {sinograms.shape[1]} rows")
    return sinograms, theta


def project(stack: _da.Array, theta: ArrayLike, method: str = "linear", threads: int = 1,
            degrees: bool = True, axes: str = "sinograms") -> _da.Array:
    """Lazy ``vantrics.project`` of a dask array of slices (S, W, W); theta in radians with
    ``degrees=False``, as for every function here.

    Returns a float32 dask array (S, A, W), A = len(theta), chunked along the first axis as
    the input (after the rechunk described in the module's documentation); with
    ``axes="projections"``, the same seen as projections (A, S, W), chunked along its rows.
    """
    projections = _layout(axes)
    stack = _as_stack(stack, "stack")
    theta = _angles(theta, degrees)
    _vantrics.check_square(stack.shape[1], stack.shape[2])
    if method not in ("linear", "nearest", "nn"):
        raise ValueError(f'method must be "linear" or "nearest", not "{method}"')
    sinograms = _map(stack, "project", theta, theta.size, kwargs={"method": method, "threads": threads})
    return sinograms.swapaxes(0, 1) if projections else sinograms


def backproject(sinograms: _da.Array, theta: ArrayLike, method: str = "linear", scale: float = 1.0,
                threads: int = 1, degrees: bool = True, axes: str = "sinograms") -> _da.Array:
    """Lazy ``vantrics.backproject`` of a dask array of sinograms (S, A, W): slices (S, W, W).

    ``axes="projections"`` takes the stack as projections (A, S, W) instead, as the NumPy
    functions do, chunked along its rows (the second axis); so do the functions below.
    """
    sinograms, theta = _sinograms(sinograms, theta, degrees, axes)
    return _map(sinograms, "backproject", theta, sinograms.shape[2],
                kwargs={"method": method, "scale": scale, "threads": threads, "axes": axes})


def fbp(sinograms: _da.Array, theta: ArrayLike, threads: int = 1, degrees: bool = True,
        axes: str = "sinograms", **options: Any) -> _da.Array:
    """Lazy ``vantrics.fbp`` of a dask array of sinograms (S, A, W); options as for it."""
    sinograms, theta = _sinograms(sinograms, theta, degrees, axes)
    return _map(sinograms, "fbp", theta, sinograms.shape[2], kwargs={**options, "threads": threads, "axes": axes})


def _slices_only(function: str, options: Dict[str, Any]) -> None:
    # A lazy array holds one kind of block: the slices. Residual histories and callbacks belong
    # to the NumPy functions, which a task can call on its chunk itself.
    for name in ("return_residuals", "callback"):
        if options.get(name):
            raise ValueError(f"vantrics.dask.{function} returns the slices alone and takes no {name}; "
                             f"call vantrics.{function} on each chunk (for example in map_blocks or "
                             f"dask.delayed) for the residual histories")


def sirt(sinograms: _da.Array, theta: ArrayLike, iterations: int, threads: int = 1, degrees: bool = True,
         axes: str = "sinograms", **options: Any) -> _da.Array:
    """Lazy ``vantrics.sirt`` of a dask array of sinograms (S, A, W); options as for it.

    Returns the slices (S, W, W) alone: ``return_residuals`` and ``callback`` are refused.
    """
    _slices_only("sirt", options)
    sinograms, theta = _sinograms(sinograms, theta, degrees, axes)
    return _map(sinograms, "sirt", theta, sinograms.shape[2], args=(iterations,),
                kwargs={**options, "threads": threads, "axes": axes})


def cgls(sinograms: _da.Array, theta: ArrayLike, iterations: int, threads: int = 1, degrees: bool = True,
         axes: str = "sinograms", **options: Any) -> _da.Array:
    """Lazy ``vantrics.cgls`` of a dask array of sinograms (S, A, W); options as for it.

    Returns the slices (S, W, W) alone: ``return_residuals`` and ``callback`` are refused.
    """
    _slices_only("cgls", options)
    sinograms, theta = _sinograms(sinograms, theta, degrees, axes)
    return _map(sinograms, "cgls", theta, sinograms.shape[2], args=(iterations,),
                kwargs={**options, "threads": threads, "axes": axes})


def _centres(block: NDArray[_np.float32], theta: NDArray[_np.float32],
             options: Mapping[str, Any]) -> NDArray[_np.float64]:
    import vantrics
    if options.get("axes") == "projections":
        block = block.swapaxes(0, 1)
    return _np.atleast_1d(vantrics.find_center(block, theta, **options))


def find_center(sinograms: _da.Array, theta: ArrayLike, threads: int = 1, degrees: bool = True,
                axes: str = "sinograms", **options: Any) -> _da.Array:
    """Lazy ``vantrics.find_center`` of a dask array of sinograms (S, A, W); options as for it.

    Returns a float64 dask array of the S offsets, one task per chunk of sinograms.
    """
    sinograms, theta = _sinograms(sinograms, theta, degrees, axes)
    return _da.map_blocks(_centres, sinograms, theta=theta, options={**options, "threads": threads, "axes": axes},
                          dtype=_np.float64, drop_axis=[1, 2], chunks=(sinograms.chunks[0],),
                          name="vantrics-find_center", meta=_np.empty((0,), _np.float64))
