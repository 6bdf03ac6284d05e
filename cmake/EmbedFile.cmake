# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P EmbedFile.cmake
# Writes a C++ source defining `std::string_view SYMBOL()` over the bytes of INPUT.
file(READ "${INPUT}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Made at build time from ${INPUT}; do not edit.\n"
  "#include <string_view>\n"
  "namespace kestrune {\n"
  "namespace {\n"
  "constexpr char kBytes[] = {${bytes} '\\0'};\n"
  "}  // namespace\n"
  "std::string_view ${SYMBOL}() { return {kBytes, sizeof kBytes - 1}; }\n"
  "}  // namespace kestrune\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
