"""vantrics.Projector: A @ x and A.T @ y against the definition written out in NumPy, the
transpose by the dot test, SciPy's solvers on its LinearOperator, and the refusals."""
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import vantrics
from literal_projection import projection_matrix

RNG = np.random.default_rng(20270104)
METHODS = ["linear", "nearest"]
# Both stepping axes, the angles at the switch between them and past a half turn.
SMALL_THETA = np.float32([0.0, 17.5, 45.0, 63.25, 90.0, 121.75, 135.0, 160.0, 233.0, -90.0, 300.0])


def explicit_matrix(operator, width, rows):
    """The matrix of `operator` (A or A.T), column j its result on the j-th unit vector, with
    the unit images or sinograms handed over as one stack."""
    columns = operator.shape[1]
    units = np.eye(columns, dtype=np.float32).reshape(columns, rows, -1)
    return (operator @ units).reshape(columns, -1).T.astype(np.float64)


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("width", [1, 2, 5, 6])
def test_matrix_is_the_definition_and_its_transpose(method, width):
    A = vantrics.Projector(width, SMALL_THETA, method=method)
    assert A.shape == (SMALL_THETA.size * width, width * width) and A.T.shape == A.shape[::-1]
    assert A.dtype == np.float32 and A.T.dtype == np.float32 and A.T.T is A

    literal = projection_matrix(width, SMALL_THETA, method)
    forward = explicit_matrix(A, width, width)
    np.testing.assert_allclose(forward, literal, rtol=0, atol=1e-6)
    back = explicit_matrix(A.T, width, SMALL_THETA.size)
    np.testing.assert_allclose(back, literal.T, rtol=0, atol=1e-6)


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("width, angles", [(33, 41), (64, 180), (96, 7)])
def test_transpose_passes_the_dot_test(method, width, angles):
    theta = RNG.uniform(-180.0, 360.0, angles).astype(np.float32)
    A = vantrics.Projector(width, theta, method=method, threads=2)
    for _ in range(3):
        x = RNG.uniform(0.0, 1.0, (width, width)).astype(np.float32)
        y = RNG.uniform(0.0, 1.0, (angles, width)).astype(np.float32)
        forward = np.vdot((A @ x).astype(np.float64), y.astype(np.float64))
        adjoint = np.vdot(x.astype(np.float64), (A.T @ y).astype(np.float64))
        assert abs(forward - adjoint) <= 1e-6 * abs(forward)


# How x reaches A @ x: (make the argument from the float32 slice stack (2, W, W), the result
# expected from project's result on that stack).
FORMS = {
    "slice": (lambda stack: stack[1], lambda result: result[1]),
    "flattened slice": (lambda stack: stack[1].ravel(), lambda result: result[1].ravel()),
    "stack": (lambda stack: stack, lambda result: result),
    "float64 stack": (lambda stack: stack.astype(np.float64), lambda result: result),
    "Fortran-ordered slice": (lambda stack: np.asfortranarray(stack[0]), lambda result: result[0]),
    "slice as nested lists": (lambda stack: stack[0].tolist(), lambda result: result[0]),
    "empty stack": (lambda stack: stack[:0], lambda result: result[:0]),
}


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("form", list(FORMS))
def test_forms_are_project_and_backproject(method, form):
    width, theta = 24, np.linspace(0.0, 180.0, 30, endpoint=False)
    make, expect = FORMS[form]
    slices = RNG.uniform(-1.0, 1.0, (2, width, width)).astype(np.float32)
    sinograms = RNG.uniform(-1.0, 1.0, (2, theta.size, width)).astype(np.float32)
    projected = vantrics.project(slices, theta, method=method)
    back = vantrics.backproject(sinograms, theta, method=method)
    for threads in (1, 3, None):
        A = vantrics.Projector(width, theta, method=method, threads=threads)
        result = A @ make(slices)
        assert result.dtype == np.float32
        assert result.tobytes() == expect(projected).tobytes() and result.shape == expect(projected).shape
        result = A.T @ make(sinograms)
        assert result.tobytes() == expect(back).tobytes() and result.shape == expect(back).shape


