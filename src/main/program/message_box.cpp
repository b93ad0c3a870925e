#include "message_box.h"

#include "sorvath/errors.h"

#include <SDL.h>

#include <cstdio>

namespace cvrecomp {

namespace {

// False when SDL cannot show one (no display, for instance).
bool show_box(const std::string& title, const std::string& text) {
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), nullptr) == 0;
}

} // namespace

void show_message_box(const std::string& title, const std::string& text) {
    if (!show_box(title, text)) std::fprintf(stderr, "[%s] %s\n", title.c_str(), text.c_str());
}

// report_error, the one caller, has printed the text on standard error
// already: without a box, printing it again would only repeat it.
void show_error_message(const std::string& text) { show_box("Corvane Recompiled", text); }

void exit_error(const std::string& text, std::source_location where) {
    sorvath::begin_fatal_end();
    show_message_box("Corvane Recompiled - Fatal Error", text);
    // One function name for every fatal error of the program, whether it
    // comes from main or from the window start-up; the place is the caller's.
    sorvath::exit_with_error(where.file_name(), static_cast<int>(where.line()), "(anonymous namespace)::exit_error", 1);
}

} // namespace cvrecomp
