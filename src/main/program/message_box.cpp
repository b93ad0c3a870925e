#include "message_box.h"

#include "drummet/runtime.h"
#include "platform/folders.h"
#include "platform/helper_process.h"
#include "platform/quit_signals.h"
#include "sorvath/errors.h"

#include <cstdio>

namespace cvrecomp {

namespace {

// Built beside the program (src/main/box_helper).
constexpr char box_program[] = "CorvaneRecompiled-box";
// Its exit status once the user has closed the box.
constexpr int box_closed = 0;
// A box holds no more than a screen can show, and an argument of the
// helper no more than the host takes (128 KiB).
constexpr std::size_t box_text_limit = 16 * 1024;

enum class Box { closed, not_shown, withdrawn };

// A quit asked for while a box is open ends the program all the same: a
// window closed or a signal (the main loop's request), or a signal that
// came while the main thread itself shows the box.
bool quit_asked() { return platform::quit_signal_received() || drummet::exit_requested(); }

std::string shown_text(const std::string& text) {
    if (text.size() <= box_text_limit) return text;
    std::size_t cut = box_text_limit;
    // Not in the middle of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "\n…";
}

// A box shown inside this process could be neither closed nor waited for
// with a bound: SDL waits for its dialog (a child process, or a dialog
// program such as zenity) until the user clicks, and a quit meanwhile would
// hang on the thread that shows it. The helper program shows it instead,
// and the wait for it gives up when a quit comes.
Box show_box(const std::string& title, const std::string& text) {
    const std::filesystem::path folder = platform::executable_folder();
    if (folder.empty()) return Box::not_shown;
    const platform::HelperResult result =
        platform::run_helper_process(folder / box_program, {title, shown_text(text)}, quit_asked);
    switch (result.end) {
    case platform::HelperEnd::withdrawn: return Box::withdrawn;
    case platform::HelperEnd::exited: return result.status == box_closed ? Box::closed : Box::not_shown;
    case platform::HelperEnd::failed: return Box::not_shown;
    }
    return Box::not_shown;
}

} // namespace

void show_message_box(const std::string& title, const std::string& text) {
    // A box taken down by a quit was never read: its text stays on record.
    if (show_box(title, text) != Box::closed) std::fprintf(stderr, "[%s] %s\n", title.c_str(), text.c_str());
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
