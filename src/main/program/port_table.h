#pragma once
// The connected pads and the console ports they hold. Main thread only.

#include "button_maps.h"
#include "stick_shaping.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace cvrecomp::input {

inline constexpr int port_count = 4;

// A pad as the table sees it; the SDL game controller in the program, a
// scripted one in tests. Destroying it closes the device.
class Pad {
public:
    virtual ~Pad() = default;
    // "(unnamed)" when the device gives no name.
    virtual std::string name() const = 0;
    virtual PadReadings read() const = 0;
};

// What the pads on one port add up to at one sampling.
struct PortSample {
    std::uint16_t buttons = 0;
    StickPosition stick; // each axis within [-1, 1]
};

class PortTable {
public:
    // Adds the pad under its joystick instance id and returns its port: the
    // lowest from `start_port` (clamped to 0..3) to 3 that no pad holds, or -1
    // (idle) when none is free. An idle pad keeps no claim on a port freed
    // later. Replaces a pad already listed under the same id.
    int connect(std::int32_t instance_id, std::unique_ptr<Pad> pad, int start_port);

    struct Removed {
        std::unique_ptr<Pad> pad;
        int port = -1;
    };
    // Takes the pad out of the table; nothing for an id not in it.
    std::optional<Removed> disconnect(std::int32_t instance_id);

    // The pad's port, -1 when idle; nothing for an id not in the table.
    std::optional<int> port_of(std::int32_t instance_id) const;

    // Every pad with a port, read and shaped; ports without one are zero.
    std::array<PortSample, port_count> sample(const StickShaping& shaping) const;

    void clear() { pads_.clear(); }

private:
    struct Entry {
        std::unique_ptr<Pad> pad;
        int port = -1;
    };
    std::unordered_map<std::int32_t, Entry> pads_;
};

} // namespace cvrecomp::input
