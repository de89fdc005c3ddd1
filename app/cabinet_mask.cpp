/*
 * Checks a cabinet mask one character at a time; a single character outside the allowed set makes
 * the whole mask fail with the shared refusal text.
 */
#include "app/cabinet_mask.h"

#include <algorithm>

bool IsCabinetMaskCharacter(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '.':
        case '@':
        case '#':
        case '$':
        case '_':
        case '-':
        case '*':
        case '?':
            return true;
        default:
            return false;
    }
}

std::string CheckCabinetMask(std::string_view mask) {
    // all_of is true for an empty view, so an empty mask yields "".
    return std::all_of(mask.begin(), mask.end(), IsCabinetMaskCharacter)
               ? std::string()
               : std::string(kInvalidCabinetMaskText);
}
