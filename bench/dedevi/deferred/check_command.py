#!/usr/bin/env python3
"""The converter's command loads the stand-ins of poppler's libraries in
place of the real ones, opens a real one only when a conversion calls it,
and converts as the converter linked the usual way does.

    check_command.py COMMAND REFERENCE STAND_INS_DIR FIXTURES

COMMAND is pelunox-convert or dedevi_convert_file, REFERENCE
dedevi_convert (poppler's libraries loaded with it). The documents of
FIXTURES that are not PDFs (a docx, an odt, an xlsx) load no library but
the C library and libm: neither the PDF reader's nor any under it. The PDFs are made here, each a page of two
lines: with nothing between them; with a JPEG between them, drawn inline
or as an image object (poppler sets libjpeg up for the image's stream
either way); with a JPEG 2000 image object, which the text device skips.
Each must print what REFERENCE prints, with no message, and open the real
library behind a stand-in only where the page calls it: libjpeg for the
JPEGs, none for the others.
"""
import os
import re
import subprocess
import sys
import tempfile


def page(image=None, drawn=None):
    """A one-page PDF: two lines of Helvetica with, between them, the image
    IMAGE (24 by 16 pixels, bytes of a JPEG or a JPEG 2000 codestream) drawn
    as DRAWN: "inline" (a JPEG), or "object" (an image object of either)."""
    def line(y, text):
        return b"BT /F1 12 Tf 72 %d Td (%s) Tj ET\n" % (y, text)

    jpeg = image is not None and image.startswith(b"\xff\xd8")
    content = line(720, b"Before the picture")
    if drawn == "inline":
        content += b"q 48 0 0 32 72 660 cm\nBI /W 24 /H 16 /CS /RGB /BPC 8 /F /DCT ID\n" + image + b"\nEI Q\n"
    elif drawn == "object":
        content += b"q 48 0 0 32 72 660 cm /Im1 Do Q\n"
    content += line(620, b"After the picture")
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >>"
               b" /XObject << /Im1 6 0 R >> >> /Contents 4 0 R >>",
               b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    if drawn == "object":
        colours = b" /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode" if jpeg else b" /Filter /JPXDecode"
        objects.append(b"<< /Type /XObject /Subtype /Image /Width 24 /Height 16" + colours
                       + b" /Length %d >>\nstream\n" % len(image) + image + b"\nendstream")
    else:
        objects.append(b"<< >>")
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def loaded(command, path, work):
    """Exit code, output, messages and the files of every object the
    loader initialised (its log kept apart from the command's messages)."""
    log = os.path.join(work, "loader")
    environment = dict(os.environ, LD_DEBUG="libs", LD_DEBUG_OUTPUT=log)
    done = subprocess.run([command, path], capture_output=True, timeout=60, env=environment)
    objects = set()
    for name in os.listdir(work):
        if name.startswith("loader."):
            with open(os.path.join(work, name)) as f:
                objects |= {os.path.realpath(line.split("calling init: ", 1)[1].strip()) for line in f if "calling init: " in line}
            os.remove(os.path.join(work, name))
    return done.returncode, done.stdout, done.stderr, objects


def main():
    command, reference, stand_ins, fixtures = sys.argv[1:5]
    stand_ins = os.path.realpath(stand_ins)
    # The shared objects alone: the folder may hold their generated sources
    # and symbol maps beside them.
    names = sorted(n for n in os.listdir(stand_ins) if re.fullmatch(r".+\.so(\.[0-9]+)*", n))
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for file_name in ("sample.docx", "sample.odt", "sample.xlsx"):
            path = os.path.join(fixtures, file_name)
            status, out, messages, objects = loaded(command, path, work)
            expected = subprocess.run([reference, path], capture_output=True, timeout=60)
            if (status, out, messages) != (0, expected.stdout, b"") or expected.returncode != 0:
                failures.append(f"{file_name}: exit {status}, messages {messages[:300]!r}; "
                                f"the converter: exit {expected.returncode}")
            others = sorted(o for o in objects
                            if not os.path.basename(o).startswith(("ld-linux", "libc.so", "libm.so")))
            if others:
                failures.append(f"{file_name}: loaded {others}")
        pictures = {}
        for kind, options in (("jpg", ["-pix_fmt", "yuvj420p"]), ("j2k", ["-c:v", "jpeg2000", "-pix_fmt", "rgb24"])):
            picture = os.path.join(work, "picture." + kind)
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=0x3366cc:s=24x16",
                            "-frames:v", "1", *options, picture], check=True, timeout=60)
            with open(picture, "rb") as f:
                pictures[kind] = f.read()
        cases = [("text.pdf", page(), set()),
                 ("inline-jpeg.pdf", page(pictures["jpg"], "inline"), {"libjpeg.so.62"}),
                 ("jpeg-object.pdf", page(pictures["jpg"], "object"), {"libjpeg.so.62"}),
                 ("jpeg2000-object.pdf", page(pictures["j2k"], "object"), set())]
        for file_name, document, opened in cases:
            path = os.path.join(work, file_name)
            with open(path, "wb") as f:
                f.write(document)
            status, out, messages, objects = loaded(command, path, work)
            expected = subprocess.run([reference, path], capture_output=True, timeout=60)
            if (status, out, messages) != (0, expected.stdout, b"") or expected.returncode != 0:
                failures.append(f"{file_name}: exit {status}, {out!r}, messages {messages[:300]!r}; "
                                f"the converter: exit {expected.returncode}, {expected.stdout!r}")
            if b"Before the picture" not in out or b"After the picture" not in out:
                failures.append(f"{file_name}: text missing from {out!r}")
            # Every stand-in was loaded from its folder in place of its library...
            missing = [n for n in names if os.path.join(stand_ins, n) not in objects]
            if missing:
                failures.append(f"{file_name}: stand-ins not loaded: {missing}")
            # ...and a real library was loaded only where the page calls it.
            real = {n for n in names for o in objects
                    if os.path.basename(o).startswith(n) and os.path.dirname(o) != stand_ins}
            if real != opened:
                failures.append(f"{file_name}: real libraries loaded {sorted(real)}, expected {sorted(opened)}")
    if len(names) < 10:
        failures.append(f"too few stand-ins in {stand_ins}: {names}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