def test_the_projector_keeps_its_own_angles():
    theta = np.array([0.0, 30.0, 60.0])
    A = vantrics.Projector(8, theta)
    theta[0] = 45.0
    assert A.theta.dtype == np.float32 and A.theta.tolist() == [0.0, 30.0, 60.0]
    with pytest.raises(ValueError, match="read-only"):
        A.theta[0] = 45.0
    image = vantrics.shepp_logan(8)
    assert (A @ image).tobytes() == vantrics.project(image, [0.0, 30.0, 60.0]).tobytes()


A8 = vantrics.Projector(8, np.arange(0.0, 180.0, 15.0))  # 12 angles: m = 96, n = 64

# (call, exception, part of the message)
REFUSALS = {
    "slice of another size": (lambda: A8 @ np.ones((9, 9)), ValueError,
                              "A @ x takes an array of shape (8, 8), (64,) or (S, 8, 8)"),
    "flattened slice of another length": (lambda: A8 @ np.ones(63), ValueError, "not (63,)"),
    "sinogram for A": (lambda: A8 @ np.ones((12, 8)), ValueError, "not (12, 8)"),
    "4-D stack": (lambda: A8 @ np.ones((1, 2, 8, 8)), ValueError, "not (1, 2, 8, 8)"),
    "scalar": (lambda: A8 @ 2.0, ValueError, "not ()"),
    "slice for A.T": (lambda: A8.T @ np.ones((8, 8)), ValueError,
                      "A.T @ y takes an array of shape (12, 8), (96,) or (S, 12, 8)"),
    "vector of A's rows for A.T": (lambda: A8.T @ np.ones(64), ValueError, "not (64,)"),
    "complex x": (lambda: A8 @ np.ones((8, 8), np.complex64), TypeError, "x must hold real numbers, not complex64"),
    "string y": (lambda: A8.T @ np.full((12, 8), "1"), TypeError, "y must hold real numbers, not <U1"),
    "A @ A": (lambda: A8 @ A8, TypeError, "unsupported operand"),
    "array @ A": (lambda: np.ones(96) @ A8, TypeError, "unsupported operand"),
    "negative width": (lambda: vantrics.Projector(-1, [0.0]), ValueError, "width must not be negative, not -1"),
    "fractional width": (lambda: vantrics.Projector(8.0, [0.0]), TypeError, "width must be an integer, not float"),
    "2-D theta": (lambda: vantrics.Projector(8, np.zeros((2, 2))), ValueError, "theta must be a 1-D array"),
    "complex theta": (lambda: vantrics.Projector(8, [1j]), TypeError, "theta must hold real numbers"),
    "unknown method": (lambda: vantrics.Projector(8, [0.0], method="cubic"), ValueError,
                       'method must be "linear" or "nearest", not "cubic"'),
    "no threads": (lambda: vantrics.Projector(8, [0.0], threads=0), ValueError, "threads must be at least 1"),
    "fractional threads": (lambda: vantrics.Projector(8, [0.0], threads=1.5), TypeError,
                           "threads must be an integer"),
    "too many threads": (lambda: vantrics.Projector(8, [0.0], threads=1025), ValueError,
                         "threads must be at most 1024"),
}


@pytest.mark.parametrize("case", list(REFUSALS))
def test_refusals(case):
    call, exception, message = REFUSALS[case]
    with pytest.raises(exception) as raised:
        call()
    assert message in str(raised.value)


