#include "backup/json_state.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

namespace setup::backup {
namespace {

const char* KindName(PathState::Kind kind) {
  switch (kind) {
    case PathState::Kind::Absent:
      return "absent";
    case PathState::Kind::File:
      return "file";
    case PathState::Kind::Folder:
      return "folder";
    case PathState::Kind::Link:
      return "link";
    case PathState::Kind::Other:
      return "other";
  }
  return "other";
}

bool IsUtf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

// `json` as a T: a whole number that T holds. A backup's records are text that anyone who may
// write the backup folder can change; a fraction or a number out of range (a uid of 1e30) is no
// record of ours, and converting it would be undefined. Throws std::invalid_argument.
template <typename T>
T WholeNumber(const nlohmann::json& json) {
  if (json.is_number_unsigned()) {
    const auto number = json.get<std::uint64_t>();
    if (std::in_range<T>(number)) return static_cast<T>(number);
  } else if (json.is_number_integer()) {
    const auto number = json.get<std::int64_t>();
    if (std::in_range<T>(number)) return static_cast<T>(number);
  }
  throw std::invalid_argument("not a whole number of its range: " + json.dump());
}

// The member `key` of `json` as WholeNumber reads it, or `absent` when there is none.
template <typename T>
T WholeNumberOr(const nlohmann::json& json, const char* key, T absent) {
  return json.contains(key) ? WholeNumber<T>(json.at(key)) : absent;
}

}  // namespace

void PutPath(nlohmann::json& json, const std::string& key, const std::string& path) {
  if (IsUtf8(path)) {
    json[key] = path;
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : path) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xf];
  }
  json[key + "_hex"] = hex;
}

std::string GetPath(const nlohmann::json& json, const std::string& key) {
  if (json.contains(key)) return json.at(key).get<std::string>();
  const std::string hex = json.at(key + "_hex").get<std::string>();
  std::string path;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    path += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return path;
}

nlohmann::json StateToJson(const PathState& state) {
  nlohmann::json json = {{"state", KindName(state.kind)}};
  if (state.kind == PathState::Kind::Link) {
    PutPath(json, "link", state.link_target);
    json["uid"] = state.uid;
    json["gid"] = state.gid;
    return json;
  }
  if (state.kind != PathState::Kind::File) return json;
  if (!state.sha256.empty()) json["sha256"] = state.sha256;
  json["mode"] = state.mode;
  json["uid"] = state.uid;
  json["gid"] = state.gid;
  json["size"] = state.size;
  json["inode"] = state.inode;
  json["modified_ns"] = state.modified_ns;
  if (!state.stored.empty()) {
    PutPath(json, "stored", state.stored);
    json["by"] = state.stored_by_link ? "link" : "copy";
  }
  return json;
}

PathState StateFromJson(const nlohmann::json& json) {
  PathState state;
  const std::string kind = json.at("state").get<std::string>();
  if (kind == "absent") {
    state.kind = PathState::Kind::Absent;
  } else if (kind == "folder") {
    state.kind = PathState::Kind::Folder;
  } else if (kind == "other") {
    state.kind = PathState::Kind::Other;
  } else if (kind == "link") {
    state.kind = PathState::Kind::Link;
    state.link_target = GetPath(json, "link");
    state.uid = WholeNumber<uid_t>(json.at("uid"));
    state.gid = WholeNumber<gid_t>(json.at("gid"));
  } else if (kind == "file") {
    state.kind = PathState::Kind::File;
    state.sha256 = json.value("sha256", "");
    state.mode = WholeNumber<mode_t>(json.at("mode"));
    state.uid = WholeNumber<uid_t>(json.at("uid"));
    state.gid = WholeNumber<gid_t>(json.at("gid"));
    state.size = WholeNumber<std::int64_t>(json.at("size"));
    state.inode = WholeNumberOr<std::uint64_t>(json, "inode", 0);
    state.modified_ns = WholeNumberOr<std::int64_t>(json, "modified_ns", 0);
    if (json.contains("stored") || json.contains("stored_hex"))
      state.stored = GetPath(json, "stored");
    // How a kept version was kept says something only where there is one: the manifest
    // writes it only then, so a manifest read back after it was written again is the same.
    state.stored_by_link = !state.stored.empty() && json.value("by", "") == "link";
  } else {
    throw std::invalid_argument("unknown state " + kind);
  }
  return state;
}

}  // namespace setup::backup
