/*
 * Passes the command line to dumaro::main and returns its exit code.
 */
#include "dumaro.h"

int main(int argc, char** argv) { return dumaro::main(argc, argv); }
