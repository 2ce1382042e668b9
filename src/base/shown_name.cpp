/*
 * Copies the name byte by byte, widening a control byte to four characters: a tab becomes \x09.
 */
#include "base/shown_name.h"

std::string shown_name(const char* name)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char* p = name; *p != '\0'; ++p) {
        // Unsigned, so that UTF-8 bytes cannot compare as negative and be escaped.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            const char escaped[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
            out.append(escaped, sizeof escaped);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}
