"""The package's type hints: every function annotated, the annotations consistent with the code
(mypy), resolvable at run time (as the documentation's signatures resolve them), and the
package marked as typed (py.typed) for the checkers of its users."""
import inspect
import os
import pathlib
import subprocess
import sys
import typing

import pytest

import vantrics
import vantrics.dask

MODULES = [vantrics, vantrics.dask]


def test_mypy_finds_every_function_annotated_and_consistent():
    package = pathlib.Path(vantrics.__file__).parent
    # The first run reads NumPy's annotations (half a minute); the cache in the build folder
    # makes the next ones quick.
    cache = pathlib.Path(os.environ.get("VANTRICS_BUILD_DIR", package.parent)) / "python" / "mypy-cache"
    run = subprocess.run([sys.executable, "-m", "mypy", "--ignore-missing-imports", "--disallow-untyped-defs",
                          "--disallow-incomplete-defs", f"--cache-dir={cache}", "-p", "vantrics"],
                         cwd=package.parent, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr


@pytest.mark.parametrize("module", MODULES, ids=lambda module: module.__name__)
def test_annotations_resolve_for_every_public_function(module):
    functions = [getattr(module, name) for name in module.__all__ if inspect.isfunction(getattr(module, name))]
    assert functions
    for function in functions:
        hints = typing.get_type_hints(function)
        parameters = inspect.signature(function).parameters
        assert "return" in hints, function.__name__
        assert set(parameters) <= set(hints), (function.__name__, set(parameters) - set(hints))


def test_package_is_marked_typed():
    assert (pathlib.Path(vantrics.__file__).parent / "py.typed").is_file()
