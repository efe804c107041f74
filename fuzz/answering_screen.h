// A Screen for the fuzz targets that run a whole update: it answers every question Yes (every
// other box OK), has no further disk for a medium change, and shows nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "copy/screen.h"

namespace setup::fuzz {

class AnsweringScreen final : public copy::Screen {
 public:
  copy::Answer ShowMessage(copy::MessageKind /*kind*/, std::string_view /*text*/,
                           copy::Buttons buttons) override {
    return buttons == copy::Buttons::YesNo ? copy::Answer::Yes : copy::Answer::Ok;
  }
  std::optional<std::string> NextDisk(const std::string& /*source_dir*/) override {
    return std::nullopt;
  }
  void DeliverPendingMessages() override {}
  void RequestEnd() override {}
  void SetCaption(std::string_view /*text*/) override {}
  void SetFooter(std::string_view /*text*/) override {}
  void SetStatus(std::string_view /*text*/) override {}
  void RepaintMainWindow() override {}
  std::string DirLabel() const override { return dir_label_; }
  void SetDirLabel(std::string_view text) override { dir_label_ = text; }
  void ShowProgress(bool /*visible*/) override {}
  void SetFileName(std::string_view /*text*/) override {}
  void SetGauge(int /*percent*/) override {}
  void ProgramStarted(const copy::ProgramStart& /*start*/) override {}

 private:
  std::string dir_label_;
};

}  // namespace setup::fuzz