def small_system(method):
    """An over-determined, inconsistent system: 12 angles of an 8 x 8 slice, with noise."""
    A = vantrics.Projector(8, np.arange(0.0, 180.0, 15.0), method=method)
    b = (A @ RNG.uniform(0.0, 1.0, (8, 8))).ravel().astype(np.float64)
    b += RNG.normal(0.0, 0.05, b.size)
    matrix = explicit_matrix(A, 8, 8)
    return A, b, matrix, np.linalg.lstsq(matrix, b, rcond=None)[0]


@pytest.mark.parametrize("method", METHODS)
def test_scipy_solvers_find_the_least_squares_solution(method):
    linalg = pytest.importorskip("scipy.sparse.linalg")
    A, b, matrix, expected = small_system(method)
    L = A.linear_operator()
    assert isinstance(L, linalg.LinearOperator) and L.shape == A.shape and L.dtype == np.float32

    # lsqr from zero reaches the least-squares solution of least norm, as lstsq gives it.
    x = linalg.lsqr(L, b, atol=1e-10, btol=1e-10, iter_lim=2000)[0]
    np.testing.assert_allclose(x, expected, rtol=0, atol=1e-4 * np.abs(expected).max())

    # CG on the normal equations A^T A x = A^T b, built with the operators' own algebra. Their
    # condition is that of A squared, so the solution is judged by the normal equations'
    # residual, in float64 with the explicit matrix: CG stops at 1e-6 of A^T b in float32.
    x, info = linalg.cg(L.T @ L, L.T @ b, tol=1e-6, atol=0.0, maxiter=2000)
    assert info == 0
    gradient = matrix.T @ (matrix @ x - b)
    assert np.linalg.norm(gradient) <= 2e-6 * np.linalg.norm(matrix.T @ b)


def test_linear_operator_columns_and_transpose():
    pytest.importorskip("scipy.sparse.linalg")
    A, _, matrix, _ = small_system("linear")
    L = A.linear_operator()
    columns = RNG.uniform(-1.0, 1.0, (64, 3)).astype(np.float32)
    rows = RNG.uniform(-1.0, 1.0, (96, 3)).astype(np.float32)
    np.testing.assert_allclose(L @ columns, matrix @ columns, rtol=0, atol=1e-5)
    np.testing.assert_allclose(L.matvec(columns[:, :1]), matrix @ columns[:, :1], rtol=0, atol=1e-5)
    for transpose in (L.T, L.H, A.T.linear_operator()):
        assert transpose.shape == (64, 96)
        np.testing.assert_allclose(transpose @ rows, matrix.T @ rows, rtol=0, atol=1e-5)
        np.testing.assert_allclose(transpose.matvec(rows[:, 0]), matrix.T @ rows[:, 0], rtol=0, atol=1e-5)


# Run in a fresh interpreter whose imports of SciPy and PyTorch fail, as where neither is
# installed; also checks that importing the package loads neither.
WITHOUT_OPTIONAL = textwrap.dedent("""
    import sys
    if sys.argv[1] == "blocked":
        sys.modules["scipy"] = None
        sys.modules["torch"] = None
    import numpy as np
    import vantrics
    loaded = [name for name in ("scipy", "torch") if sys.modules.get(name) is not None]
    assert not loaded, f"importing vantrics loaded {loaded}"
    A = vantrics.Projector(16, np.arange(0.0, 180.0, 20.0))
    assert (A.T @ (A @ vantrics.shepp_logan(16))).shape == (16, 16)
    if sys.argv[1] == "blocked":
        for attempt, needs in ((A.linear_operator, "python3-scipy"),
                               (lambda: __import__("vantrics.torch"), "python3-torch")):
            try:
                attempt()
            except ImportError as error:
                assert needs in str(error), str(error)
            else:
                raise AssertionError("no ImportError")
    print("ok")
""")


@pytest.mark.parametrize("imports", ["blocked", "available"])
def test_package_works_without_scipy_and_torch(imports):
    run = subprocess.run([sys.executable, "-c", WITHOUT_OPTIONAL, imports], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0 and run.stdout.strip() == "ok", run.stderr
