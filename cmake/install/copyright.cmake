# Writes the package's copyright file (Debian's machine-readable format) from
# the repository's LICENSE:
#   cmake -DLICENSE=<LICENSE> -DOUT=<copyright> -P copyright.cmake
file(READ ${LICENSE} text)
string(STRIP "${text}" text)
# The licence's text as a field's continuation lines: each indented, an
# empty line written " ."
string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
string(REGEX REPLACE "\n" "\n " text "${text}")
file(WRITE ${OUT} "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: PeluNox
Upstream-Contact: PeluNox <support@pelunox.app>
Comment: The executable pelunox includes, linked from the static archives of
 Debian's own packages, zlib (zlib1g-dev, Zlib licence), libdeflate
 (libdeflate-dev, MIT), OpenSSL (libssl-dev, Apache-2.0), RE2 (libre2-dev,
 BSD-3-clause) and PCRE2 (libpcre2-dev, BSD-3-clause); their copyright files
 are /usr/share/doc/<package>/copyright of those packages.

Files: *
Copyright: 2026-2027 PeluNox
License: proprietary
 ${text}
")
