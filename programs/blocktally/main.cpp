/*
 * Hands the command line to blocktally_main and returns its exit status.
 */
#include "blocktally/entry.h"

int main(int argc, char** argv)
{
    return blocktally_main(argc, argv);
}
