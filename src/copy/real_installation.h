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
  RealInstallation(TProgressForm& progress, platform::Env& env)
      : progress_(progress), own_run_(std::in_place, env), run_(*own_run_) {}
  // Transitional: for callers that do not hand the environment yet; the changes are made in the
  // run in place when there is one (the caller's), else in one of the installation's own.
  explicit RealInstallation(TProgressForm& progress)
      : progress_(progress), joined_run_(std::in_place), run_(joined_run_->get()) {}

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
  std::optional<platform::RunState> own_run_;
  std::optional<platform::JoinedRun> joined_run_;  // Transitional, with its constructor
  platform::RunState& run_;
};

}  // namespace setup::copy
