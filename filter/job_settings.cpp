// Entry of the filter (work in progress).
#include "job_settings.h"

int RasterFilterMain(int, char**) { return 0; }
