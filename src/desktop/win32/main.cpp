// kinetta.exe: a windowed (GUI subsystem) Unicode program.
#include "webview2_loader.h"
#include "win32_app.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  namespace win32 = kinetta::desktop::win32;
  return win32::run(instance, &win32::load_webview2, win32::start_options_of_this_process());
}
