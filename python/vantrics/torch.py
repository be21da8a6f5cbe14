"""Projection and back projection as differentiable PyTorch operations, on CPU tensors::

    import vantrics, vantrics.torch
    A = vantrics.Projector(64, theta)
    sinograms = vantrics.torch.project(images, A)       # (..., 64, 64) -> (..., len(theta), 64)
    slices = vantrics.torch.backproject(sinograms, A)   # (..., len(theta), 64) -> (..., 64, 64)

Both apply autograd Functions (`Projection`, `BackProjection`): the gradient of
`project` is `backproject` and that of `backproject` is `project`, the exact transposes of each
other, so gradients of any order follow. Any leading axes are a batch, computed as one stack
(its slices shared out over the projector's threads).

Tensors must be on the CPU, float32 or float64. The library computes in single precision:
float32 tensors are read where they lie (a contiguous one is not copied); float64 tensors are
rounded to float32 first, and the float32 result is returned as float64. Results never share
memory with the inputs. Anything else raises TypeError (not a tensor, another dtype, a sparse
tensor) or ValueError (another device, a shape that does not fit the projector) before
anything is computed.

Importing this module needs PyTorch (Debian: python3-torch); the rest of the package does not.
"""

from __future__ import annotations

from typing import Any, Callable, Tuple

try:
    import torch
except ImportError as error:
    raise ImportError("vantrics.torch needs PyTorch (Debian: python3-torch); the rest of vantrics "
                      "works without it") from error

import numpy as np

from .operators import Projector

__all__ = ["BackProjection", "Projection", "backproject", "project"]

_DTYPES = (torch.float32, torch.float64)


def _run(tensor: Any, projector: Any, transpose: bool, what: str) -> torch.Tensor:
    """The projection (or with `transpose` the back projection) of the planes of `tensor`,
    as one float32 stack, in `tensor`'s dtype; `tensor` and `projector` checked first."""
    if not isinstance(projector, Projector):
        raise TypeError(f"{what} takes a vantrics.Projector, not {type(projector).__name__}")
    if not isinstance(tensor, torch.Tensor):
        raise TypeError(f"{what} takes a torch.Tensor, not {type(tensor).__name__}")
    if tensor.layout != torch.strided:
        raise TypeError(f"{what} takes a dense tensor, not one of layout {tensor.layout}")
    if tensor.dtype not in _DTYPES:
        raise TypeError(f"{what} takes float32 or float64 tensors, not {tensor.dtype}")
    if tensor.device.type != "cpu":
        raise ValueError(f"{what} takes CPU tensors, not one on {tensor.device}: move it with .cpu()")
    given, gives = projector._slice_shape(), projector._sinogram_shape()
    operation: Callable[[np.ndarray], np.ndarray] = projector._project
    if transpose:
        given, gives, operation = gives, given, projector._backproject
    if tensor.dim() < 2 or tuple(tensor.shape[-2:]) != given:
        raise ValueError(f"{what} takes tensors of shape (..., {given[0]}, {given[1]}) for {projector!r}, "
                         f"not {tuple(tensor.shape)}")

    batch = tuple(tensor.shape[:-2])
    count = int(np.prod(batch, dtype=np.int64))
    values = tensor.detach().resolve_conj().resolve_neg().to(torch.float32).contiguous()
    planes = values.numpy() if not batch else values.numpy().reshape((count,) + given)
    result = torch.from_numpy(operation(planes)).reshape(batch + gives)
    return result.to(tensor.dtype)


class Projection(torch.autograd.Function):
    """``Projection.apply(images, projector)``: `project` as an autograd Function."""

    @staticmethod
    def forward(ctx: Any, images: torch.Tensor, projector: Projector) -> torch.Tensor:  # type: ignore[override]
        ctx.projector = projector
        return _run(images, projector, False, "vantrics.torch.project")

    @staticmethod
    def backward(ctx: Any, grad: torch.Tensor) -> Tuple[torch.Tensor, None]:  # type: ignore[override]
        return BackProjection.apply(grad, ctx.projector), None


class BackProjection(torch.autograd.Function):
    """``BackProjection.apply(sinograms, projector)``: `backproject` as an autograd Function."""

    @staticmethod
    def forward(ctx: Any, sinograms: torch.Tensor, projector: Projector) -> torch.Tensor:  # type: ignore[override]
        ctx.projector = projector
        return _run(sinograms, projector, True, "vantrics.torch.backproject")

    @staticmethod
    def backward(ctx: Any, grad: torch.Tensor) -> Tuple[torch.Tensor, None]:  # type: ignore[override]
        return Projection.apply(grad, ctx.projector), None


def project(images: torch.Tensor, projector: Projector) -> torch.Tensor:
    """The sinograms ``A @ x`` of slices (..., W, W): a tensor (..., len(theta), W).

    Differentiable: the gradient with respect to `images` is the back projection of the
    gradient with respect to the result.
    """
    result: torch.Tensor = Projection.apply(images, projector)
    return result


def backproject(sinograms: torch.Tensor, projector: Projector) -> torch.Tensor:
    """The back projections ``A.T @ y`` of sinograms (..., len(theta), W): a tensor (..., W, W).

    Differentiable: the gradient with respect to `sinograms` is the projection of the
    gradient with respect to the result.
    """
    result: torch.Tensor = BackProjection.apply(sinograms, projector)
    return result
