#pragma once
// Telling the user: message boxes, and the game program's fatal exit.

#include <source_location>
#include <string>

namespace cvrecomp {

// Shows an SDL message box of the error kind, with no parent window, and
// returns once it is closed, or once a quit is asked for meanwhile (SIGINT,
// SIGTERM, the game window closed): the box is then taken down, so that the
// quit ends the program as usual. Where no box is shown (no display, for
// instance) or one is taken down unread, prints "[<title>] <text>" on
// standard error. Any thread; the box comes from the program
// CorvaneRecompiled-box beside this one, and without it there is none.
void show_message_box(const std::string& title, const std::string& text);

// The runtime's show_error callback: a message box titled "Corvane Recompiled",
// taken down by a quit as above. report_error has printed the text on
// standard error before it calls this, so nothing more is printed.
void show_error_message(const std::string& text);

// Ends the program on a fatal error: `text` in a message box titled
// "Corvane Recompiled - Fatal Error", then exit_with_error with status 1,
// naming the function "(anonymous namespace)::exit_error" and the file and
// line of the call. Callable from any thread; never returns.
[[noreturn]] void exit_error(const std::string& text, std::source_location where = std::source_location::current());

} // namespace cvrecomp
