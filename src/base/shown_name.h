// A name the user gave (a file, a codec, a peer, a dictionary path) as the
// programs print it: every control byte (0x00-0x1F and 0x7F) as \xHH in
// lower-case hex, every other byte, UTF-8 included, as it is. An ordinary
// name prints exactly as typed; a name with ESC, CR or LF in it can neither
// drive the terminal nor split a line.
#pragma once
#include <string>

std::string shown_name(const char* name);
