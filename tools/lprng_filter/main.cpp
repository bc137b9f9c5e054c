// ostrel-lprng-filter: LPRng input filter wrapper.
#include "lprng_wrapper.h"

int main(int argc, char** argv) { return LprngWrapperMain(argc, argv, OSTREL_WRAPPER_RASTERFILTER); }
