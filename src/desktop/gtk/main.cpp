#include "gtk_app.h"
#include "automation.h"

int main(int argc, char** argv) {
  kinetta::desktop::prepare_environment();
  return kinetta::desktop::run(argc, argv);
}
