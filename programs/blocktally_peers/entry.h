// The command line of blocktally-peers and its dispatch table: the peers of
// blocktally's codecs, run in the same frame, so that their figures compare
// record for record with blocktally's.
#pragma once
#include <cstdint>

#include "common/program_main.h"
#include "driver/run_frame.h"

struct PeerEntry {
    const char* name;
    const CodecHooks* hooks;
    uint32_t rebuild_each_block;  // 1 for peers whose library state serves one block
};

extern const PeerEntry kPeers[10];

// The level as typed, a whole number (parse_whole_number): each peer then
// refuses what its library cannot take.
bool parse_peer_level(const char* arg, int32_t* level);

// The entry function: returns the process exit status.
int peers_main(int argc, char** argv);
