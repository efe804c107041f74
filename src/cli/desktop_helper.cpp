#include "cli/desktop_helper.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/form1.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/relay_screen.h"
#include "cli/terminal_screen.h"
#include "cli/transcript.h"
#include "cli/update_status.h"
#include "platform/paths.h"

namespace setup::cli {

int RunDesktopHelper(platform::Env& env, const std::vector<std::string>& args) {
  // The medium and the installation are taken once, here; everything after comes from the
  // user's side only as answers and clicks.
  if (args.size() != 3 || args[0] != "--medium" || args[1].empty() || args[1].front() != '/' ||
      args[2].empty() || args[2].front() != '/') {
    std::fprintf(stderr, "setup-cli: %s erwartet --medium MEDIUM ZIELVERZEICHNIS (ganze Pfade)\n",
                 kDesktopHelperOption);
    return kExitUsage;
  }
  // A write to the user's side after it has gone is noticed by the screen as its going, not
  // as a signal that ends the process.
  ::signal(SIGPIPE, SIG_IGN);

  Options options;
  options.media = {args[1]};
  options.target_dir = args[2];
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> nowhere(std::fopen("/dev/null", "r+e"),
                                                          std::fclose);
  if (!nowhere) {
    std::perror("setup-cli: /dev/null");
    return kExitFailed;
  }
  Transcript transcript(env);
  transcript.WriteTo(stderr);
  // What setup-cli would print goes nowhere: the user sees the windows.
  TerminalScreen terminal(options, transcript, nowhere.get(), nowhere.get());
  RelayScreen relay(terminal, STDIN_FILENO, STDOUT_FILENO);
  app::TForm1 form(relay, env);
  terminal.Attach(&form.ProgressForm());
  relay.Attach(&form);
  relay.Hello();
  std::string medium = args[1];
  if (medium.size() > 1 && medium.back() == '/') medium.pop_back();
  form.FormCreate(medium);
  terminal.ShowStatusTexts();
  const int status = UpdateStatus(form, *form.Button1Click());
  relay.End(status);
  return status;
}

}  // namespace setup::cli
