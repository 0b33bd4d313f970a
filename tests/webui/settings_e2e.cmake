# The browser scenarios of the settings pages (frontend/e2e/scenarios/Settings*.mjs),
# registered like the others; the MCP scenario runs a server from the npm peers,
# the MCP cut scenario the scripted stdio server.
set(PELUNOX_SETTINGS_E2E_SCENARIOS SettingsMcp SettingsMcpCut SettingsSecrets SettingsGuard SettingsConfinement SettingsSkills SettingsPlugins PluginPageReach SettingsLearnedRules SettingsSections
    SettingsProviderAddress SettingsProviderLimits)
foreach(scenario IN LISTS PELUNOX_SETTINGS_E2E_SCENARIOS)
  add_test(NAME WebUiE2E.${scenario}
           COMMAND ${PELUNOX_NODE} ${CMAKE_SOURCE_DIR}/frontend/e2e/run.mjs ${scenario}
                   $<TARGET_FILE:webui_e2e_harness> ${CMAKE_BINARY_DIR}/test-output/webui-e2e
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
  set_tests_properties(WebUiE2E.${scenario} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 LABELS webui)
endforeach()
set_tests_properties(WebUiE2E.SettingsMcp PROPERTIES FIXTURES_REQUIRED mcp_npm_peers)
