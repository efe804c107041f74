// PathState as JSON, shared by the journal and the manifest.
#pragma once

#include <nlohmann/json.hpp>

#include "backup/path_state.h"

namespace setup::backup {

nlohmann::json StateToJson(const PathState& state);

// Sets `json[key]` to `path`. A path that is not valid UTF-8 (a name made elsewhere) is kept
// byte for byte as `key`_hex instead, so every path reads back exactly as it was written.
void PutPath(nlohmann::json& json, const std::string& key, const std::string& path);

// The path PutPath stored under `key`. Throws nlohmann::json::exception when there is none.
std::string GetPath(const nlohmann::json& json, const std::string& key);

// Throws nlohmann::json::exception when `json` is not a state.
PathState StateFromJson(const nlohmann::json& json);

}  // namespace setup::backup
