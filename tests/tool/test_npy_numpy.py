"""The tool's .npy reader and writer checked by NumPy's own: arrays that NumPy saves are
read by the tool, and what the tool writes NumPy loads, bit for bit."""
import os
import subprocess

import numpy as np
import pytest

NPY_COPY = os.environ["VANTRICS_NPY_COPY"]
PROJECT = os.environ["VANTRICS_PROJECT"]


def special_values(shape, dtype):
    """Values whose bits a careless conversion would change, among ordinary ones."""
    rng = np.random.default_rng(11)
    a = (rng.standard_normal(shape) * 10.0 ** rng.integers(-3, 4, shape)).astype(dtype)
    flat = a.reshape(-1)
    specials = [np.nan, -np.nan, -0.0, np.inf, -np.inf,
                np.finfo(np.float32).tiny / 8, np.finfo(np.float32).max, 1e-40]
    flat[: len(specials)] = np.array(specials, dtype=np.float64).astype(dtype)
    return a


def copy_through_tool(tmp_path, array, **save):
    source = tmp_path / "in.npy"
    target = tmp_path / "out.npy"
    if save.get("version"):
        with open(source, "wb") as f:
            np.lib.format.write_array(f, array, version=save["version"])
    else:
        np.save(source, array)
    subprocess.run([NPY_COPY, str(source), str(target)], check=True, capture_output=True)
    return target


def same_bits(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


@pytest.mark.parametrize(
    "name,array,version",
    [
        ("float32 slice", special_values((5, 7), np.float32), None),
        ("float64 stack", special_values((3, 4, 4), np.float64), None),
        ("big-endian float32", special_values((4, 3), np.dtype(">f4")), None),
        ("big-endian float64 stack", special_values((2, 3, 3), np.dtype(">f8")), None),
        ("stack of one", special_values((1, 3, 3), np.float32), None),
        ("version 2 header", special_values((6, 2), np.float32), (2, 0)),
        ("version 3 header", special_values((2, 2, 5), np.float32), (3, 0)),
    ],
)
def test_numpy_reads_back_what_the_tool_read_from_numpy(tmp_path, name, array, version):
    target = copy_through_tool(tmp_path, array, version=version)
    back = np.load(target)
    # The tool keeps float32 and rounds float64 to nearest, as NumPy's astype does.
    expected = array.astype("<f4")
    assert same_bits(back, expected), name
    # And its header is one NumPy writes too: version 1.0, data aligned to 64 bytes.
    with open(target, "rb") as f:
        assert np.lib.format.read_magic(f) == (1, 0)
        shape, fortran, dtype = np.lib.format.read_array_header_1_0(f)
        assert (shape, fortran, dtype) == (array.shape, False, np.dtype("<f4"))
        assert f.tell() % 64 == 0


def test_fortran_order_is_refused_with_a_message(tmp_path):
    source = tmp_path / "in.npy"
    np.save(source, np.asfortranarray(np.arange(6, dtype=np.float32).reshape(2, 3)))
    result = subprocess.run([NPY_COPY, str(source), str(tmp_path / "out.npy")],
                            capture_output=True, text=True)
    assert result.returncode == 1
    assert "Fortran order" in result.stderr
    assert not (tmp_path / "out.npy").exists()


def test_the_tool_projects_numpy_arrays_into_arrays_numpy_loads(tmp_path):
    rng = np.random.default_rng(5)
    stack = rng.random((3, 16, 16))  # float64
    np.save(tmp_path / "stack64.npy", stack)
    np.save(tmp_path / "stack32.npy", stack.astype(np.float32))
    np.save(tmp_path / "slice.npy", stack[1].astype(np.float32))
    for name in ("stack64", "stack32", "slice"):
        subprocess.run([PROJECT, "--input", f"{name}.npy", "--projector", "nn", "--angles", "6", "--threads", "2",
                        "--output", f"{name}.sino.npy"], cwd=tmp_path, check=True, capture_output=True)
    from64 = np.load(tmp_path / "stack64.sino.npy")
    from32 = np.load(tmp_path / "stack32.sino.npy")
    single = np.load(tmp_path / "slice.sino.npy")
    assert from64.shape == (3, 6, 16) and from64.dtype == np.dtype("<f4")
    assert single.shape == (6, 16)
    # float64 slices are projected as their float32 values, and a slice of a stack as alone.
    assert same_bits(from64, from32)
    assert same_bits(from32[1], single)
    # At 0 degrees the nearest-neighbour ray of bin b sums column b.
    assert np.allclose(single[0], stack[1].astype(np.float32).sum(axis=0), rtol=1e-5)
