#pragma once
// vulkaninfo's account of the device the tests run on, as the fixture
// script prints it: key=value lines. The including test defines
// VULKAN_DEVICE_FACTS, the script's path.

#include <cstdio>
#include <map>
#include <string>

namespace vulkan_test {

inline std::map<std::string, std::string> driverFacts() {
    std::map<std::string, std::string> facts;
    FILE* pipe = popen("python3 " VULKAN_DEVICE_FACTS " 2>&1", "r");
    if (pipe == nullptr) return facts;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) facts[text.substr(0, equals)] = text.substr(equals + 1);
    }
    pclose(pipe);
    return facts;
}

} // namespace vulkan_test
