#include "platform/interruption.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/replacement_batch.h"

namespace setup::platform {
namespace {

// The handler reads the registered paths, so they live in fixed storage that it can read at
// any moment: a path is written while its slot is not armed, and only then armed. Every access
// of the state is a lock-free atomic, which a signal handler may use.
enum SlotState : int { kFree, kFilling, kArmed };
struct Slot {
  std::atomic<int> state;
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);

// One copy in progress, the files a batch keeps waiting, and a Server.ini write are the most at
// once; the rest is room to spare.
constexpr int kSlots = 8 + static_cast<int>(kMaxWaitingReplacements);
Slot slots[kSlots];

// The signals that have our handler; empty until EndCleanlyOnSignals.
sigset_t handled_signals;
bool any_handled = false;

// Set while a SignalsStopTheRun lives; the first signal noted then.
std::atomic<bool> stopping_the_run{false};
std::atomic<int> noted_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void RemoveTemporaryFilesAndExit(int signal) {
  if (stopping_the_run.load(std::memory_order_acquire)) {
    int none = 0;
    noted_signal.compare_exchange_strong(none, signal);
    return;
  }
  // Only async-signal-safe calls: unlink and _exit, made here directly, as no call through the
  // environment (env.h) is safe in a signal handler.
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kArmed) ::unlink(slot.path);
  }
  ::_exit(128 + signal);
}

}  // namespace

void EndCleanlyOnSignals(std::initializer_list<int> signals) {
  sigemptyset(&handled_signals);
  for (int signal : signals) sigaddset(&handled_signals, signal);
  for (int signal : signals) {
    struct sigaction old = {};
    if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = RemoveTemporaryFilesAndExit;
    action.sa_mask = handled_signals;  // a second signal waits for the first to finish
    if (::sigaction(signal, &action, nullptr) == 0) any_handled = true;
  }
}

int RememberTemporaryFile(const char* path) {
  const std::size_t length = std::strlen(path);
  if (length >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(slots[i].path, path, length + 1);
    slots[i].state.store(kArmed, std::memory_order_release);
    return i;
  }
  return -1;
}

void ForgetTemporaryFile(int slot) {
  if (slot >= 0 && slot < kSlots) slots[slot].state.store(kFree, std::memory_order_release);
}

SignalsStopTheRun::SignalsStopTheRun() { stopping_the_run.store(true, std::memory_order_release); }

SignalsStopTheRun::~SignalsStopTheRun() {
  stopping_the_run.store(false, std::memory_order_release);
}

int SignalThatStoppedTheRun() { return noted_signal.load(std::memory_order_acquire); }

SignalsHeldBack::SignalsHeldBack() {
  held_ = any_handled && ::pthread_sigmask(SIG_BLOCK, &handled_signals, &previous_) == 0;
}

SignalsHeldBack::~SignalsHeldBack() {
  if (held_) ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace setup::platform
