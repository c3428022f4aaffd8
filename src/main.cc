// The program: everything else lives in tipwell_core.
#include "entry.h"

int main(int argc, char** argv) { return tipwell::run(argc, argv); }
