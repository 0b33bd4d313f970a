# The tool definition tables are JSON files beside this script. They are
# compiled into the library as raw string literals, so the program carries
# them byte for byte and reads no file at run time.
#
# Included from src/agent/CMakeLists.txt, this file adds the build step and
# sets PELUNOX_AGENT_TOOL_DEFS_DATA to the generated source. Run with -P, it
# is that build step: it writes OUTPUT from the TABLES found in INPUT_DIR.

set(_pelunox_tool_def_tables
  files conversation diagnostics git memory_search time_codec_guard skill
  answer_persona_lesson channel_delegation subagent team_room office media
  persian speech computer memory_manager)

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(_dir ${CMAKE_CURRENT_LIST_DIR})
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/tool_defs_data.cpp)
  set(_inputs)
  foreach(_table IN LISTS _pelunox_tool_def_tables)
    list(APPEND _inputs ${_dir}/${_table}.json)
  endforeach()
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DINPUT_DIR=${_dir} -DOUTPUT=${_out} -P ${_dir}/embed.cmake
    DEPENDS ${_inputs} ${_dir}/embed.cmake
    COMMENT "Embedding the tool definition tables"
    VERBATIM)
  set(PELUNOX_AGENT_TOOL_DEFS_DATA ${_out})
  return()
endif()

set(_delim "pelunox_json")
set(_body "")
set(_cases "")
foreach(_table IN LISTS _pelunox_tool_def_tables)
  file(READ ${INPUT_DIR}/${_table}.json _text)
  string(FIND "${_text}" ")${_delim}\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${_table}.json contains the raw string delimiter")
  endif()
  string(APPEND _body
    "constexpr std::string_view k_${_table} = R\"${_delim}(${_text})${_delim}\";\n\n")
  string(APPEND _cases "    if (name == \"${_table}\")\n        return k_${_table};\n")
endforeach()

file(WRITE ${OUTPUT}.tmp
  "// Generated from src/agent/tool_defs/*.json by embed.cmake; do not edit.\n"
  "#include \"agent/tool_defs_data.hpp\"\n\n"
  "namespace pelunox::agent::tool_defs {\n\n"
  "namespace {\n\n"
  "${_body}"
  "}  // namespace\n\n"
  "std::string_view table_text(std::string_view name)\n{\n"
  "${_cases}"
  "    return {};\n}\n\n"
  "}  // namespace pelunox::agent::tool_defs\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
