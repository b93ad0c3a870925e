#pragma once
// Telling the user about problems, and ending the process on fatal ones.
// Both may be called from any thread.

#include "sorvath/callbacks.h"

namespace sorvath {

// Stores the program's error callback; report_error prints only until then.
void set_error_callbacks(const ErrorHandlingCallbacks& callbacks);

// Prints `text` and a line end on standard error, then hands the same text to
// the program's show_error callback when one is set. Does not end anything.
void report_error(const char* text);

// Prints "Exiting with exit status '<status>'. Function <function>, at file
// <file>:<line>" on standard error and ends the process with `status` at once:
// no thread unwinds and no static destructor runs.
[[noreturn]] void exit_with_error(const char* file, int line, const char* function, int status);

} // namespace sorvath
