#!/usr/bin/env bash
# The legacy Word, PowerPoint and RTF readers as whole commands under
# hyperfine, against the reference programs on the same files in the same
# run:
#   - a long Word 97 document (LibreOffice from generated OpenDocument text)
#     against antiword (goal: within 2x);
#   - a PowerPoint 97 deck of 300 slides (pandoc, then LibreOffice) against
#     catppt (goal: within 2x);
#   - a long RTF document (LibreOffice, from the same text) against
#     pandoc -f rtf -t gfm (goal: at most 0.25x);
#   - the brace bomb on its own (goal: under 5 s; the limit test
#     LegacyReaderLimits prints the figures of all three legacy bombs).
# Usage: legacy_bench.sh <build folder> [runs]
set -euo pipefail

build="$(cd "${1:?usage: legacy_bench.sh <build folder> [runs]}" && pwd)"
runs="${2:-3}"
convert="$build/bench/dedevi/dedevi_convert_file"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

soffice() {
  command soffice -env:UserInstallation="file://$work/profile" --headless --norestore "$@" >/dev/null 2>&1
}

/usr/bin/python3 - "$work" <<'PY'
import sys
out = sys.argv[1]
words = "the quick survey of northern sites found steady readings across every station".split()
with open(f"{out}/long.fodt", "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<office:document '
            'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
            'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
            'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" office:version="1.3" '
            'office:mimetype="application/vnd.oasis.opendocument.text"><office:body><office:text>\n')
    for section in range(400):
        f.write(f'<text:h text:outline-level="2">Section {section}</text:h>\n')
        for p in range(20):
            line = " ".join(words[(section + p + i) % len(words)] for i in range(40))
            f.write(f"<text:p>{line}.</text:p>\n")
        f.write('<table:table><table:table-column table:number-columns-repeated="3"/>')
        for r in range(4):
            f.write("<table:table-row>" + "".join(f"<table:table-cell><text:p>{section}-{r}-{c}</text:p></table:table-cell>" for c in range(3)) + "</table:table-row>")
        f.write("</table:table>\n")
    f.write("</office:text></office:body></office:document>\n")
with open(f"{out}/deck.md", "w") as f:
    for s in range(300):
        f.write(f"# Slide {s}\n\n- first point of slide {s}\n- second point with more words\n  - a nested point\n\n")
PY
soffice --convert-to 'doc:MS Word 97' --outdir "$work" "$work/long.fodt"
soffice --convert-to 'rtf:Rich Text Format' --outdir "$work" "$work/long.fodt"
pandoc "$work/deck.md" -o "$work/deck.pptx"
soffice --convert-to odp --outdir "$work" "$work/deck.pptx"
soffice --convert-to 'ppt:MS PowerPoint 97' --outdir "$work" "$work/deck.odp"
ls -l "$work/long.doc" "$work/long.rtf" "$work/deck.ppt"

hyperfine --runs "$runs" --export-markdown "$work/doc.md" \
  -n ours "$convert $work/long.doc" -n antiword "antiword $work/long.doc"
hyperfine --runs "$runs" --export-markdown "$work/ppt.md" \
  -n ours "$convert $work/deck.ppt" -n catppt "catppt $work/deck.ppt"
hyperfine --runs "$runs" --export-markdown "$work/rtf.md" \
  -n ours "$convert $work/long.rtf" -n pandoc "pandoc -f rtf -t gfm $work/long.rtf"
cat "$work/doc.md" "$work/ppt.md" "$work/rtf.md"

# The bombs of the limit test.
/usr/bin/python3 - "$work" <<'PY'
import struct, sys
out = sys.argv[1]
with open(f"{out}/braces.rtf", "wb") as f:
    f.write(b"{\\rtf1 " + b"{" * (64 << 20))
PY
/usr/bin/time -f "brace bomb: %e s, peak %M KB" "$convert" "$work/braces.rtf" >/dev/null 2>"$work/err" || true
tail -1 "$work/err"
