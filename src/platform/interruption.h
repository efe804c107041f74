// What a signal that ends the installer leaves behind: nothing of ours. The temporary file of
// a replacement in progress (ReplacementFile) is removed, so the old file stays exactly as it
// was, and the process ends with 128 + the signal number, as a shell reports a killed program.
//
// SIGKILL and a power cut cannot be caught; what they leave, the next run that writes beside
// it removes (ReplacementFile).
#pragma once

#include <signal.h>

#include <initializer_list>

namespace setup::platform {

// Ends the process on each of `handled` as described above. A signal that the process was
// started with ignored (as under nohup) stays ignored. Call once, at start-up.
void EndCleanlyOnSignals(std::initializer_list<int> handled);

// Registers `path` as a temporary file to remove when a signal ends the process. Returns the
// number of its slot for ForgetTemporaryFile, or -1 when it cannot be registered (every slot
// is taken, or the path is too long); such a file is left to the next run's clean-up.
int RememberTemporaryFile(const char* path);

// Unregisters the slot `slot` (-1 does nothing).
void ForgetTemporaryFile(int slot);

// While it lives, a signal given to EndCleanlyOnSignals does not end the process: it is noted,
// and the run stops at its next chance as after Abbrechen (TProgressForm::Cancelled), so that
// an update that must be whole or nothing can put the installation back before it ends. Only
// the first signal counts; later ones are noted no more. Not nested.
class SignalsStopTheRun {
 public:
  SignalsStopTheRun();
  ~SignalsStopTheRun();
  SignalsStopTheRun(const SignalsStopTheRun&) = delete;
  SignalsStopTheRun& operator=(const SignalsStopTheRun&) = delete;
};

// The signal that a SignalsStopTheRun noted (0: none), so that the program can end with
// 128 + its number once the installation is put back. Stays set after the scope ends.
int SignalThatStoppedTheRun();

// Holds back the signals given to EndCleanlyOnSignals while it lives, so that a temporary
// file is created and registered as one step. A held-back signal arrives when it ends.
class SignalsHeldBack {
 public:
  SignalsHeldBack();
  ~SignalsHeldBack();
  SignalsHeldBack(const SignalsHeldBack&) = delete;
  SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

 private:
  bool held_ = false;
  sigset_t previous_;
};

}  // namespace setup::platform
