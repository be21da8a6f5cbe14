"""Sphinx configuration of the Vantrics documentation.

Built by `cmake --workflow --preset docs` (docs/CMakeLists.txt), which hands the build over in
the environment:

* VANTRICS_PYTHONPATH  the folder holding the built package vantrics (autodoc, tutorials);
* VANTRICS_TOOLS_DIR   the folder of the built tools (their manual pages, the stack tutorial);
* VANTRICS_DOXYGEN_XML where Doxygen wrote the headers' XML (the C++ reference).
"""
import os
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE / "_ext"))
if os.environ.get("VANTRICS_PYTHONPATH"):
    sys.path.insert(0, os.environ["VANTRICS_PYTHONPATH"])


def _version():
    for line in (HERE.parent / "CMakeLists.txt").read_text().splitlines():
        if line.startswith("project(Vantrics VERSION"):
            return line.split("VERSION", 1)[1].split()[0]
    raise RuntimeError("CMakeLists.txt names no version")


project = "Vantrics"
author = "The Vantrics developers"
copyright = "the Vantrics developers"
version = release = _version()

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.napoleon",
    "sphinx.ext.mathjax",
    "breathe",
    "vantricsdocs",
]

exclude_patterns = ["_build", "_generated/doxygen", "README*"]
templates_path = []
nitpicky = False

# The Python reference: signatures carry the type hints, as the package writes them.
autodoc_typehints = "signature"
autodoc_typehints_format = "short"
autodoc_member_order = "bysource"
autodoc_type_aliases = {"ArrayLike": "numpy.typing.ArrayLike", "IterationCallback": "IterationCallback"}
napoleon_numpy_docstring = True
napoleon_google_docstring = False

# The C++ reference, from the headers' /// comments.
breathe_projects = {"vantrics": os.environ.get("VANTRICS_DOXYGEN_XML", str(HERE / "_generated" / "doxygen" / "xml"))}
breathe_default_project = "vantrics"
breathe_default_members = ("members",)
highlight_language = "none"

html_theme = "alabaster"
html_title = f"Vantrics {release}"
html_static_path = []
html_theme_options = {"description": "Parallel-beam tomography in C++ and Python", "page_width": "1100px",
                      "body_max_width": "none"}
