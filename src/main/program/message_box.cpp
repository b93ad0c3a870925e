#include "message_box.h"

#include "sorvath/errors.h"

#include <SDL.h>

#include <cstdio>

namespace cvrecomp {

void show_message_box(const std::string& title, const std::string& text) {
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), nullptr) != 0) {
        std::fprintf(stderr, "[%s] %s\n", title.c_str(), text.c_str());
    }
}

void show_error_message(const std::string& text) { show_message_box("Corvane Recompiled", text); }

void exit_error(const std::string& text, std::source_location where) {
    show_message_box("Corvane Recompiled - Fatal Error", text);
    // One function name for every fatal error of the program, whether it
    // comes from main or from the window start-up; the place is the caller's.
    sorvath::exit_with_error(where.file_name(), static_cast<int>(where.line()), "(anonymous namespace)::exit_error", 1);
}

} // namespace cvrecomp
