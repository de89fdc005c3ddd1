#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

// ControlFrame: the frame of the control connection (and of listing data) once a session key
// exists. Byte 0 ':' (0x3A); byte 1 the type (0 clear, 2 RC4); bytes 2-5 the payload length,
// big-endian; then the payload, enciphered for type 2 with a fresh RC4 key schedule per frame.
inline constexpr uint8_t kFrameMarker = 0x3A;
inline constexpr uint8_t kFrameClear = 0;
inline constexpr uint8_t kFrameRc4 = 2;
inline constexpr size_t kFrameHead = 6;

// Turns the NUL-terminated line at `line` into a type-2 frame in place (the buffer must hold
// the line, its NUL and 6 bytes more). Returns the frame length, the line length + 6.
size_t encode_frame(char* line, const uint8_t* key, int key_len);

// Replaces the frame at the start of `buffer` by its payload (deciphered for type 2), followed by
// a NUL. Returns the payload length; 0 for an unknown type, leaving the buffer as it was.
size_t decode_frame(char* buffer, const uint8_t* key, int key_len);

// The payload length of the frame head at `head` (6 bytes).
uint32_t frame_payload_length(const void* head);

// A whole frame around `payload`, for writers that build replies.
std::string make_frame(std::string_view payload, uint8_t type, const uint8_t* key, int key_len);

}  // namespace engine
