"""The operations of vantrics on dask arrays, lazily, one task per chunk.

A stack of slices (S, W, W) or of sinograms (S, A, W) is split along its first axis only:
each task hands whole slices to the NumPy function of the same name, so every slice of the
result is bit for bit what the NumPy function gives for it, wherever the task runs (Dask's
local schedulers or the workers of a ``distributed`` cluster, which need vantrics importable).

Chunks that split a slice (chunks along the second or third axis) are merged first by
``rechunk``: the graph then holds the rechunk tasks as well. Chunk the stack along its first
axis only, as ``dask.array.from_array(dataset, chunks=(n, -1, -1))`` does, to avoid them.
Shapes, dtypes and slices that are not square are checked when the graph is built, with the
NumPy functions' messages; nothing is computed until the result is.

The computation runs on Dask's own scheduler: no ``threads=`` here, parallelism is Dask's.
"""

import numpy as _np

import dask.array as _da

from . import _angles, _vantrics

__all__ = ["project"]


def _as_stack(stack, name):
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


def _project_block(block, theta, method):
    from . import project
    return project(block, theta, method=method)


def project(stack, theta, method="linear"):
    """Lazy ``vantrics.project`` of a dask array of slices (S, W, W).

    Returns a float32 dask array (S, A, W), A = len(theta), chunked along the first axis as
    the input (after the rechunk described in the module's documentation).
    """
    stack = _as_stack(stack, "stack")
    theta = _angles(theta)
    _vantrics.check_square(stack.shape[1], stack.shape[2])
    if method not in ("linear", "nearest"):
        raise ValueError(f'method must be "linear" or "nearest", not "{method}"')
    width = stack.shape[2]
    return _da.map_blocks(_project_block, stack, theta=theta, method=method, dtype=_np.float32,
                          chunks=(stack.chunks[0], (theta.size,), (width,)),
                          name="vantrics-project", meta=_np.empty((0, 0, 0), _np.float32))
