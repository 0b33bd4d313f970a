# Writes the dynamic symbol list of the executable (a cmake -P script run
# whenever one of its run-time libraries is built again):
#
#   cmake -DNM=<nm> -DOUT=<list> -DMODULES=<lib.so;...> -P exports.cmake
#
# The executable exports only what those libraries take from it, not every
# symbol of its own: exporting all of them fills the dynamic symbol table
# with some 30000 names (8 MB of strings) that the loader reads at every
# start, in every role. Listed are
#   - the libraries' undefined C++ symbols without a version (the versioned
#     ones come from the C and C++ runtimes; those of the UI toolkit are C);
#   - the data objects of vague linkage they define (static members of
#     templates, guard variables, Asio's service ids), so that each such
#     object stays one object shared with the executable's copy. Type
#     information and vtables are left out: copies of them compare equal.
# The list is rewritten only when it changes, so that the executable is not
# linked again for nothing.

if(NOT NM OR NOT OUT OR NOT MODULES)
  message(FATAL_ERROR "exports.cmake needs NM, OUT and MODULES")
endif()

set(symbols "")
foreach(module IN LISTS MODULES)
  execute_process(COMMAND ${NM} -D --undefined-only --format=just-symbols ${module}
    OUTPUT_VARIABLE undefined RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} cannot read ${module}")
  endif()
  string(REPLACE "\n" ";" undefined "${undefined}")
  foreach(name IN LISTS undefined)
    if(name MATCHES "^_Z" AND NOT name MATCHES "@")
      list(APPEND symbols ${name})
    endif()
  endforeach()
  execute_process(COMMAND ${NM} -D --defined-only ${module}
    OUTPUT_VARIABLE defined RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} cannot read ${module}")
  endif()
  string(REPLACE "\n" ";" defined "${defined}")
  foreach(line IN LISTS defined)
    if(line MATCHES "^[0-9a-fA-F]+ [Vu] ([^ @]+)")
      set(name ${CMAKE_MATCH_1})
      if(NOT name MATCHES "^_ZT[ISV]")
        list(APPEND symbols ${name})
      endif()
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES symbols)
list(SORT symbols)

set(text "{\n")
foreach(name IN LISTS symbols)
  string(APPEND text "  ${name};\n")
endforeach()
string(APPEND text "};\n")
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
