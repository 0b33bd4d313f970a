#pragma once
// Forward declarations of the stores module: the stores AppState owns and
// the records other headers name by reference.

namespace pelunox::stores {

class ProviderStore;
class SessionStart;
class SessionStore;
class SettingsStore;
class SubagentRegistry;
class WorkspaceSettingsStore;
class WorkspaceStore;

}  // namespace pelunox::stores
