# The browser scenarios of the settings pages (frontend/e2e/scenarios/Settings*.mjs),
# registered like the others; the MCP scenario runs a server from the npm peers,
# the MCP cut scenario the scripted stdio server.
set(PELUNOX_SETTINGS_E2E_SCENARIOS SettingsMcp SettingsMcpCut SettingsSecrets SettingsGuard SettingsConfinement SettingsSkills SettingsPlugins PluginPageReach SettingsLearnedRules SettingsSections
    SettingsProviderAddress SettingsProviderLimits)
foreach(scenario IN LISTS PELUNOX_SETTINGS_E2E_SCENARIOS)
  pelunox_e2e_test(${scenario} ${scenario} webui_e2e_harness)
endforeach()
set_property(TEST WebUiE2E.SettingsMcp APPEND PROPERTY FIXTURES_REQUIRED mcp_npm_peers)
