"""Bad arguments: the stated exception, with a clear message, and out= left as it was."""
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import vantrics

THETA = np.arange(0.0, 180.0, 10.0)
GOOD = np.ones((16, 16), dtype=np.float32)

# (image, theta, keyword arguments, exception, part of the message)
REFUSALS = {
    "non-square slice": (np.ones((16, 15)), THETA, {}, ValueError,
                         "Input slice does not have same number of rows as columns"),
    "non-square stack": (np.ones((2, 15, 16)), THETA, {}, ValueError,
                         "Input slice does not have same number of rows as columns"),
    "1-D image": (np.ones(16), THETA, {}, ValueError, "image must have 2 or 3 dimensions, not 1"),
    "4-D image": (np.ones((1, 1, 16, 16)), THETA, {}, ValueError, "not 4"),
    "2-D theta": (GOOD, THETA.reshape(2, 9), {}, ValueError, "theta must be a 1-D array"),
    "scalar theta": (GOOD, 30.0, {}, ValueError, "theta must be a 1-D array"),
    "complex image": (GOOD.astype(np.complex64), THETA, {}, TypeError, "real numbers, not complex64"),
    "object image": (np.array([[1, None], [2, 3]], dtype=object), THETA, {}, TypeError,
                     "real numbers, not object"),
    "string theta": (GOOD, np.array(["0", "90"]), {}, TypeError, "theta must hold real numbers"),
    "complex theta": (GOOD, THETA + 1j, {}, TypeError, "theta must hold real numbers"),
    "unknown method": (GOOD, THETA, {"method": "cubic"}, ValueError,
                       'method must be "linear" or "nearest", not "cubic"'),
    "no threads": (GOOD, THETA, {"threads": 0}, ValueError, "threads must be at least 1"),
    "fractional threads": (GOOD, THETA, {"threads": 1.5}, TypeError, "threads must be an integer"),
    # Counts that crashed the interpreter or took hundreds of megabytes before they were bounded.
    "a million threads": (GOOD, THETA, {"threads": 10**6}, ValueError, "threads must be at most 1024, not 1000000"),
    "2**31 - 1 threads": (GOOD, THETA, {"threads": 2**31 - 1}, ValueError, "threads must be at most 1024"),
    "10**9 threads": (GOOD, THETA, {"threads": 10**9}, ValueError, "threads must be at most 1024"),
}


@pytest.mark.parametrize("case", list(REFUSALS))
def test_refused_arguments_leave_out_untouched(case):
    image, theta, kwargs, exception, message = REFUSALS[case]
    out = np.full((18, 16), 7.0, dtype=np.float32)
    with pytest.raises(exception, match=_literal(message)):
        vantrics.project(image, theta, out=out, **kwargs)
    assert np.all(out == 7.0)


# out= arrays that do not fit the result (a 16 x 16 slice at 18 angles): (out, exception,
# part of the message)
BAD_OUTS = {
    "wrong shape": (np.zeros((16, 18), np.float32), ValueError,
                    "out has shape (16, 18), the result has shape (18, 16)"),
    "theta of another length": (np.zeros((17, 16), np.float32), ValueError, "the result has shape (18, 16)"),
    "stack shape for a slice": (np.zeros((1, 18, 16), np.float32), ValueError, "out has shape (1, 18, 16)"),
    "float64": (np.zeros((18, 16)), TypeError, "out must be a float32 array, not float64"),
    "big-endian float32": (np.zeros((18, 16), ">f4"), TypeError, "out must be a float32 array"),
    "list": ([[0.0] * 16] * 18, TypeError, "out must be a numpy.ndarray, not list"),
    "Fortran order": (np.zeros((18, 16), np.float32, order="F"), ValueError, "C-contiguous"),
    "strided": (np.zeros((18, 32), np.float32)[:, ::2], ValueError, "C-contiguous"),
    "read-only": (np.zeros((18, 16), np.float32), ValueError, "out is read-only"),
}


@pytest.mark.parametrize("case", list(BAD_OUTS))
def test_unfit_out_is_refused_and_untouched(case):
    out, exception, message = BAD_OUTS[case]
    if isinstance(out, np.ndarray):
        out[...] = 7.0
        if case == "read-only":
            out.flags.writeable = False
    before = np.array(out, copy=True)
    with pytest.raises(exception, match=_literal(message)):
        vantrics.project(GOOD, THETA, out=out)
    np.testing.assert_array_equal(np.asarray(out), before)


def test_out_overlapping_the_image_is_refused():
    # A 16 x 16 slice at 16 angles writes as many pixels as it reads.
    buffer = np.full((2, 16, 16), 3.0, dtype=np.float32)
    with pytest.raises(ValueError, match="out shares memory with the input"):
        vantrics.project(buffer, np.arange(16.0), out=buffer)
    assert np.all(buffer == 3.0)


def test_no_copies_and_library_failures_are_vantrics_errors():
    # In a process whose address space has 8 MiB left, below a 2048 x 2048 slice (16 MiB):
    # project and backproject with out= read and write the arrays where they lie, so they
    # succeed, with the results of an unlimited run; SIRT needs slices of its own, whose
    # allocation fails: its exception arrives as vantrics.Error, out untouched.
    script = textwrap.dedent("""
        import resource
        import numpy as np
        import vantrics
        rng = np.random.default_rng(3)
        image = rng.uniform(0.0, 1.0, (2048, 2048)).astype(np.float32)
        theta = np.arange(16.0)
        expected = vantrics.project(image, theta, threads=1)
        back_expected = vantrics.backproject(expected, theta, threads=1)
        sinogram = np.full((16, 2048), 7.0, np.float32)
        back = np.full((2048, 2048), 7.0, np.float32)
        with open("/proc/self/status") as status:
            size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))
        resource.setrlimit(resource.RLIMIT_AS, (size + (8 << 20), resource.RLIM_INFINITY))
        vantrics.project(image, theta, threads=1, out=sinogram)
        vantrics.backproject(sinogram, theta, threads=1, out=back)
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print(sinogram.tobytes() == expected.tobytes(), back.tobytes() == back_expected.tobytes())
        back[:] = 7.0
        resource.setrlimit(resource.RLIMIT_AS, (size + (8 << 20), resource.RLIM_INFINITY))
        try:
            vantrics.sirt(sinogram, theta, 1, threads=1, out=back)
        except vantrics.Error as error:
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            assert isinstance(error, RuntimeError)
            assert np.all(back == 7.0)
            print(error)
        else:
            print("no error")
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0] == "True True", run.stdout
    assert lines[1].startswith("VeskException: Failed to allocate 16777280 bytes"), run.stdout


@pytest.mark.parametrize("function", [vantrics.shepp_logan, vantrics.support_mask])
def test_sizes_of_phantom_and_mask(function):
    with pytest.raises(ValueError, match="size must not be negative"):
        function(-1)
    with pytest.raises(TypeError, match="size must be an integer, not float"):
        function(3.5)


def _literal(text):
    import re
    return re.escape(text)
