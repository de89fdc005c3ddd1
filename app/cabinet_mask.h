#pragma once
// The rule a cabinet selection mask keeps before it reaches the server. The mask is sent inside
// the cabinet listing command and saved in a ":"-joined history, so a blank or ")" would change
// the command and a ":" would split the history: only the characters of cabinet names and the
// two wildcards pass. Shared by the selection bar and the log-on dialog.
#include <string>
#include <string_view>

inline constexpr const char* kInvalidCabinetMaskText =
    "Invalid Cabinet Selection Mask.\nMask may hold only cabinet name characters, * and ?";

// Letters and digits (ASCII), ".", "@", "#", "$", "_", "-", "*" and "?".
bool IsCabinetMaskCharacter(char c);

// The refusal text when the mask holds any other character, else "". An empty mask passes: the
// caller decides what an empty mask means ("*" in the selection bar).
std::string CheckCabinetMask(std::string_view mask);
