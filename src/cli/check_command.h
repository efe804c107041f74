// setup-cli --check: the findings of the medium check, printed for the medium's author.
#pragma once

#include <cstdio>
#include <vector>

#include "app/medium_check.h"
#include "cli/transcript.h"
#include "platform/env.h"

namespace setup::cli {

// Checks the medium of `disks`, in a run of its own on `env`, and writes each finding as one line
// "FILE:LINE: SEVERITY: TEXT" to `out` and as a `finding` event to `transcript`. Returns the exit
// status: 0 when no finding is an error, 1 otherwise.
int RunCheck(platform::Env& env, const std::vector<app::MediumDisk>& disks, Transcript& transcript,
             std::FILE* out);

}  // namespace setup::cli
