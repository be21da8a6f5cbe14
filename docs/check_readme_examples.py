"""Runs the README's Python example and compiles and runs its C++ example, so that neither can
stop working unnoticed. CTest runs it (docs/CMakeLists.txt):

    check_readme_examples.py README.md CXX SOURCE_DIR LIBRARY...

with the package importable (PYTHONPATH) and LIBRARY the shared libraries the C++ example links.
"""
import pathlib
import re
import subprocess
import sys
import tempfile


def block(text, section, language):
    """The first ```language block after the heading `## section`."""
    start = text.index(f"\n## {section}\n")
    match = re.compile(rf"```{language}\n(.*?)```", re.S).search(text, start)
    if not match:
        raise SystemExit(f"README.md has no {language} block under '## {section}'")
    return match.group(1)


def main():
    readme, compiler, source, *libraries = sys.argv[1:]
    text = pathlib.Path(readme).read_text()
    python = subprocess.run([sys.executable, "-c", block(text, "Python", "python")], capture_output=True, text=True)
    print(python.stdout, python.stderr)
    if python.returncode != 0:
        raise SystemExit("the README's Python example failed")
    with tempfile.TemporaryDirectory() as folder:
        program = pathlib.Path(folder) / "example"
        (pathlib.Path(folder) / "example.cpp").write_text(block(text, "C++", "cpp"))
        folders = sorted({str(pathlib.Path(library).parent) for library in libraries})
        command = [compiler, "-std=c++17", "-Wall", "-Wextra", "-Werror", f"-I{source}", str(program) + ".cpp",
                   "-o", str(program), *libraries, *(f"-Wl,-rpath,{folder}" for folder in folders)]
        subprocess.run(command, check=True)
        run = subprocess.run([str(program)], capture_output=True, text=True)
        print(run.stdout, run.stderr)
        if run.returncode != 0:
            raise SystemExit("the README's C++ example failed")
        # The example prints the reconstructed density at the middle of a bar of density 1.
        value = float(re.search(r"centre pixel (-?[0-9.]+)", run.stdout).group(1))
        if abs(value - 1.0) > 0.05:
            raise SystemExit(f"the README's C++ example reconstructs {value}, not about 1")


if __name__ == "__main__":
    main()
