#include "korval.h"

int main(int argc, char** argv) { return korval::korval_main(argc, argv); }
