#pragma once
// Screenshots of a private X server with ImageMagick's `import`, read as
// binary PPM, for tests that judge what reached a window.

#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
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

} // namespace x_test
