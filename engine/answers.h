#pragma once
// The answers of the program's message boxes and of the prompts a transfer opens, and the style
// bits of a box: every caller compares against these.
#include <cstdint>

namespace engine {

inline constexpr uint32_t IDOK = 1;
inline constexpr uint32_t IDCANCEL = 2;
inline constexpr uint32_t IDABORT = 3;
inline constexpr uint32_t IDRETRY = 4;
inline constexpr uint32_t IDIGNORE = 5;
inline constexpr uint32_t IDYES = 6;
inline constexpr uint32_t IDNO = 7;
inline constexpr uint32_t IDYESTOALL = 1136;   // the "Yes to &All" button of our confirmation dialogs
inline constexpr uint32_t IDUSEFORALL = 1324;  // the version question's "use for all"
inline constexpr uint32_t IDIGNOREALL = 1373;  // the permissions prompt's "ignore all"
inline constexpr uint32_t IDRETRY_PERMISSIONS = 1374;

// The prompts' buttons by what they mean.
inline constexpr int kPromptYes = IDOK;
inline constexpr int kPromptYesToAll = IDYESTOALL;
inline constexpr int kPromptNo = IDNO;
inline constexpr int kPromptCancel = IDCANCEL;
inline constexpr int kPromptIgnore = IDOK;
inline constexpr int kPromptIgnoreAll = IDIGNOREALL;
inline constexpr int kPromptRetry = IDRETRY_PERMISSIONS;
inline constexpr int kPromptUseForAll = IDUSEFORALL;

// Message-box style bits.
inline constexpr uint32_t MB_OK = 0;
inline constexpr uint32_t MB_OKCANCEL = 1;
inline constexpr uint32_t MB_ABORTRETRYIGNORE = 2;
inline constexpr uint32_t MB_YESNO = 4;
inline constexpr uint32_t MB_ICONQUESTION = 32;
inline constexpr uint32_t MB_ICONEXCLAMATION = 48;
inline constexpr uint32_t MB_SETFOREGROUND = 0x10000;
// Our own addition to the style word: cleared and replaced by MB_OKCANCEL before the box is shown.
inline constexpr uint32_t MB_ADD_OKCANCEL = 0x80000000u;

}  // namespace engine
