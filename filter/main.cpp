// rasterfilter: PPM pages in, one PJL-framed PWG raster job out.
#include "job_settings.h"

int main(int argc, char** argv) { return RasterFilterMain(argc, argv); }
