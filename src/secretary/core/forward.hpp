#pragma once
// Forward declarations of the Secretary's records, manager and handles.

namespace pelunox::secretary {

struct SecretaryConfig;
struct WebApp;
struct WebAppAction;
struct WebAppArg;
struct WebAppInput;
struct WebAppProfile;
struct DaemonSeen;
class BrowserRegistry;
class SecretaryManager;
struct SecretaryHandle;
class SharedSecretary;

}  // namespace pelunox::secretary
