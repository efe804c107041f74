// The base of every installation that wraps another one (the backup, the recording decorator
// of the tests): it passes every read, change and note on to the installation it wraps, so
// that a wrapper overrides only what it adds and never loses a note it did not think of.
#pragma once

#include "copy/target_installation.h"

namespace setup::copy {

class ForwardingInstallation : public TargetInstallation {
 public:
  // `inner` must outlive this.
  explicit ForwardingInstallation(TargetInstallation& inner) : inner_(inner) {}

  platform::RunState& Run() override { return inner_.Run(); }
  bool FileExists(std::string_view path) override { return inner_.FileExists(path); }
  bool DirectoryExists(std::string_view path) override { return inner_.DirectoryExists(path); }
  std::optional<std::string> ReadKey(std::string_view path, std::string_view section,
                                     std::string_view key) override {
    return inner_.ReadKey(path, section, key);
  }
  std::string CurrentDirectory() override { return inner_.CurrentDirectory(); }
  platform::Result ChangeDirectory(std::string_view dir) override {
    return inner_.ChangeDirectory(dir);
  }
  platform::Result Apply(const Change& change) override { return inner_.Apply(change); }
  std::unique_ptr<TableScope> OpenTableScope() override { return inner_.OpenTableScope(); }

  void AtLine(int line) override { inner_.AtLine(line); }
  void Explain(std::string_view reason) override { inner_.Explain(reason); }
  void Skipped(std::string_view source, std::string_view reason) override {
    inner_.Skipped(source, reason);
  }
  void Stopped(std::string_view reason) override { inner_.Stopped(reason); }
  void MediumChanged(std::string_view source_dir) override { inner_.MediumChanged(source_dir); }
  void PutBackFirst(std::string_view record, std::string_view reason) override {
    inner_.PutBackFirst(record, reason);
  }

 private:
  TargetInstallation& inner_;
};

}  // namespace setup::copy
