// The screen of a plan of the update (setup-cli --plan): the target checks show their message
// boxes as in a run, so a refusal reads the same; once the installation would begin, nothing of
// the copy is shown (no progress, no status texts, no final messages) since the plan lists it,
// but error and warning boxes and questions still are. Answers come from the screen beneath,
// which a plan gives no input, so a question is answered as an unattended run at the end of
// its input answers it. The disks of a set follow one another as in a run; past the last one
// given the plan ends, where a run would wait for the disk to be changed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "copy/screen.h"

namespace setup::cli {

class PlanScreen : public copy::Screen {
 public:
  explicit PlanScreen(copy::Screen& terminal) : terminal_(terminal) {}

  // The disks of a set after the first, in order.
  void SetFurtherDisks(std::vector<std::string> disks) { further_disks_ = std::move(disks); }

  copy::Answer ShowMessage(copy::MessageKind kind, std::string_view text,
                           copy::Buttons buttons) override;
  // The next disk of the set; nothing past the last one.
  std::optional<std::string> NextDisk(const std::string& source_dir) override;
  void DeliverPendingMessages() override {}
  void RequestEnd() override {}
  void SetCaption(std::string_view text) override;
  void SetFooter(std::string_view text) override;
  void SetStatus(std::string_view text) override;
  void RepaintMainWindow() override {}
  std::string DirLabel() const override { return terminal_.DirLabel(); }
  void SetDirLabel(std::string_view text) override { terminal_.SetDirLabel(text); }
  // The first time the progress window would be shown, the installation begins.
  void ShowProgress(bool visible) override;
  void SetFileName(std::string_view) override {}
  void SetGauge(int) override {}
  void ProgramStarted(const copy::ProgramStart&) override {}

 private:
  copy::Screen& terminal_;
  std::vector<std::string> further_disks_;
  std::size_t next_disk_ = 0;
  bool installing_ = false;
};

}  // namespace setup::cli
