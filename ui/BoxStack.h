// The boxes that stand on screen: message boxes, questions, notices and the
// transfer's prompts. Each one stands on this stack from before it is made
// until after it has gone. The window holds one rule by it: no window is
// destroyed while a box stands (the progress dialog's end waits until the
// stack is empty), and a box asked for while another stands waits until
// that one has gone, so that one box at a time takes input, the top one.
// Main thread only.
#pragma once

#include <functional>

namespace box_stack {

// Boxes standing now.
int Depth();

// Called each time the last standing box has gone; one listener (the main
// window), cleared with an empty function.
void SetCleared(std::function<void()> cleared);

// One box, for its whole life.
class Standing {
public:
    Standing();
    ~Standing();
    Standing(const Standing&) = delete;
    Standing& operator=(const Standing&) = delete;
};

}  // namespace box_stack
