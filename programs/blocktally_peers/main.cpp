/*
 * Hands the command line to peers_main and returns its exit status.
 */
#include "blocktally_peers/entry.h"

int main(int argc, char** argv)
{
    return peers_main(argc, argv);
}
