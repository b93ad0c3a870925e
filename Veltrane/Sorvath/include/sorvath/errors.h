#pragma once
// Telling the user about problems, and ending the process on fatal ones.
// All may be called from any thread.

#include "sorvath/callbacks.h"

namespace sorvath {

// Stores the program's error callback; report_error prints only until then.
void set_error_callbacks(const ErrorHandlingCallbacks& callbacks);

// Prints `text` and a line end on standard error, then hands the same text to
// the program's show_error callback when one is set. Does not end anything.
// Once a fatal end has begun it only prints, but on the thread that ends: a
// message box would hold up the end, which shows its own report.
void report_error(const char* text);

// The second half of report_error: hands `text` to the show_error callback,
// under the same rule, without printing it. For a report that prints its
// text its own way first.
void show_error(const char* text);

// The last work of every fatal end before the process goes: the runtime sets
// it when the game starts, to write the saves it holds. Null (the default)
// does nothing. The first fatal end runs it, on its own thread; a fatal end
// that comes from within it, on the same thread, skips it, and one on any
// other thread meanwhile waits for the first to end the process. It must
// return within a bound of its own whatever its caller holds.
void set_fatal_end_step(void (*step)());

// Runs the fatal-end step, once, before a fatal error prints anything: the
// saves are then on disk whatever becomes of the output (a reader that has
// gone, a pipe that no longer drains) or of the message box. Ends nothing;
// the caller goes on to one of the ends below.
void begin_fatal_end();

// The usual fatal error: begin_fatal_end, report_error(text), then
// exit_with_error.
[[noreturn]] void fatal_error(const char* text, const char* file, int line, const char* function, int status);

// Runs the fatal-end step (when not yet begun), prints "Exiting with exit
// status '<status>'. Function <function>, at file <file>:<line>" on standard
// error and ends the process with `status` at once: no thread unwinds and no
// static destructor runs.
[[noreturn]] void exit_with_error(const char* file, int line, const char* function, int status);

// For fatal errors that print their own line (the traps of translated code,
// a corrupted heap), after begin_fatal_end: runs the fatal-end step when not
// yet begun and ends the process with `status` at once, without the exit
// line.
[[noreturn]] void end_fatally(int status);

} // namespace sorvath
