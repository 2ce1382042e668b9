"""report.html: one self-contained page (every script and style inline, no
request made) from a plain data value (page_data.page_value), with the
template, script and style of page/ beside this file and the chart library
of Debian's libjs-chart.js.

The data goes in as JSON inside <script type="application/json">, with <, >
and & escaped, and the page's script puts every name into the document as
text (textContent, attribute setters), never as markup. The page's policy
lets only its own two scripts and its style apply (by their hashes) and
loads nothing: a handler that a name smuggled into an element could not run
either."""
import base64
import hashlib
import html
import json
import os
import re
from typing import Optional

FORMAT = "blocktally-sweep page 1"
# Where Debian's libjs-chart.js puts its browser build; cmake --install leaves
# the sweep to find it there.
LIBRARY_PATHS = ("/usr/share/javascript/chart.js/chart.min.js",)
NEEDS = ("the charts need Debian's package libjs-chart.js (tools/setup installs it); the page "
         "has the table and the facts")
_PLACEHOLDER = re.compile("@(POLICY|TITLE|STYLE|DATA|LIBRARY|SCRIPT)@")
HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page")


def chart_library() -> Optional[str]:
    """The text of the first chart library found, or None."""
    for path in LIBRARY_PATHS:
        try:
            with open(path, encoding="utf-8") as f:
                return f.read()
        except OSError:
            continue
    return None


def data_json(value: dict) -> str:
    """JSON that no HTML parser can end early: every <, > and & as \\u escape
    (JSON.parse reads them back)."""
    text = json.dumps(value, ensure_ascii=True, allow_nan=False, separators=(",", ":"))
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def _inline(script: str) -> str:
    """A script as it can stand inside <script>...</script>."""
    lower = script.lower()
    if "</script" in lower or "<!--" in lower:
        raise ValueError("a script that would end its own element")
    return script


def _read(name: str) -> str:
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        return f.read()


def _hash(script: str) -> str:
    return "'sha256-" + base64.b64encode(hashlib.sha256(script.encode()).digest()).decode() + "'"


def render(value: dict, library: Optional[str]) -> str:
    """The page's text."""
    value = dict(value, page={"charts": library is not None, "needs": NEEDS})
    scripts = [_inline(library or "/* no chart library */"), _inline(_read("page.js"))]
    style = _read("page.css")
    policy = (f"default-src 'none'; style-src {_hash(style)}; script-src " +
              " ".join(_hash(s) for s in scripts))
    parts = {"@POLICY@": html.escape(policy), "@TITLE@": html.escape(value.get("title") or ""),
             "@STYLE@": style, "@DATA@": data_json(value),
             "@LIBRARY@": scripts[0], "@SCRIPT@": scripts[1]}
    # One pass: nothing substituted is read again as a placeholder.
    return _PLACEHOLDER.sub(lambda m: parts[m.group()], _read("template.html"))


def write(path: str, value: dict, library: Optional[str]) -> None:
    with open(path, "w", encoding="utf-8") as f:
        f.write(render(value, library))
