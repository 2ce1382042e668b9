// The command line of blocktally-peers and its dispatch over the peers of
// kPeerList (driver/descriptor.h): the peers of blocktally's codecs, run in
// the same frame, so that their figures compare record for record with
// blocktally's. `blocktally-peers --list` prints every codec and peer the
// project builds (common/descriptor_list.h).
#pragma once
#include <cstdint>

#include "common/program_main.h"

// The usage text, made from the peer list.
const char* peers_usage();

// The level as typed, a whole number (parse_whole_number): each peer then
// refuses what its library cannot take.
bool parse_peer_level(const char* arg, int32_t* level);

// The entry function: returns the process exit status.
int peers_main(int argc, char** argv);
