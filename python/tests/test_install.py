"""The package outside the build tree: installed by `cmake --install` into a prefix's
site-packages, and by `pip install --no-build-isolation` into a virtual environment, offline.
Each is imported from another folder, with no LD_LIBRARY_PATH, and computes what the build
tree's package computes."""
import os
import pathlib
import subprocess
import sys
import venv

import numpy as np
import pytest

import vantrics

SOURCE = pathlib.Path(__file__).resolve().parents[2]
CHECK = ("import sys, numpy as np, vantrics; "
         "print(vantrics.__file__); "
         "sys.stdout.buffer.write(vantrics.project(vantrics.shepp_logan(64), np.arange(0.0, 180.0, 7.5),"
         " method='nearest').tobytes())")


def expected_bytes():
    return vantrics.project(vantrics.shepp_logan(64), np.arange(0.0, 180.0, 7.5), method="nearest").tobytes()


def run_check(python, folder, extra_env):
    env = {key: value for key, value in os.environ.items()
           if key not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    env.update(extra_env)
    run = subprocess.run([python, "-c", CHECK], cwd=folder, env=env, capture_output=True, timeout=120)
    assert run.returncode == 0, run.stderr.decode()
    location, _, data = run.stdout.partition(b"\n")
    return pathlib.Path(location.decode()), data


def build_dir():
    folder = os.environ.get("VANTRICS_BUILD_DIR")
    if not folder:
        pytest.fail("VANTRICS_BUILD_DIR names the build folder; run the tests through CTest")
    return pathlib.Path(folder)


def test_cmake_install_into_site_packages(tmp_path):
    prefix = tmp_path / "prefix"
    install = subprocess.run(["cmake", "--install", str(build_dir()), "--prefix", str(prefix)],
                             capture_output=True, text=True)
    assert install.returncode == 0, install.stdout + install.stderr
    site = prefix / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}" / "site-packages"
    location, data = run_check(sys.executable, tmp_path, {"PYTHONPATH": str(site)})
    assert location == site / "vantrics" / "__init__.py"
    assert data == expected_bytes()


def test_pip_install_into_a_virtual_environment_offline(tmp_path):
    environment = tmp_path / "venv"
    # The system's NumPy, Dask and the rest stay visible inside the environment.
    venv.EnvBuilder(system_site_packages=True, with_pip=False).create(environment)
    python = environment / "bin" / "python"
    wheel_build = build_dir() / "python" / "wheel-build"
    pip = subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index",
                          "--no-cache-dir", str(SOURCE)],
                         capture_output=True, text=True, timeout=900,
                         env={**os.environ, "VANTRICS_WHEEL_BUILD_DIR": str(wheel_build),
                              "CMAKE_BUILD_PARALLEL_LEVEL": "4", "PIP_NO_INPUT": "1"})
    assert pip.returncode == 0, pip.stdout + pip.stderr
    location, data = run_check(str(python), tmp_path, {})
    assert location.parent.parent.name == "site-packages"
    assert str(location).startswith(str(environment))
    assert data == expected_bytes()


def test_pip_wheel_builds_a_wheel_that_installs_into_a_fresh_virtual_environment(tmp_path):
    wheels = tmp_path / "wheels"
    build = subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-index", "--no-deps",
                            "--no-cache-dir", "-w", str(wheels), str(SOURCE)],
                           capture_output=True, text=True, timeout=900,
                           env={**os.environ, "VANTRICS_WHEEL_BUILD_DIR": str(build_dir() / "python" / "wheel-build"),
                                "CMAKE_BUILD_PARALLEL_LEVEL": "4", "PIP_NO_INPUT": "1"})
    assert build.returncode == 0, build.stdout + build.stderr
    (wheel,) = wheels.glob("vantrics-*.whl")

    import zipfile
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        metadata = archive.read(next(name for name in names if name.endswith(".dist-info/METADATA"))).decode()
    for member in ("vantrics/__init__.py", "vantrics/dask.py", "vantrics/py.typed"):
        assert member in names
    assert any(name.startswith("vantrics/_vantrics.") and name.endswith(".so") for name in names)
    assert "License: BSD-3-Clause" in metadata
    assert "Project-URL: Homepage, https://" in metadata
    assert "Requires-Dist: numpy" in metadata

    environment = tmp_path / "venv"
    venv.EnvBuilder(system_site_packages=True, with_pip=False).create(environment)
    python = environment / "bin" / "python"
    install = subprocess.run([str(python), "-m", "pip", "install", "--no-index", "--no-deps", "--no-cache-dir",
                              str(wheel)], capture_output=True, text=True, timeout=300,
                             env={**os.environ, "PIP_NO_INPUT": "1"})
    assert install.returncode == 0, install.stdout + install.stderr
    location, data = run_check(str(python), tmp_path, {})
    assert str(location).startswith(str(environment))
    assert (location.parent / "py.typed").is_file()
    assert data == expected_bytes()
