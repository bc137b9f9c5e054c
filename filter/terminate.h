// SIGTERM bookkeeping of the filter: the handler only records the request;
// the job driver acts on it at the next safe point of the main flow.
#pragma once

/// True once SIGTERM arrived while a page copy was being produced.
bool TerminationRequested();

/// Installs the recording SIGTERM handler (no SA_RESTART, so blocking reads
/// and writes return EINTR and the flow reaches a safe point promptly).
void HandleTerminate();
/// Makes SIGTERM ignored.
void IgnoreTerminate();

/// Marks a termination as requested (what the handler does; tests use it).
void RequestTermination();
