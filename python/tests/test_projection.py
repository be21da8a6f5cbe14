"""The binding's projections against the C++ library run on its own, bit for bit."""
import os
import subprocess

import numpy as np
import pytest

import vantrics

RNG = np.random.default_rng(20261221)
THETA = np.concatenate([np.linspace(0.0, 180.0, 37, endpoint=False, dtype=np.float32),
                        np.float32([90.0, -45.0, 270.0, 400.5])])


def random_stack(count, width):
    return RNG.uniform(-1.0, 2.0, size=(count, width, width)).astype(np.float32)


# How the caller hands the data over: as float32 in C order (used in place) or in forms the
# package converts first. Each converted form holds exactly the float32 values of `stack`.
INPUT_FORMS = {
    "float32 C": lambda stack: stack,
    "float64": lambda stack: stack.astype(np.float64),
    "Fortran order": lambda stack: np.asfortranarray(stack),
    "strided view": lambda stack: np.repeat(stack, 2, axis=-1)[..., ::2],
    "big-endian": lambda stack: stack.astype(">f4"),
    "nested list": lambda stack: stack.tolist(),
}


@pytest.mark.parametrize("method", ["linear", "nearest"])
@pytest.mark.parametrize("form", list(INPUT_FORMS))
def test_stack_and_slices_equal_the_library(reference, method, form):
    stack = random_stack(3, 33)
    expected = reference(method, stack, THETA)
    given = INPUT_FORMS[form](stack)

    for threads in (1, 2, None):
        sinograms = vantrics.project(given, THETA, method=method, threads=threads)
        assert sinograms.dtype == np.float32 and sinograms.shape == (3, THETA.size, 33)
        np.testing.assert_array_equal(sinograms, expected)
        assert sinograms.tobytes() == expected.tobytes()  # also the signs of zeros and NaN payloads

        for s in range(3):
            one = INPUT_FORMS[form](stack[s])
            assert vantrics.project(one, THETA, method=method, threads=threads).tobytes() == \
                expected[s].tobytes()


@pytest.mark.parametrize("method", ["linear", "nearest"])
@pytest.mark.parametrize("width", [0, 1, 2, 64, 128])
def test_sizes_and_out(reference, method, width):
    stack = random_stack(2, width)
    before = stack.copy()
    expected = reference(method, stack, THETA)
    out = np.full((2, THETA.size, width), np.nan, dtype=np.float32)
    result = vantrics.project(stack, THETA.astype(np.float64), method=method, out=out)
    assert result is out
    assert out.tobytes() == expected.tobytes()
    # The input is read, never written.
    assert stack.tobytes() == before.tobytes()


def test_default_method_is_linear_and_empty_theta():
    image = vantrics.shepp_logan(32)
    np.testing.assert_array_equal(vantrics.project(image, THETA),
                                  vantrics.project(image, THETA, method="linear"))
    assert vantrics.project(image, []).shape == (0, 32)
    assert vantrics.project(image[None], np.zeros(0)).shape == (1, 0, 32)


def test_phantom_is_the_tools(tmp_path):
    tool = os.environ.get("VANTRICS_TOOL")
    if not tool or not os.path.exists(tool):
        pytest.skip("the command-line tool is not built")
    path = tmp_path / "phantom.npy"
    subprocess.run([tool, "--phantom", "96", "--phantom-output", str(path), "--output",
                    str(tmp_path / "sinogram.npy")], check=True, capture_output=True)
    assert vantrics.shepp_logan(96).tobytes() == np.load(path).astype(np.float32).tobytes()


def test_phantom_values():
    image = vantrics.shepp_logan(128)
    assert image.shape == (128, 128) and image.dtype == np.float32
    # Centre of the phantom at pixel (64, 64): inside the brain (0.2), outside everything at
    # the corners; the small bright ellipse at y = +0.35 (up) lies above the centre, at 0.3.
    assert image[64, 64] == pytest.approx(0.2, abs=1e-6)
    assert image[0, 0] == 0.0
    assert image[64 - int(0.35 * 64), 64] == pytest.approx(0.3, abs=1e-6)
    assert vantrics.shepp_logan(0).shape == (0, 0)


# The library's mask of a square slice (first, last column per row), as listed for small
# sizes, clipped to the slice.
MASKS = {
    1: [(1, 0)],
    2: [(1, 1), (0, 1)],
    4: [(2, 2), (1, 3), (0, 3), (1, 3)],
    5: [(3, 2), (1, 4), (1, 4), (1, 4), (1, 4)],
    8: [(4, 4), (2, 6), (1, 7), (1, 7), (0, 7), (1, 7), (1, 7), (2, 6)],
}


@pytest.mark.parametrize("size", sorted(MASKS))
def test_support_mask_rows(size):
    mask = vantrics.support_mask(size)
    assert mask.dtype == np.bool_ and mask.shape == (size, size)
    for row, (first, last) in enumerate(MASKS[size]):
        expected = np.zeros(size, dtype=bool)
        expected[first:last + 1] = True
        np.testing.assert_array_equal(mask[row], expected, err_msg=f"row {row}")


def test_support_mask_is_the_inscribed_circle():
    size = 200
    mask = vantrics.support_mask(size)
    r, k = np.mgrid[0:size, 0:size].astype(np.float64)
    distance = np.hypot(k - size / 2, r - size / 2)
    # Away from the circle (single-precision rounding aside) the mask is exactly the disk.
    clear = np.abs(distance - size / 2) > 1e-3
    np.testing.assert_array_equal(mask[clear], (distance <= size / 2)[clear])
    assert vantrics.support_mask(0).shape == (0, 0)
