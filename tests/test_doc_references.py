"""References to a section of a document, in the code and in the documents, name a heading that exists.

A reference is a Markdown page and an anchor (docs/package.md, then # and the
anchor), an in-page link in a document, or the README's section by its quoted
title. Sections move between pages; a reference left behind is found here.
"""

import re
from pathlib import Path

import pytest

from conftest import REPO

# The documents, and the code and scripts whose comments point into them.
DOCUMENTS = [REPO / "README.md", REPO / "CONTRIBUTING.md", *sorted((REPO / "docs").glob("*.md"))]
DOCUMENTS += sorted((REPO / "benchmarks").glob("*.md"))
CODE = [REPO / "_zandrel_core.pyi", REPO / "pyproject.toml"]
for folder, patterns in {
    "python": ("*.py", "*.pyi"),
    "src": ("*.cpp", "*.h", "*.hpp"),
    "examples": ("*.py",),
    "benchmarks": ("*.py", "*.sh", "*.c"),
    "scripts": ("*.sh", "*.py", "*.txt"),
    "tests": ("*.py",),
    ".ci": ("*",),
}.items():
    for pattern in patterns:
        # Hidden folders hold no project code, only tools' files (benchmarks/.peer-venv, made by run.sh).
        CODE += sorted(
            p
            for p in (REPO / folder).rglob(pattern)
            if p.is_file()
            and p != Path(__file__)
            and not any(part.startswith(".") for part in p.relative_to(REPO / folder).parts[:-1])
        )

PAGE_ANCHOR = re.compile(r"(?<![\w./-])((?:\.\./)*(?:[\w-]+/)*[\w-]+\.md)#([\w-]+)")
IN_PAGE_LINK = re.compile(r"\]\(#([\w-]+)\)")
README_SECTION = re.compile(r"README's\s+\"([^\"]+)\"")


def slug(heading):
    """The anchor a heading gets: lower case, punctuation but hyphens and underscores dropped, spaces as hyphens."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def headings(page):
    """The headings of a Markdown page, outside code blocks."""
    found, fenced = [], False
    for line in page.read_text(encoding="utf-8").splitlines():
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and (match := re.match(r"#{1,6} (.+)", line)):
            found.append(match.group(1))
    return found


def anchors(page):
    """Every anchor of a page; a repeated heading gets -1, -2, ... as on the rendered page."""
    found, seen = set(), {}
    for heading in headings(page):
        base = slug(heading)
        found.add(f"{base}-{seen[base]}" if base in seen else base)
        seen[base] = seen.get(base, 0) + 1
    return found


def references():
    """(where, page, anchor) of every reference; a document's links are relative to its folder."""
    found = []
    for path in DOCUMENTS + CODE:
        text = path.read_text(encoding="utf-8", errors="replace")
        base = path.parent if path.suffix == ".md" else REPO
        where = path.relative_to(REPO)
        for number, line in enumerate(text.splitlines(), 1):
            for page, anchor in PAGE_ANCHOR.findall(line):
                found.append((f"{where}:{number}", (base / page).resolve(), anchor))
            if path.suffix == ".md":
                found += [(f"{where}:{number}", path, anchor) for anchor in IN_PAGE_LINK.findall(line)]
        # A quoted title may be wrapped onto the next line.
        for match in README_SECTION.finditer(text):
            number = text.count("\n", 0, match.start()) + 1
            found.append((f"{where}:{number}", REPO / "README.md", slug(" ".join(match.group(1).split()))))
    return found


REFERENCES = references()


@pytest.mark.parametrize(
    "heading, anchor",
    [
        ("`_zandrel_core` reference", "_zandrel_core-reference"),
        ("Files, pictures and the command line", "files-pictures-and-the-command-line"),
        ("Set-up", "set-up"),
        ("Machines without Python 3.14", "machines-without-python-314"),
    ],
)
def test_slug_is_the_rendered_anchor(heading, anchor):
    assert slug(heading) == anchor


def test_references_are_found_in_code_and_documents():
    # The scan itself works: known references of each kind are among those found.
    wheres = {where.split(":")[0] for where, _, _ in REFERENCES}
    assert {"python/zandrel/rendering.py", "README.md", "docs/core.md"} <= wheres
    assert (REPO / "docs" / "core.md", "huge-pages") in {(page, anchor) for _, page, anchor in REFERENCES}


@pytest.mark.parametrize("where, page, anchor", REFERENCES, ids=[f"{w}->{a}" for w, _, a in REFERENCES])
def test_reference_names_an_existing_heading(where, page, anchor):
    assert page.is_file(), f"{where}: no page {page}"
    assert anchor in anchors(page), f"{where}: {page.relative_to(REPO)} has no heading with anchor #{anchor}"
