// ostrel-job-options: lists a model's per-job options or makes a per-job resource file.
#include "job_options_cli.h"

int main(int argc, char** argv) { return JobOptionsMain(argc, argv); }
