// The dispatch table's entry of a peer, by name, for the peers' tests.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "blocktally_peers/entry.h"

inline const PeerEntry& peer_named(const std::string& name)
{
    for (const PeerEntry& p : kPeers)
        if (name == p.name)
            return p;
    ADD_FAILURE() << "no peer " << name;
    return kPeers[0];
}
