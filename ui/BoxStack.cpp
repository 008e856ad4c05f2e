// The stack of standing boxes: a count and the listener told when it empties.
#include "BoxStack.h"

#include <utility>

namespace box_stack {

namespace {

int g_depth = 0;

std::function<void()>& Cleared() {
    static std::function<void()> cleared;
    return cleared;
}

}  // namespace

int Depth() {
    return g_depth;
}

void SetCleared(std::function<void()> cleared) {
    Cleared() = std::move(cleared);
}

Standing::Standing() {
    ++g_depth;
}

Standing::~Standing() {
    if (--g_depth == 0 && Cleared())
        Cleared()();
}

}  // namespace box_stack
