/*
 * Passes the command line to korval::main and exits with its result.
 */
#include "korval.h"

int main(int argc, char** argv) { return korval::main(argc, argv); }
