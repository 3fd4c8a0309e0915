/*
 * Prepares environment and web engine before run() initialises GTK, then returns its status.
 */
#include "gtk_app.h"
#include "automation.h"
#include "page_view.h"

int main(int argc, char** argv) {
  kinetta::desktop::prepare_environment();
  kinetta::desktop::prepare_web_engine();
  return kinetta::desktop::run(argc, argv);
}
