# The skill quality manifest (quality_manifest.md beside this script) is
# compiled into the pipeline library as a raw string literal, so the program
# carries it byte for byte and never reads it from disk.
#
# Included from src/secretary/CMakeLists.txt, this file adds the build step
# and sets PELUNOX_QUALITY_MANIFEST_DATA to the generated source. Run with
# -P, it is that build step: it writes OUTPUT from INPUT.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(_dir ${CMAKE_CURRENT_LIST_DIR})
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/quality_manifest_data.cpp)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${_dir}/quality_manifest.md -DOUTPUT=${_out} -P ${_dir}/embed.cmake
    DEPENDS ${_dir}/quality_manifest.md ${_dir}/embed.cmake
    COMMENT "Embedding the skill quality manifest"
    VERBATIM)
  set(PELUNOX_QUALITY_MANIFEST_DATA ${_out})
  return()
endif()

set(_delim "pelunox_md")
file(READ ${INPUT} _text)
string(FIND "${_text}" ")${_delim}\"" _clash)
if(NOT _clash EQUAL -1)
  message(FATAL_ERROR "quality_manifest.md contains the raw string delimiter")
endif()

file(WRITE ${OUTPUT}.tmp
  "// Generated from src/secretary/pipeline/resources/quality_manifest.md by embed.cmake; do not edit.\n"
  "#include \"secretary/pipeline/manifest.hpp\"\n\n"
  "namespace pelunox::secretary::pipeline {\n\n"
  "std::string_view quality_manifest()\n{\n"
  "    static constexpr std::string_view text = R\"${_delim}(${_text})${_delim}\";\n"
  "    return text;\n}\n\n"
  "}  // namespace pelunox::secretary::pipeline\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
