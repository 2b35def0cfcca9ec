/*
 * Hands the process arguments to pellix::main and returns its exit code.
 */
#include "pellix.h"

int main(int argc, char** argv) { return pellix::main(argc, argv); }
