#pragma once
// The RSP model as far as the display-list walk needs it: taking a family's
// constants when a command table is selected. Segments, matrices, vertices
// and lights come with their commands.

namespace Plix {

struct GBI;
class State;

class RSP {
public:
    explicit RSP(State* state) : state(state) {}

    RSP(const RSP&) = delete;
    RSP& operator=(const RSP&) = delete;

    // Called with each newly selected command table.
    void setGBI(const GBI* gbi);

    State* state;
};

} // namespace Plix
