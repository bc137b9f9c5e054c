// cavrelo_<model>: lists or changes the settings of one printer model.
#include "tool_entry.h"

int main(int argc, char** argv) { return CavreloMain(argc, argv); }
