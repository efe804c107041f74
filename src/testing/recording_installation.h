// A TargetInstallation for tests: passes every read, change and note on to another one (the
// real installation, or a plan) and records each change on its way, described in one line.
#pragma once

#include <string>
#include <vector>

#include "copy/forwarding_installation.h"

namespace setup::testing {

class RecordingInstallation : public copy::ForwardingInstallation {
 public:
  // Paths below `target_root` are described as "T/...", below `medium_root` as "M/...".
  RecordingInstallation(copy::TargetInstallation& inner, std::string target_root,
                        std::string medium_root)
      : ForwardingInstallation(inner),
        target_root_(std::move(target_root)),
        medium_root_(std::move(medium_root)) {}

  // Each change applied so far, as Describe writes it.
  const std::vector<std::string>& changes() const { return changes_; }

  platform::Result Apply(const copy::Change& change) override;

 private:
  std::string target_root_;
  std::string medium_root_;
  std::vector<std::string> changes_;
};

// A change in one line, with `target_root` written as "T" and `medium_root` as "M", so that
// tests can spell paths briefly: "mkdir T/SUB", "install M/A.TXT -> T/A.TXT",
// "write T/Server.ini [S] K: old -> new" (old "-" when the key was absent),
// "start T/P a b in T/D".
std::string Describe(const copy::Change& change, const std::string& target_root,
                     const std::string& medium_root);

}  // namespace setup::testing
