#!/usr/bin/env python3
"""Fails when an #include under Sources/ runs against the layers.

Every folder of Sources/ is listed below, lowest first, with the folders it stands on. A file may
include headers of its own folder, of the folders its folder stands on, and of whatever those stand
on in turn; anything else is an upward (or sideways) include and is printed with its file and line.
A folder that is not listed is an error too, so a new folder has to be given its place here.

It also fails when code under Sources/ writes the process environment (setenv, putenv and their
Qt and GLib forms): another thread may be reading it at that moment, and the C library's getenv
takes no lock. The environment is written only before threads start, by libvips as main() starts it.

Usage: scripts/check-layers.py [SOURCES_DIR]    (default: the Sources/ beside this script)
"""

import pathlib
import posixpath
import re
import sys

# Folder (relative to Sources/) -> the folders it may include besides itself. A file belongs to the
# longest listed folder its path starts with; `detail/` subfolders belong to their parent.
LAYERS = {
    # QuilKit, the framework without Qt.
    "QuilKit/Utilities": [],
    "QuilKit/Design/Tokens": [],
    "QuilKit/Localization": ["QuilKit/Utilities"],
    "QuilKit/Vision": ["QuilKit/Localization"],
    "QuilKit/System/Process": ["QuilKit/Localization"],
    "QuilKit/System/Platform": ["QuilKit/Localization"],
    "QuilKit/System/Suite": ["QuilKit/System/Process", "QuilKit/System/Platform"],
    "QuilKit/Cloud/Http": ["QuilKit/Localization"],
    "QuilKit/Cloud/Feedback": ["QuilKit/Cloud/Http"],
    "QuilKit/Cloud/Credits": ["QuilKit/Cloud/Feedback", "QuilKit/System/Platform"],
    "QuilKit/Cloud/AI": ["QuilKit/Cloud/Credits"],
    # The image library and the conversion core stand on the Qt-free framework.
    "QuilImageCore": ["QuilKit/Vision", "QuilKit/System/Suite", "QuilKit/Cloud/AI", "QuilKit/Design/Tokens"],
    "QuilConvertCore": ["QuilImageCore"],
    "QuilConvertCLI": ["QuilConvertCore"],
    # QuilKitUI, the framework's Qt widgets: the design kit, then one folder per feature.
    "QuilKit/Design": ["QuilKit/Design/Tokens", "QuilKit/Localization"],
    "QuilKit/UI/Language": ["QuilKit/Design"],
    "QuilKit/UI/Window": ["QuilKit/Design", "QuilKit/System/Platform"],
    "QuilKit/UI/Hotkeys": ["QuilKit/Design", "QuilKit/System/Platform"],
    "QuilKit/UI/Menu": ["QuilKit/Design", "QuilKit/Cloud/Feedback"],
    "QuilKit/UI/Feedback": ["QuilKit/Design", "QuilKit/Cloud/Feedback"],
    "QuilKit/UI/Version": ["QuilKit/UI/Feedback", "QuilKit/UI/Language"],
    "QuilKit/UI/Credits": ["QuilKit/UI/Language", "QuilKit/Cloud/Credits"],
    "QuilKit/UI/AI": ["QuilKit/UI/Credits", "QuilKit/Cloud/AI"],
    "QuilKit/UI/Suite": ["QuilKit/UI/Window", "QuilKit/System/Suite"],
    # The desktop app stands on everything.
    "QuilConvertApp": ["QuilConvertCore", "QuilKit/UI/Language", "QuilKit/UI/Window", "QuilKit/UI/Hotkeys",
                       "QuilKit/UI/Menu", "QuilKit/UI/Version", "QuilKit/UI/AI", "QuilKit/UI/Suite"],
}

# Every suffix a C or C++ compiler reads, as a translation unit or through an #include: a file the
# build only includes (an .inl, a .inc) runs against the layers as much as a header does.
SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".cxx", ".c++", ".h", ".hh", ".hpp", ".hxx", ".h++",
                   ".inl", ".ipp", ".tpp", ".tcc", ".inc", ".ixx", ".cppm"}

DIRECTIVE = re.compile(r'^\s*#\s*include(?:_next)?\b(.*)$')
TARGET = re.compile(r'^\s*(?:<([^>]+)>|"([^"]+)")')
# A call of any function that changes the process environment, in code (not in a comment).
ENVIRONMENT_WRITE = re.compile(
    r'\b(setenv|putenv|unsetenv|clearenv|qputenv|qunsetenv|g_setenv|g_unsetenv|g_putenv)\s*\(')


def reachable(layers):
    """Each folder with everything it may include, itself included."""
    allowed = {}

    def visit(folder, trail):
        if folder in allowed:
            return allowed[folder]
        if folder in trail:
            sys.exit(f"check-layers: the order itself has a cycle through {folder}")
        below = {folder}
        for lower in layers[folder]:
            if lower not in layers:
                sys.exit(f"check-layers: {folder} stands on {lower}, which is not listed")
            below |= visit(lower, trail | {folder})
        allowed[folder] = below
        return below

    for folder in layers:
        visit(folder, frozenset())
    return allowed


