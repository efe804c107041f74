// The installation as a run updates it: every change is carried out at once.
#pragma once

#include "copy/progress_form.h"
#include "copy/target_installation.h"

namespace setup::copy {

class RealInstallation : public TargetInstallation {
 public:
  // Files are installed with `progress`'s gauge and cancellation, and program starts are
  // reported to its screen.
  explicit RealInstallation(TProgressForm& progress) : progress_(progress) {}

  bool FileExists(std::string_view path) override;
  bool DirectoryExists(std::string_view path) override;
  std::optional<std::string> ReadKey(std::string_view path, std::string_view section,
                                     std::string_view key) override;
  std::string CurrentDirectory() override;
  bool ChangeDirectory(std::string_view dir) override;
  bool Apply(const Change& change) override;

 private:
  TProgressForm& progress_;
};

}  // namespace setup::copy
