#pragma once
// Screenshots of a private X server with ImageMagick's `import`, read as
// binary PPM, for tests that judge what reached a window; and the wait for
// a picture, as a present may reach the screen a little after the call.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "x_server.h"

namespace x_test {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// A binary PPM as `import` writes it; empty on any surprise.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    Rgb at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// Every channel of `a` within `tolerance` of `b`'s.
inline bool near(const Rgb& a, const Rgb& b, int tolerance) {
    const auto close = [tolerance](int x, int y) { return x - y <= tolerance && y - x <= tolerance; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b);
}

// The share of the pixels from (left, top) to (right, bottom), bounds
// inclusive, that `matches` accepts; pixels outside the picture count
// against it.
template <class Matches>
double share_of(const Picture& picture, int left, int top, int right, int bottom, Matches&& matches) {
    int matching = 0;
    int total = 0;
    for (int y = top; y <= bottom; y++) {
        for (int x = left; x <= right; x++) {
            total++;
            if (x < picture.width && y < picture.height && matches(picture.at(x, y))) matching++;
        }
    }
    return double(matching) / total;
}

inline Picture read_ppm(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    Picture picture;
    std::string magic;
    file >> magic;
    if (magic != "P6") return {};
    int values[3];
    for (int& value : values) {
        file >> std::ws;
        while (file.peek() == '#') {
            std::string comment;
            std::getline(file, comment);
            file >> std::ws;
        }
        file >> value;
    }
    if (values[2] != 255) return {};
    file.get();
    picture.width = values[0];
    picture.height = values[1];
    picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
    file.read(reinterpret_cast<char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
    if (!file) return {};
    return picture;
}

// The whole root window of `display`, through a file at `path`.
inline Picture screenshot(const std::string& display, const std::string& path) {
    std::remove(path.c_str());
    command_output("import -display " + display + " -window root -depth 8 " + path);
    return read_ppm(path);
}

// Empty when every pixel of the area from (0, 0) to (width, height) of
// `picture` is `expected`; else where the first one differs.
inline std::string area_mismatch(const Picture& picture, Rgb expected, int width, int height) {
    if (picture.width < width || picture.height < height) {
        return "the screenshot is " + std::to_string(picture.width) + " x " + std::to_string(picture.height);
    }
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            if (!(picture.at(x, y) == expected)) {
                std::ostringstream text;
                text << "pixel " << x << "," << y << " is " << picture.at(x, y) << ", expected " << expected;
                return text.str();
            }
        }
    }
    return {};
}

// Takes screenshots of `display` through the file at `path` until
// `mismatch` finds nothing wrong with one (returns empty) or `timeout` has
// passed; `before_each` runs ahead of every screenshot (an XSync, say).
// Empty on success, else the last mismatch.
inline std::string wait_for_screen(const std::string& display, const std::string& path,
                                   const std::function<std::string(const Picture&)>& mismatch,
                                   const std::function<void()>& before_each = {},
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::string last = "no screenshot";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (before_each) before_each();
        const Picture picture = screenshot(display, path);
        if (picture.width > 0) {
            last = mismatch(picture);
            if (last.empty()) return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return last;
}

} // namespace x_test
