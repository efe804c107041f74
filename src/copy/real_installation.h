// The installation as a run updates it: every change is carried out at once.
#pragma once

#include <optional>
#include <utility>

#include "copy/progress_form.h"
#include "copy/target_installation.h"
#include "platform/env.h"
#include "platform/run_state.h"

namespace setup::copy {

class RealInstallation : public TargetInstallation {
 public:
  // Files are installed with `progress`'s gauge and cancellation, and program starts are
  // reported to its screen. Every change is made through `env`, in a run of the installation's
  // own, which whoever locks the installation or records its changes takes from Run().
  RealInstallation(TProgressForm& progress, platform::Env& env) : progress_(progress), run_(env) {}

  platform::RunState& Run() override { return run_; }

  bool FileExists(std::string_view path) override;
  bool DirectoryExists(std::string_view path) override;
  std::optional<std::string> ReadKey(std::string_view path, std::string_view section,
                                     std::string_view key) override;
  std::string CurrentDirectory() override;
  platform::Result ChangeDirectory(std::string_view dir) override;
  platform::Result Apply(const Change& change) override;
  // A replacement batch for the table's installed files, and with it the folder index: the
  // folders of the medium and the installation are read once, and the files reach the disk
  // in groups, all of them by the scope's Finish. While the batch waits for the disk, the
  // screen is told (Screen::WaitingForDisk).
  std::unique_ptr<TableScope> OpenTableScope() override;

 private:
  TProgressForm& progress_;
  platform::RunState run_;
};

}  // namespace setup::copy
