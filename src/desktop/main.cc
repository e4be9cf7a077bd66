/*
 * Passes the command line to the desktop run and returns its code.
 */
#include "desktop/run.h"

int main(int argc, char** argv) {
  return quorvane::desktop::run(argc, argv);
}
