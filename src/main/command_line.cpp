#include "command_line.h"

#include <cctype>
#include <cstdio>

namespace cvrecomp {

std::string option_value(int argc, const char* const* argv, const std::string& option) {
    std::string value;
    for (int i = 1; i + 1 < argc; ++i) {
        if (option == argv[i]) value = argv[i + 1];
    }
    return value;
}

namespace {

// A base-10 number after optional blanks; trailing text is ignored. False
// when no digit was read.
bool leading_number(const char* text, long& value) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        if (value < 1'000'000) value = value * 10 + (*text - '0');
    }
    if (negative) value = -value;
    return true;
}

} // namespace

int forced_port_count(const char* cv_force_ports, int ports, int pad_start_port) {
    if (cv_force_ports != nullptr && cv_force_ports[0] != '\0') {
        long value = 0;
        if (leading_number(cv_force_ports, value) && value >= 1 && value <= 4) {
            const int forced = static_cast<int>(value);
            std::fprintf(stderr,
                         "[input] ports: CV_FORCE_PORTS=%d -- reporting ports 0..%d as connected (a port with no pad "
                         "assigned reads neutral); pads from port %d\n",
                         forced, forced - 1, pad_start_port);
            return forced;
        }
        std::fprintf(stderr, "[input] CV_FORCE_PORTS=\"%s\" is not a number in 1..4; ignoring\n", cv_force_ports);
    }
    if (ports >= 1) {
        std::fprintf(stderr,
                     "[input] ports: input.ports=%d -- reporting ports 0..%d as connected (a port with no pad assigned "
                     "reads neutral); pads from port %d\n",
                     ports, ports - 1, pad_start_port);
    } else {
        std::fprintf(stderr,
                     "[input] ports: auto -- port 0 always (keyboard/mouse), ports 1-3 follow connected pads; pads from "
                     "port %d\n",
                     pad_start_port);
    }
    return 0;
}

} // namespace cvrecomp