def folder_of(path):
    """The listed folder a path under Sources/ belongs to, or None."""
    parts = [p for p in pathlib.PurePosixPath(path).parent.parts if p != "detail"]
    while parts:
        candidate = "/".join(parts)
        if candidate in LAYERS:
            return candidate
        parts.pop()
    return None


# The pieces a line is read in: a line continuation, a block or line comment, a string or character
# literal (in which no comment starts; an escaped quote does not end it), a line break, other text.
TOKEN = re.compile(r'\\\n|/\*.*?(?:\*/|\Z)|//[^\n]*|"(?:\\.|[^"\\\n])*"?|\'(?:\\.|[^\'\\\n])*\'?|\n|[^\\/"\'\n]+|.',
                   re.S)


def logical_lines(text):
    """(line number, text) of each line as the preprocessor sees it: continued lines joined and
    comments replaced by a space, so that neither a comment nor a line break hides an include."""
    lines = []
    code = []
    number = first = 1
    for token in TOKEN.finditer(text):
        piece = token.group()
        if piece == "\\\n":
            number += 1
        elif piece.startswith("/*"):
            code.append(" ")  # a directive goes on after a comment that spans lines
            number += piece.count("\n")
        elif piece.startswith("//"):
            pass
        elif piece == "\n":
            lines.append((first, "".join(code)))
            code = []
            number += 1
            first = number
        else:
            code.append(piece)
    if code:
        lines.append((first, "".join(code)))
    return lines


def resolve(relative, spelled, quoted, sources):
    """Where an include of `spelled` from the file `relative` (both under Sources/) lands, as a
    normalised path under Sources/, or the problem with it.

    A quoted name is looked for beside the including file first, as the compiler does; such a
    relative include may not leave the file's own folder. Everything else is rooted at Sources/.
    """
    own_dir = posixpath.dirname(relative)
    if quoted:
        beside = posixpath.normpath(posixpath.join(own_dir, spelled))
        if spelled.startswith(".") or (sources / beside).is_file():
            if not (beside + "/").startswith(own_dir + "/"):
                return None, f"includes {spelled} relative to its own folder and leaves it (root it at Sources/)"
            return beside, None
    rooted = posixpath.normpath(spelled)
    if rooted == ".." or rooted.startswith("../") or rooted.startswith("/"):
        return None, f"includes {spelled}, which is not rooted at Sources/"
    return rooted, None


def include_problems(sources, allowed, tops):
    """Every #include under `sources` that runs against the layers, as "file:line: what"."""
    problems = []
    for file in sorted(sources.rglob("*")):
        if file.suffix.lower() not in SOURCE_SUFFIXES or not file.is_file():
            continue
        relative = file.relative_to(sources).as_posix()
        own = folder_of(relative)
        if own is None:
            problems.append(f"{relative}: its folder has no place in the layers (scripts/check-layers.py)")
            continue
        for number, line in logical_lines(file.read_text(encoding="utf-8", errors="replace")):
            write = ENVIRONMENT_WRITE.search(line)
            if write:
                problems.append(f"{relative}:{number}: {write.group(1)} writes the process environment, "
                                "which other threads may be reading")
            directive = DIRECTIVE.match(line)
            if not directive:
                continue
            target = TARGET.match(directive.group(1))
            if not target:
                problems.append(f"{relative}:{number}: an #include whose header cannot be read here ({line.strip()})")
                continue
            spelled = target.group(1) or target.group(2)
            path, problem = resolve(relative, spelled, target.group(2) is not None, sources)
            if problem:
                problems.append(f"{relative}:{number}: {problem}")
                continue
            if path.split("/")[0] not in tops:
                continue  # the standard library and third-party headers
            folder = folder_of(path)
            if folder is None:
                problems.append(f"{relative}:{number}: includes {spelled}, in no listed folder")
            elif folder not in allowed[own]:
                shown = spelled if spelled == path else f"{spelled}, that is {path}"
                problems.append(f"{relative}:{number}: {own} may not include {folder} ({shown})")
    return problems


def main():
    here = pathlib.Path(__file__).resolve().parent
    sources = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else here.parent / "Sources"
    allowed = reachable(LAYERS)
    tops = {folder.split("/")[0] for folder in LAYERS}
    problems = include_problems(sources, allowed, tops)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"check-layers: {len(problems)} problem(s): includes against the layers or environment writes",
              file=sys.stderr)
        return 1
    print(f"check-layers: every include of {sources.name}/ follows the layers; nothing writes the environment")
    return 0


if __name__ == "__main__":
    sys.exit(main())
