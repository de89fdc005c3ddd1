#pragma once
// The application's trace lines: written to standard error only when PELLARY_TRACE_APP is set, as
// a debugger's output would show them. Never given a secret.
void AppTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
