/*
 * Passes the command line to run() and exits with its result.
 */
#include "app.h"

int main(int argc, char** argv) { return kinetta::desktop::run(argc, argv); }
