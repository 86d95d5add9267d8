/*
 * Hands the command line to RunKiravu and returns its exit code.
 */
#include "helpview/window/kiravu_window.h"

int main(int argc, char** argv) { return helpview::RunKiravu(argc, argv); }
