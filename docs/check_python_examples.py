"""Runs the Python examples of the documentation's pages: each page's ``.. code:: python`` and
``.. code-block:: python`` blocks in order, in one namespace per page (as a reader would type
them), in a scratch folder. CTest runs it (docs/CMakeLists.txt):

    check_python_examples.py DOCS_FOLDER
"""
import os
import pathlib
import re
import sys
import tempfile
import traceback

BLOCK = re.compile(r"\.\. code(?:-block)?:: python\n\n((?:(?:   .*)?\n)+)")


def main():
    folder = pathlib.Path(sys.argv[1]).resolve()
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        os.chdir(scratch)
        for page in sorted(folder.glob("*.rst")):
            namespace = {"__name__": "__docs__"}
            for index, block in enumerate(BLOCK.findall(page.read_text())):
                code = "\n".join(line[3:] for line in block.split("\n"))
                try:
                    exec(compile(code, f"{page.name}, Python example {index + 1}", "exec"), namespace)
                    print(f"ran {page.name}, example {index + 1}")
                except Exception:
                    failures += 1
                    print(f"FAILED {page.name}, example {index + 1}:\n{traceback.format_exc()}")
    if failures:
        raise SystemExit(f"{failures} example(s) of the documentation failed")


if __name__ == "__main__":
    main()
