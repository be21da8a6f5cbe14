"""vantrics.torch: projection and back projection as autograd Functions whose gradients are
each other, checked by gradcheck and against the definition's matrix; batches; dtypes;
refusals. Skipped where PyTorch is not installed."""
import numpy as np
import pytest

import vantrics
from literal_projection import projection_matrix

try:
    import torch
except ImportError:
    torch = vt = None
else:
    import vantrics.torch as vt  # whose own faults must not pass for a missing PyTorch

# Collected and skipped, rather than skipping the module, which would leave pytest no test.
pytestmark = pytest.mark.skipif(torch is None, reason="PyTorch is not installed (Debian: python3-torch)")

METHODS = ["linear", "nearest"]
# Seven angles of both stepping axes for 6 x 6 slices.
THETA = np.float32([0.0, 20.0, 45.0, 70.0, 90.0, 125.0, 250.0])


@pytest.fixture(autouse=True)
def seeded():
    if torch is not None:
        torch.manual_seed(20270104)


@pytest.mark.parametrize("method", METHODS)
def test_gradients_are_the_definitions_transposes(method):
    A = vantrics.Projector(6, THETA, method=method)
    literal = torch.from_numpy(projection_matrix(6, THETA, method))
    x = torch.rand(6, 6, dtype=torch.float64)
    y = torch.rand(THETA.size, 6, dtype=torch.float64)

    # Row by row through the backward passes: project's Jacobian is the matrix, back
    # projection's its transpose.
    jacobian = torch.autograd.functional.jacobian(lambda images: vt.project(images, A), x)
    torch.testing.assert_close(jacobian.reshape(literal.shape), literal, rtol=0, atol=1e-6)
    jacobian = torch.autograd.functional.jacobian(lambda sinograms: vt.backproject(sinograms, A), y)
    torch.testing.assert_close(jacobian.reshape(literal.T.shape), literal.T, rtol=0, atol=1e-6)


@pytest.mark.parametrize("method", METHODS)
def test_gradcheck(method):
    # The operators are linear, so a wide finite difference is exact but for float32 rounding
    # of values of order 1: eps 0.5 keeps that far below the tolerance, which any backward
    # other than the transpose (another projector, a wrong scale or angle) exceeds.
    A = vantrics.Projector(6, THETA, method=method)
    checks = {"eps": 0.5, "atol": 1e-5, "rtol": 1e-4}
    x = torch.rand(2, 6, 6, dtype=torch.float64, requires_grad=True)
    y = torch.rand(2, THETA.size, 6, dtype=torch.float64, requires_grad=True)
    for function, value in ((vt.project, x), (vt.backproject, y)):
        assert torch.autograd.gradcheck(lambda tensor: function(tensor, A), (value,), **checks)
        assert torch.autograd.gradgradcheck(lambda tensor: function(tensor, A), (value,), **checks)


@pytest.mark.parametrize("dtype_name", ["float32", "float64"])
def test_batches_are_the_numpy_stacks(dtype_name):
    dtype = getattr(torch, dtype_name)
    width = 20
    theta = np.linspace(0.0, 180.0, 24, endpoint=False)
    A = vantrics.Projector(width, theta, threads=2)
    images = torch.rand(2, 3, width, width, dtype=dtype, requires_grad=True)
    weights = torch.rand(2, 3, theta.size, width, dtype=dtype)
    rounded = images.detach().to(torch.float32).numpy()

    sinograms = vt.project(images, A)
    assert sinograms.dtype == dtype and sinograms.shape == (2, 3, theta.size, width)
    expected = (A @ rounded.reshape(6, width, width)).reshape(2, 3, theta.size, width)
    assert np.array_equal(sinograms.detach().to(torch.float32).numpy(), expected)
    # The gradient of sum(weights * A x) is A^T weights, plane by plane.
    (sinograms * weights).sum().backward()
    assert images.grad.dtype == dtype
    planes = weights.to(torch.float32).numpy().reshape(6, theta.size, width)
    for plane in range(6):
        assert np.array_equal(images.grad.to(torch.float32).numpy().reshape(6, width, width)[plane],
                              A.T @ planes[plane])

    # One plane alone, a transposed (non-contiguous) view, and an empty batch.
    torch.testing.assert_close(vt.project(images[1, 2], A), sinograms[1, 2], rtol=0, atol=0)
    view = images.detach().transpose(-1, -2)
    torch.testing.assert_close(vt.project(view, A), vt.project(view.contiguous(), A), rtol=0, atol=0)
    assert vt.backproject(torch.zeros(0, theta.size, width, dtype=dtype), A).shape == (0, width, width)


def test_results_own_their_memory():
    A = vantrics.Projector(8, [0.0, 90.0])
    images = torch.rand(8, 8)
    sinograms = vt.project(images, A)
    images.zero_()
    assert sinograms.abs().sum() > 0
    back = vt.backproject(sinograms, A)
    sinograms.zero_()
    assert back.abs().sum() > 0


A = vantrics.Projector(8, np.arange(0.0, 180.0, 30.0))  # 6 angles

# (call, exception, part of the message)
REFUSALS = {
    "slice of another size": (lambda: vt.project(torch.zeros(9, 9), A), ValueError,
                              "takes tensors of shape (..., 8, 8)"),
    "sinogram of other angles": (lambda: vt.backproject(torch.zeros(8, 8), A), ValueError,
                                 "takes tensors of shape (..., 6, 8)"),
    "1-D tensor": (lambda: vt.project(torch.zeros(64), A), ValueError, "not (64,)"),
    "integers": (lambda: vt.project(torch.zeros(8, 8, dtype=torch.int32), A), TypeError,
                 "float32 or float64 tensors, not torch.int32"),
    "half precision": (lambda: vt.project(torch.zeros(8, 8, dtype=torch.float16), A), TypeError,
                       "not torch.float16"),
    "complex": (lambda: vt.backproject(torch.zeros(6, 8, dtype=torch.complex64), A), TypeError,
                "not torch.complex64"),
    "NumPy array": (lambda: vt.project(np.zeros((8, 8), np.float32), A), TypeError,
                    "takes a torch.Tensor, not ndarray"),
    "sparse": (lambda: vt.project(torch.zeros(8, 8).to_sparse(), A), TypeError, "dense tensor"),
    "not on the CPU": (lambda: vt.project(torch.zeros(8, 8, device="meta"), A), ValueError,
                       "CPU tensors, not one on meta"),
    "no projector": (lambda: vt.project(torch.zeros(8, 8), A.T), TypeError, "takes a vantrics.Projector"),
}


@pytest.mark.parametrize("case", list(REFUSALS))
def test_refusals(case):
    call, exception, message = REFUSALS[case]
    with pytest.raises(exception) as raised:
        call()
    assert message in str(raised.value)
