#pragma once
// The outermost frame of every thread the runtime starts. An exception that
// escapes a thread body would otherwise end the process through
// std::terminate (status 134) without saying why; every fatal error of the
// runtime ends with status 1 after its text instead.

#include <exception>
#include <source_location>

namespace sorvath {

// Prints the text of an escaped exception on standard error, then ends the
// process through exit_with_error with status 1, naming `where`.
[[noreturn]] void fail_thread_body(const char* text, const std::source_location& where);

template <typename Body>
void run_thread_body(Body&& body, const std::source_location where = std::source_location::current()) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        fail_thread_body(e.what(), where);
    } catch (...) {
        fail_thread_body("Unknown exception", where);
    }
}

} // namespace sorvath
