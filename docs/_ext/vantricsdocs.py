"""What the Vantrics documentation builds from the sources rather than from text, so that the
pages cannot drift from the code:

* the headers' XML for the C++ reference, by Doxygen (Doxyfile), when the build starts;
* the pictures and printed output of every script in tutorials/ and figures/, run when the
  build starts (in parallel), each into _generated/<script name>/;
* ``.. vantrics-help:: PROGRAM``: the output of ``PROGRAM --help`` of the built tool;
* ``.. vantrics-headers:: FOLDER``: the reference of every public header in FOLDER.

The environment names the build (see conf.py): VANTRICS_PYTHONPATH, VANTRICS_TOOLS_DIR and
VANTRICS_DOXYGEN_XML.
"""
import os
import pathlib
import re
import subprocess
import sys
from xml.etree import ElementTree

from docutils import nodes
from docutils.parsers.rst import Directive
from docutils.statemachine import StringList
from sphinx.errors import ExtensionError
from sphinx.util import logging

ROOT = pathlib.Path(__file__).resolve().parents[2]
DOCS = ROOT / "docs"
GENERATED = DOCS / "_generated"
SCRIPT_FOLDERS = ("figures", "tutorials")
logger = logging.getLogger(__name__)


def script_environment():
    env = dict(os.environ, MPLBACKEND="Agg", PYTHONDONTWRITEBYTECODE="1")
    if env.get("VANTRICS_PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [env["VANTRICS_PYTHONPATH"], env.get("PYTHONPATH")]))
    if env.get("VANTRICS_TOOLS_DIR"):
        env["PATH"] = os.pathsep.join([env["VANTRICS_TOOLS_DIR"], env.get("PATH", "")])
    return env


def doxygen_xml():
    return pathlib.Path(os.environ.get("VANTRICS_DOXYGEN_XML", GENERATED / "doxygen" / "xml"))


def run_doxygen():
    xml = doxygen_xml()
    xml.parent.mkdir(parents=True, exist_ok=True)
    settings = (DOCS / "Doxyfile").read_text() + f"\nOUTPUT_DIRECTORY = {xml.parent}\nXML_OUTPUT = {xml.name}\n"
    run = subprocess.run(["doxygen", "-"], input=settings, text=True, cwd=ROOT, capture_output=True)
    if run.returncode != 0 or run.stderr.strip():
        raise ExtensionError("doxygen failed or warned:\n" + run.stdout[-2000:] + run.stderr)
    drop_members_of_using_declarations(xml)


def drop_members_of_using_declarations(xml):
    """A `using Base::name;` in a class makes Doxygen list Base's members under the class as
    well, under Base's own name, which the reference would then declare twice: they are left to
    Base's entry."""
    for path in xml.glob("class*.xml"):
        tree = ElementTree.parse(path)
        changed = False
        for compound in tree.getroot().iter("compounddef"):
            own = compound.findtext("compoundname").rsplit("::", 1)[-1]
            for section in compound.iter("sectiondef"):
                for member in list(section.findall("memberdef")):
                    definition = member.findtext("definition") or ""
                    if "::" not in definition:
                        continue
                    owner = definition.rsplit("::", 1)[0]
                    while True:
                        shorter = re.sub(r"<[^<>]*>", "", owner)
                        if shorter == owner:
                            break
                        owner = shorter
                    if owner.split()[-1].rsplit("::", 1)[-1] != own:
                        section.remove(member)
                        changed = True
        if changed:
            tree.write(path, encoding="UTF-8", xml_declaration=True)


def run_scripts():
    """Runs every script at once, each into its own folder; any failure fails the build."""
    running = []
    for folder in SCRIPT_FOLDERS:
        for script in sorted((DOCS / folder).glob("*.py")):
            output = GENERATED / script.stem
            output.mkdir(parents=True, exist_ok=True)
            log = open(output / "output.txt", "w")
            process = subprocess.Popen([sys.executable, str(script), str(output)], cwd=DOCS,
                                       env=script_environment(), stdout=log, stderr=subprocess.PIPE, text=True)
            running.append((script, process, log))
    failures = []
    for script, process, log in running:
        _, errors = process.communicate()
        log.close()
        if process.returncode != 0:
            failures.append(f"{script.relative_to(ROOT)} exited with {process.returncode}:\n{errors}")
        else:
            logger.info(f"ran {script.relative_to(ROOT)}")
    if failures:
        raise ExtensionError("\n".join(failures))


def builder_inited(app):
    run_doxygen()
    run_scripts()


class HelpDirective(Directive):
    """The ``--help`` of a built tool, as a literal block."""
    required_arguments = 1

    def run(self):
        program = self.arguments[0]
        folder = os.environ.get("VANTRICS_TOOLS_DIR")
        if not folder:
            raise self.error("VANTRICS_TOOLS_DIR names no folder of built tools; build with "
                             "`cmake --workflow --preset docs`")
        run = subprocess.run([str(pathlib.Path(folder) / program), "--help"], capture_output=True, text=True)
        if run.returncode != 0:
            raise self.error(f"{program} --help exited with {run.returncode}: {run.stderr}")
        block = nodes.literal_block(run.stdout, run.stdout)
        block["language"] = "none"
        return [block]


# Directives for what a namespace declares, by the kind of Doxygen's member.
MEMBER_DIRECTIVES = {"enum": "doxygenenum", "function": "doxygenfunction", "typedef": "doxygentypedef",
                     "variable": "doxygenvariable"}


def namespaced_declarations(header):
    """The directives for what `header` declares inside a namespace, which a file's reference
    leaves out: each class or struct with its members, and each enum, function, type alias
    and variable of the namespace declared there, in the order of the header."""
    xml = doxygen_xml()
    lines = []
    found = []
    for path in xml.glob("namespace*.xml"):
        compound = ElementTree.parse(path).find("compounddef")
        if compound is None:
            continue
        for member in compound.iter("memberdef"):
            location = member.find("location")
            directive = MEMBER_DIRECTIVES.get(member.get("kind"))
            if directive is None or location is None or location.get("file") != header:
                continue
            qualified = compound.findtext("compoundname") + "::" + member.findtext("name")
            found.append((int(location.get("line", "0")), directive, qualified))
    for path in xml.glob("*_8h.xml"):
        compound = ElementTree.parse(path).find("compounddef")
        location = compound.find("location") if compound is not None else None
        if location is None or location.get("file") != header:
            continue
        classes = {inner.text for inner in compound.iter("innerclass")}
        for inner in compound.iter("innerclass"):
            # A class nested in another is shown with the members of the one around it.
            nested = inner.text.rsplit("::", 1)[0] in classes
            if "::" in inner.text and not nested and inner.get("prot") == "public":
                kind = "doxygenstruct" if inner.get("refid", "").startswith("struct") else "doxygenclass"
                found.append((0, kind, inner.text))
    # Functions may be overloaded: each name once, which shows every overload.
    seen = set()
    for _, directive, qualified in sorted(found, key=lambda entry: entry[0]):
        if (directive, qualified) in seen:
            continue
        seen.add((directive, qualified))
        lines += [f".. {directive}:: {qualified}"]
        if directive in ("doxygenclass", "doxygenstruct"):
            lines += ["   :members:"]
        lines += [""]
    return lines


class HeadersDirective(Directive):
    """The reference of the public headers of a folder: each header's file, classes and
    functions, from the /// comments. The export headers, which hold a macro alone, and the
    internals in detail/ are left out."""
    required_arguments = 1

    def run(self):
        folder = self.arguments[0]
        headers = sorted(path for path in (ROOT / folder).glob("*.h") if not path.name.endswith("export.h"))
        if not headers:
            raise self.error(f"no headers in {folder}")
        lines = []
        for header in headers:
            name = header.relative_to(ROOT).as_posix()
            lines += [f"``{name}``", "~" * (len(name) + 4), "", f".. doxygenfile:: {name}", "   :sections: briefdescription detaileddescription innerclass public-func public-type func enum typedef define var", ""]
            lines += namespaced_declarations(name)
        container = nodes.section()
        container.document = self.state.document
        self.state.nested_parse(StringList(lines, source=f"<headers of {folder}>"), self.content_offset,
                                container, match_titles=True)
        return container.children


def setup(app):
    app.connect("builder-inited", builder_inited)
    app.add_directive("vantrics-help", HelpDirective)
    app.add_directive("vantrics-headers", HeadersDirective)
    return {"version": "1", "parallel_read_safe": True}
