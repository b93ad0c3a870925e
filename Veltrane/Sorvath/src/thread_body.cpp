#include "sorvath/thread_body.h"

#include "sorvath/errors.h"

#include <cstdio>
#include <cstring>

namespace sorvath {

void fail_thread_body(const char* text, const std::source_location& where) {
    // Some runtime errors carry their own line end ("No threads left to run!\n").
    begin_fatal_end();
    const std::size_t length = std::strlen(text);
    std::fprintf(stderr, length > 0 && text[length - 1] == '\n' ? "%s" : "%s\n", text);
    exit_with_error(where.file_name(), static_cast<int>(where.line()), where.function_name(), 1);
}

} // namespace sorvath
