// kinetta.exe: a windowed (GUI subsystem) Unicode program.
#include "webview2_loader.h"
#include "win32_app.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  return kinetta::desktop::win32::run(instance, &kinetta::desktop::win32::load_webview2);
}
