#pragma once
// Where memories live: the folder of a company (shared by all it does), of a
// workspace folder (<data>/ai/sessions/<folder id>/memory) and of a connector
// channel (<data>/ai/channels/<sanitised id>/memory), and the lists of
// folders that extraction and the daily upkeep walk.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/locked.hpp"
#include "stores/forward.hpp"

namespace pelunox::memory {

// The nearest folder, from `path` upwards, holding an entry named ".git";
// `path` itself when there is none.
std::filesystem::path resolve_root(const std::filesystem::path& path);

// "<slug>-<16 hex digits>": the slug from the path's last component (ASCII
// letters and digits kept, others "-", 24 characters, dashes trimmed, "root"
// when empty), the hash SipHash-1-3 of the exact path text and a 0xFF byte.
std::string derive_id(const std::filesystem::path& path);

// <data>/ai/sessions/<derive_id of resolve_root of the folder>/memory
std::filesystem::path workspace_memory_dir(const std::filesystem::path& data_dir,
                                           const std::filesystem::path& folder);
// <data>/ai/channels/<sanitised channel id>/memory
std::filesystem::path channel_memory_dir(const std::filesystem::path& data_dir, std::string_view channel_id);

// The company of a chat session: its workspace's company, else the company
// of its folder, else of its channel; "default" otherwise. Each store's lock
// is held only for its own lookup.
std::string company_for_session(const std::filesystem::path& data_dir, Locked<stores::SessionStore>& sessions,
                                Locked<stores::WorkspaceStore>& workspaces, std::string_view session_id);

// The folders of one company: its company folder, then the existing
// workspace and channel folders that belong to it.
std::vector<std::filesystem::path> memory_roots_for(const std::filesystem::path& data_dir,
                                                    std::string_view company_id);

// Every memory folder: the company folders, then the existing "memory"
// folders under ai/sessions and ai/channels in listing order.
std::vector<std::filesystem::path> memory_roots(const std::filesystem::path& data_dir);

}  // namespace pelunox::memory
