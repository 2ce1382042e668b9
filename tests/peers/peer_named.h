// A peer's descriptor by name, for the peers' tests.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "driver/descriptor.h"

inline const Descriptor& peer_named(const std::string& name)
{
    const Descriptor* d = find_descriptor(kPeerList, name.c_str());
    if (d == nullptr)
        ADD_FAILURE() << "no peer " << name;
    return d != nullptr ? *d : **kPeerList.begin();
}
