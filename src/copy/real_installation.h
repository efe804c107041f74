// The installation as a run updates it: every change is carried out at once.
#pragma once

#include "copy/progress_form.h"
#include "copy/target_installation.h"
#include "platform/env.h"

namespace setup::copy {

class RealInstallation : public TargetInstallation {
 public:
  // Files are installed with `progress`'s gauge and cancellation, and program starts are
  // reported to its screen.
  explicit RealInstallation(TProgressForm& progress)
      : RealInstallation(progress, platform::CurrentEnv()) {}
  // Changes made through `env`.
  RealInstallation(TProgressForm& progress, platform::Env& env) : progress_(progress), env_(env) {}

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
  [[maybe_unused]] platform::Env& env_;
};

}  // namespace setup::copy
