/*
 * Passes the command line to tossin::main, whose result becomes the exit code.
 */
#include "tossin.h"

int main(int argc, char** argv) { return tossin::main(argc, argv); }
