// ostrel-job-options: the per-job options of a printer model for shell
// callers (the LPRng wrapper): the option listing, and per-job resource files.
#pragma once

/// The whole program. Listing on standard output; one line per problem on
/// standard error, each beginning "ostrel-job-options: ". Returns the exit
/// status, a JobOptionsStatus: 0 done; 1 configuration error (model files,
/// base file, output file); 2 bad command line; 3 a choice refused.
int JobOptionsMain(int argc, char** argv);
