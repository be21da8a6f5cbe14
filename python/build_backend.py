"""A build backend (PEP 517) for the package vantrics that drives CMake and needs nothing
beyond the standard library, so that `pip install --no-build-isolation .` works offline.

The wheel holds the package folder vantrics/ as `cmake --install --component python` lays it
out with VANTRICS_PYTHON_BUNDLE_LIBRARIES=ON: the extension module, the Python sources and
libVantrics.so and libvesk.so beside them, found through the run path $ORIGIN.

Environment: VANTRICS_WHEEL_BUILD_DIR, the CMake build folder (default build/wheel in the
source tree, reused by the next build); CMAKE_BUILD_PARALLEL_LEVEL, the build jobs.
"""

import base64
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

_ROOT = pathlib.Path(__file__).resolve().parent.parent
_NAME = "vantrics"


def _project():
    """The [project] table of pyproject.toml, the one place the metadata is written."""
    try:
        import tomllib
    except ModuleNotFoundError:  # Python before 3.11
        import tomli as tomllib
    with open(_ROOT / "pyproject.toml", "rb") as file:
        return tomllib.load(file)["project"]


def _version():
    return _project()["version"]


def _tag():
    interpreter = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{interpreter}-{interpreter}{sys.abiflags}-{platform}"


def _metadata_text():
    """Core metadata 2.1 of the package, from pyproject.toml, the README as its description."""
    project = _project()
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {project['version']}",
             f"Summary: {project['description']}"]
    lines += [f"Author: {author['name']}" for author in project.get("authors", [])]
    lines.append(f"License: {project['license']['text']}")
    if project.get("keywords"):
        lines.append(f"Keywords: {','.join(project['keywords'])}")
    lines += [f"Classifier: {classifier}" for classifier in project.get("classifiers", [])]
    lines += [f"Project-URL: {label}, {url}" for label, url in project.get("urls", {}).items()]
    lines.append(f"Requires-Python: {project['requires-python']}")
    lines += [f"Requires-Dist: {requirement}" for requirement in project.get("dependencies", [])]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {requirement}; extra == "{extra}"' for requirement in requirements]
    lines += ["License-File: LICENSE", "Description-Content-Type: text/markdown"]
    return "\n".join(lines) + "\n\n" + (_ROOT / project.get("readme", "README.md")).read_text()


def _metadata_files():
    dist_info = f"{_NAME}-{_version()}.dist-info"
    wheel = f"Wheel-Version: 1.0\nGenerator: vantrics build_backend\nRoot-Is-Purelib: false\nTag: {_tag()}\n"
    return dist_info, {"METADATA": _metadata_text(), "WHEEL": wheel, "LICENSE": (_ROOT / "LICENSE").read_text()}


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    dist_info, files = _metadata_files()
    folder = pathlib.Path(metadata_directory) / dist_info
    folder.mkdir(parents=True, exist_ok=True)
    for name, text in files.items():
        (folder / name).write_text(text)
    return dist_info


def _run(command):
    print("+", " ".join(str(part) for part in command), flush=True)
    subprocess.run([str(part) for part in command], check=True)


def _build_package(staging):
    build = pathlib.Path(os.environ.get("VANTRICS_WHEEL_BUILD_DIR", _ROOT / "build" / "wheel"))
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    _run(["cmake", "-S", _ROOT, "-B", build, *generator,
          "-DCMAKE_BUILD_TYPE=Release",
          f"-DPython3_EXECUTABLE={sys.executable}",
          "-DVANTRICS_BUILD_PYTHON=ON",
          "-DVANTRICS_PYTHON_BUNDLE_LIBRARIES=ON",
          "-DVANTRICS_PYTHON_INSTALL_DIR=.",
          "-DVANTRICS_BUILD_TESTS=OFF",
          "-DVANTRICS_BUILD_BENCH=OFF",
          "-DVANTRICS_BUILD_TOOLS=OFF"])
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
    _run(["cmake", "--build", build, "--target", "_vantrics", "--parallel", jobs])
    _run(["cmake", "--install", build, "--component", "python", "--prefix", staging])


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}"


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    dist_info, files = _metadata_files()
    wheel_name = f"{_NAME}-{_version()}-{_tag()}.whl"
    with tempfile.TemporaryDirectory() as staging:
        _build_package(staging)
        package = pathlib.Path(staging) / _NAME
        records = []
        with zipfile.ZipFile(pathlib.Path(wheel_directory) / wheel_name, "w",
                             zipfile.ZIP_DEFLATED) as wheel:
            for path in sorted(package.rglob("*")):
                if path.is_file():
                    name = path.relative_to(staging).as_posix()
                    data = path.read_bytes()
                    info = zipfile.ZipInfo(name)
                    info.external_attr = (path.stat().st_mode & 0o777) << 16
                    info.compress_type = zipfile.ZIP_DEFLATED
                    wheel.writestr(info, data)
                    records.append(_record_line(name, data))
            for name, text in files.items():
                data = text.encode()
                wheel.writestr(f"{dist_info}/{name}", data)
                records.append(_record_line(f"{dist_info}/{name}", data))
            records.append(f"{dist_info}/RECORD,,")
            wheel.writestr(f"{dist_info}/RECORD", "\n".join(records) + "\n")
    return wheel_name
