#pragma once
// Forward declarations of the Secretary's records and manager.

namespace pelunox::secretary {

struct SecretaryConfig;
struct WebApp;
struct WebAppAction;
struct WebAppArg;
struct WebAppInput;
struct WebAppSpec;
struct DaemonSeen;
class BrowserRegistry;
class SecretaryManager;

}  // namespace pelunox::secretary
