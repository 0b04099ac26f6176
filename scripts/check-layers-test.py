#!/usr/bin/env python3
"""Plants includes that compile but run against the layers, and checks that check-layers.py finds
each of them (and lets the harmless look-alikes through).

Each plant is one file written into a small Sources/ tree of its own; the script is run on that
tree as `make check-layers` runs it on the real one. A new way to sneak an include past the check
is one more row in PLANTS.

Usage: scripts/check-layers-test.py    (run by CTest)
"""

import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent / "check-layers.py"

# Headers every planted tree has: a lower layer, an upper one, and a neighbour of the plant.
TREE = {
    "QuilKit/System/Process/Lower.hpp": "#pragma once\n",
    "QuilKit/UI/Window/Upper.hpp": "#pragma once\n",
    "QuilKit/System/Suite/Neighbour.hpp": "#pragma once\n",
    "QuilKit/System/Suite/detail/Inner.hpp": "#pragma once\n",
}

SUITE = "QuilKit/System/Suite"

# (what it shows, file under Sources/, its text, what the report must say; None: nothing).
PLANTS = [
    # Refused: each compiles and reaches upwards.
    ("relative include out of the folder", f"{SUITE}/A.cpp",
     '#include "Neighbour.hpp"\n#include "../../UI/Window/Upper.hpp"\n',
     f"{SUITE}/A.cpp:2: includes ../../UI/Window/Upper.hpp relative to its own folder and leaves it"),
    ("relative include to an allowed folder", f"{SUITE}/A.cpp",
     '#include "../Process/Lower.hpp"\n', "relative to its own folder and leaves it"),
    ("relative include out of a detail folder", f"{SUITE}/detail/A.cpp",
     '#include "../Neighbour.hpp"\n', "leaves it"),
    ("dot-dot inside an allowed folder", f"{SUITE}/A.cpp",
     '#include "QuilKit/System/Process/../../UI/Window/Upper.hpp"\n',
     f"{SUITE}/A.cpp:1: {SUITE} may not include QuilKit/UI/Window "
     "(QuilKit/System/Process/../../UI/Window/Upper.hpp, that is QuilKit/UI/Window/Upper.hpp)"),
    ("dot-dot in angle brackets", f"{SUITE}/A.cpp",
     '#include <QuilKit/System/Process/../../UI/Window/Upper.hpp>\n', f"{SUITE} may not include QuilKit/UI/Window"),
    ("rooted include leaving Sources", f"{SUITE}/A.cpp",
     '#include <../Tests/Helper.hpp>\n', "which is not rooted at Sources/"),
    ("comment inside the include line", f"{SUITE}/A.cpp",
     '#include /* one of ours */ "QuilKit/UI/Window/Upper.hpp"\n', "may not include QuilKit/UI/Window"),
    ("comment between # and include", f"{SUITE}/A.cpp",
     '#/**/include "QuilKit/UI/Window/Upper.hpp"\n', "may not include QuilKit/UI/Window"),
    ("comment over several lines before the name", f"{SUITE}/A.cpp",
     '\n#include /* a\nlong\nwhy */ "QuilKit/UI/Window/Upper.hpp"\n', f"{SUITE}/A.cpp:2: "),
    ("continued line", f"{SUITE}/A.cpp",
     '#include \\\n    "QuilKit/UI/Window/Upper.hpp"\n', f"{SUITE}/A.cpp:1: {SUITE} may not include"),
    ("include_next", f"{SUITE}/A.cpp", '#include_next <QuilKit/UI/Window/Upper.hpp>\n', "may not include"),
    ("macro include", f"{SUITE}/A.cpp", '#define UP "QuilKit/UI/Window/Upper.hpp"\n#include UP\n',
     f"{SUITE}/A.cpp:2: an #include whose header cannot be read here"),
    ("inline file", f"{SUITE}/A.inl", '#include "QuilKit/UI/Window/Upper.hpp"\n', "A.inl:1: "),
    ("C++ source with .cc", f"{SUITE}/A.cc", '#include "QuilKit/UI/Window/Upper.hpp"\n', "A.cc:1: "),
    ("template implementation .ipp", f"{SUITE}/A.ipp", '#include "QuilKit/UI/Window/Upper.hpp"\n', "A.ipp:1: "),
    ("upper-case suffix", f"{SUITE}/A.HPP", '#include "QuilKit/UI/Window/Upper.hpp"\n', "A.HPP:1: "),
    ("plain upward include", f"{SUITE}/A.cpp", '#include "QuilKit/UI/Window/Upper.hpp"\n', "may not include"),
    ("an environment write", f"{SUITE}/A.cpp", 'void f() { ::setenv("A", "b", 1); }\n',
     "A.cpp:1: setenv writes the process environment"),
    ("an environment write through Qt", f"{SUITE}/A.cpp", 'void f() { qputenv("A", "b"); }\n', "qputenv writes"),
    # Let through: these include nothing upward.
    ("neighbour by its bare name", f"{SUITE}/A.cpp", '#include "Neighbour.hpp"\n', None),
    ("detail folder by a relative name", f"{SUITE}/A.cpp", '#include "detail/Inner.hpp"\n', None),
    ("lower layer, rooted", f"{SUITE}/A.cpp", '#include "QuilKit/System/Process/Lower.hpp"\n', None),
    ("standard and third-party headers", f"{SUITE}/A.cpp", "#include <vector>\n#include <gio/gio.h>\n", None),
    ("commented-out include", f"{SUITE}/A.cpp", '// #include "QuilKit/UI/Window/Upper.hpp"\n', None),
    ("include inside a block comment", f"{SUITE}/A.cpp", '/*\n#include "QuilKit/UI/Window/Upper.hpp"\n*/\n', None),
    ("comment markers inside literals", f"{SUITE}/A.cpp",
     'const char* a = "http://x /*";\nconst char* b = "\\" /*";\nchar c = \'"\';\n'
     '#include "QuilKit/System/Process/Lower.hpp"\n', None),
    ("not a source file", f"{SUITE}/notes.md", '#include "QuilKit/UI/Window/Upper.hpp"\n', None),
    ("an environment write in a comment", f"{SUITE}/A.cpp", '// never setenv(...) here\n', None),
]


def run_on(plant_path, plant_text):
    with tempfile.TemporaryDirectory() as folder:
        sources = pathlib.Path(folder) / "Sources"
        for path, text in {**TREE, plant_path: plant_text}.items():
            (sources / path).parent.mkdir(parents=True, exist_ok=True)
            (sources / path).write_text(text, encoding="utf-8")
        return subprocess.run([sys.executable, str(SCRIPT), str(sources)], capture_output=True, text=True,
                              check=False)


class Plants(unittest.TestCase):
    def test_each_plant(self):
        for name, path, text, expected in PLANTS:
            with self.subTest(name):
                result = run_on(path, text)
                if expected is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                else:
                    self.assertEqual(result.returncode, 1, f"let through:\n{text}")
                    self.assertIn(expected, result.stderr)

    def test_the_real_sources_pass(self):
        result = subprocess.run([sys.executable, str(SCRIPT)], capture_output=True, text=True, check=False)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
