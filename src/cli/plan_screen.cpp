#include "cli/plan_screen.h"

namespace setup::cli {

copy::Answer PlanScreen::ShowMessage(copy::MessageKind kind, std::string_view text,
                                     copy::Buttons buttons) {
  // The medium change and the final messages of a mode are the information boxes of an
  // installation; the plan says where the disks change and what the completion does.
  if (installing_ && kind == copy::MessageKind::Information) return copy::Answer::Ok;
  return terminal_.ShowMessage(kind, text, buttons);
}

std::optional<std::string> PlanScreen::NextDisk(const std::string& /*source_dir*/) {
  if (next_disk_ < further_disks_.size()) return further_disks_[next_disk_++];
  return std::nullopt;
}

void PlanScreen::SetCaption(std::string_view text) {
  if (!installing_) terminal_.SetCaption(text);
}

void PlanScreen::SetFooter(std::string_view text) {
  if (!installing_) terminal_.SetFooter(text);
}

void PlanScreen::SetStatus(std::string_view text) {
  if (!installing_) terminal_.SetStatus(text);
}

void PlanScreen::ShowProgress(bool visible) {
  if (visible) installing_ = true;
}

}  // namespace setup::cli
