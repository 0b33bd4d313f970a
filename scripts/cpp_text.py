"""C++ sources as the project's checks read them.

strip() blanks comments, string and character literals and preprocessor
lines, keeping the line count, so a pattern never matches inside them and
a line number found after still names the line of the source; tokens()
then yields each token with its line.
"""

import os
import re

SOURCE_EXTS = (".cpp", ".hpp", ".h", ".cc")

RAW_STRING = re.compile(r'R"([^(\s]*)\((?:.|\n)*?\)\1"')
STRING_OR_COMMENT = re.compile(r'//[^\n]*|/\*(?:.|\n)*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'')
DIRECTIVE = re.compile(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", re.M)


def keep_lines(match):
    """What a blanked piece becomes: its line breaks and a space."""
    return "\n" * match.group(0).count("\n") + " "


def strip(text, blank=keep_lines):
    text = RAW_STRING.sub(blank, text)
    text = STRING_OR_COMMENT.sub(blank, text)
    return DIRECTIVE.sub(blank, text)


def tokens(text, token):
    """Each match of `token` in `text`, with its line (from 1)."""
    line = 1
    pos = 0
    for m in token.finditer(text):
        line += text.count("\n", pos, m.start())
        pos = m.start()
        yield m.group(0), line


def source_files(root, folders):
    """Every C++ source and header under the folders of `root`, in a stable order."""
    for folder in folders:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_EXTS):
                    yield os.path.join(dirpath, name)
