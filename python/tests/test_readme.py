"""The README's example runs as written and prints what the README shows."""
import re
import subprocess
import sys


def _blocks(text):
    """The indented code blocks of the `## Python` section, in order."""
    section = text.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    return [re.sub(r"^    ", "", b, flags=re.M)
            for b in re.findall(r"(?:^    .*\n)+", section, flags=re.M)]


def _tokens(line):
    """A printed line's words, whatever the widths and the order of a
    frozenset's members."""
    return sorted(re.sub(r"[(),\[\]]", " ", line).split())


def test_the_readme_example_prints_what_it_shows(root):
    code, shown = _blocks((root / "README.md").read_text())[:2]
    assert len(code.strip().splitlines()) == 5
    printed = subprocess.run([sys.executable, "-c", code], capture_output=True,
                             text=True, check=True, cwd=root).stdout
    assert [_tokens(l) for l in printed.splitlines()] == [
        _tokens(l) for l in shown.splitlines()]
