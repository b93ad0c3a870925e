/*
 * Keeps each connected pad under its joystick instance id with the port it holds. connect hands
 * out the lowest free port, and sample merges the readings of every pad that holds a port, per
 * port.
 */
#include "port_table.h"

#include <algorithm>

namespace cvrecomp::input {

int PortTable::connect(std::int32_t instance_id, std::unique_ptr<Pad> pad, int start_port) {
    // Erasing first frees the port an earlier pad under the same id held, so a reconnecting pad
    // can take that port back.
    pads_.erase(instance_id);
    int port = -1;
    // Only ports from the clamped start upward are tried, so with start_port 2 and pads on 2 and 3
    // the result is -1 even when port 0 is free.
    for (int candidate = std::clamp(start_port, 0, port_count - 1); candidate < port_count; ++candidate) {
        const bool taken = std::any_of(pads_.begin(), pads_.end(),
                                       [candidate](const auto& listed) { return listed.second.port == candidate; });
        if (!taken) {
            port = candidate;
            break;
        }
    }
    pads_[instance_id] = Entry{std::move(pad), port};
    return port;
}

std::optional<PortTable::Removed> PortTable::disconnect(std::int32_t instance_id) {
    const auto found = pads_.find(instance_id);
    if (found == pads_.end()) return std::nullopt;
    Removed removed{std::move(found->second.pad), found->second.port};
    pads_.erase(found);
    return removed;
}

std::optional<int> PortTable::port_of(std::int32_t instance_id) const {
    const auto found = pads_.find(instance_id);
    if (found == pads_.end()) return std::nullopt;
    return found->second.port;
}

std::array<PortSample, port_count> PortTable::sample(const StickShaping& shaping) const {
    std::array<PortSample, port_count> ports{};
    for (const auto& [id, entry] : pads_) {
        // Idle pads hold -1 and are skipped before their port is used as an array index.
        if (entry.port < 0) continue;
        const PadReadings readings = entry.pad->read();
        PortSample& port = ports[static_cast<std::size_t>(entry.port)];
        // Pads sharing a port OR their buttons and add their sticks; the sums are clamped
        // afterwards, so two pads at x 0.8 give 1.
        port.buttons |= sampled_pad_buttons(readings);
        const StickPosition stick = shape_stick(readings.axes[0], readings.axes[1], shaping);
        port.stick.x += stick.x;
        port.stick.y += stick.y;
    }
    for (PortSample& port : ports) {
        port.stick = {clamp_unit(port.stick.x), clamp_unit(port.stick.y)};
    }
    return ports;
}

} // namespace cvrecomp::input
