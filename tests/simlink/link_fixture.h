// Binds a fake server to the link for one test and leaves the link closed and unbound after it.
#pragma once

#include "platform/null/fake_link_system.h"
#include "simlink/simlink.h"

namespace tolmar {

struct BoundLink {
    explicit BoundLink(FakeLinkSystem& sim) {
        SetLinkSystem(&sim);
        Link() = LinkState{};
        ResetLink();
    }
    ~BoundLink() {
        CloseLink();
        SetLinkSystem(nullptr);
    }
    BoundLink(const BoundLink&) = delete;
    BoundLink& operator=(const BoundLink&) = delete;
};

}  // namespace tolmar
