/*
 * Passes the command line to RunWinzol, whose result becomes the exit code.
 */
#include "win/shell/main_dialog.h"

int main(int argc, char** argv) { return winzol::RunWinzol(argc, argv); }
