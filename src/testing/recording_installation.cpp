#include "testing/recording_installation.h"

namespace setup::testing {
namespace {

struct Roots {
  const std::string& target;
  const std::string& medium;
};

// The target root is tried first, so it wins where both match. An empty root would be a prefix of
// every path and is skipped; a path below neither root stays whole.
std::string Short(const std::string& path, const Roots& roots) {
  for (const auto& [root, name] : {std::pair(roots.target, "T"), std::pair(roots.medium, "M")}) {
    if (!root.empty() && path.compare(0, root.size(), root) == 0) {
      return name + path.substr(root.size());
    }
  }
  return path;
}

}  // namespace

platform::Result RecordingInstallation::Apply(const copy::Change& change) {
  changes_.push_back(Describe(change, target_root_, medium_root_));
  return ForwardingInstallation::Apply(change);
}

std::string Describe(const copy::Change& change, const std::string& target_root,
                     const std::string& medium_root) {
  using Kind = copy::Change::Kind;
  const Roots root{target_root, medium_root};
  const std::string path = Short(change.path, root);
  switch (change.kind) {
    case Kind::MakeFolder:
      return "mkdir " + path;
    case Kind::PlaceFile:
      return "install " + Short(change.source, root) + " -> " + path;
    case Kind::DeleteFile:
      return "delete " + path;
    case Kind::RenameFile:
      return "rename " + Short(change.source, root) + " -> " + path;
    case Kind::CopyFile:
      return "copy " + Short(change.source, root) + " -> " + path;
    case Kind::WriteKey:
      return "write " + path + " [" + change.section + "] " + change.key + ": " +
             change.old_value.value_or("-") + " -> " + change.value;
    case Kind::AppendLine:
      return "append " + path + ": " + change.value;
    case Kind::StartProgram: {
      std::string text = "start " + path;
      for (const std::string& arg : change.args) text += " " + Short(arg, root);
      return text + " in " + Short(change.cwd, root);
    }
  }
  return "";
}

}  // namespace setup::testing
