# The browser scenarios of the interface's languages, dates, access and text (the
# .mjs files beside this one), registered like the others.
set(PELUNOX_LANGUAGE_E2E language_dates access_walk markdown_tables chunk_offline)
foreach(scenario IN LISTS PELUNOX_LANGUAGE_E2E)
  add_test(NAME WebUiE2E.${scenario}
           COMMAND ${PELUNOX_NODE} ${CMAKE_SOURCE_DIR}/frontend/e2e/run.mjs ${CMAKE_CURRENT_SOURCE_DIR}/${scenario}.mjs
                   $<TARGET_FILE:webui_e2e_harness> ${CMAKE_BINARY_DIR}/test-output/webui-e2e
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
  set_tests_properties(WebUiE2E.${scenario} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 LABELS webui)
endforeach()
# Every screen twice in two languages: more than the others' time.
set_tests_properties(WebUiE2E.access_walk PROPERTIES TIMEOUT 600)
