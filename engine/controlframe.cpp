/*
 * Builds and reads the six-byte-headed frames: put_header writes marker, type and big-endian
 * length, encode_frame and make_frame wrap a payload, and decode_frame unwraps one. rc4_crypt runs
 * on the payload alone, so the head stays readable.
 */
#include "engine/controlframe.h"

#include <cstring>
#include <vector>

#include "engine/crypto/byteorder.h"
#include "engine/crypto/rc4.h"

namespace engine {

namespace {
void put_header(uint8_t* p, uint8_t type, uint32_t len) {
    p[0] = kFrameMarker;
    p[1] = type;
    store_be32(p + 2, len);
}
}  // namespace

uint32_t frame_payload_length(const void* head) {
    const auto* p = static_cast<const uint8_t*>(head);
    return load_be32(p + 2);
}

size_t encode_frame(char* line, const uint8_t* key, int key_len) {
    size_t len = std::strlen(line);
    // memmove is used because source and target overlap; len + 1 moves the NUL six bytes on with
    // the line.
    std::memmove(line + kFrameHead, line, len + 1);
    put_header(reinterpret_cast<uint8_t*>(line), kFrameRc4, static_cast<uint32_t>(len));
    rc4_crypt(key, key_len, line + kFrameHead, len);
    return len + kFrameHead;
}

size_t decode_frame(char* buffer, const uint8_t* key, int key_len) {
    auto type = static_cast<uint8_t>(buffer[1]);
    if (type != kFrameClear && type != kFrameRc4) return 0;
    uint32_t len = frame_payload_length(buffer);
    // The payload is moved to the buffer's start before deciphering, and its NUL at buffer[len]
    // lands inside the bytes the head freed.
    std::memmove(buffer, buffer + kFrameHead, len);
    buffer[len] = 0;
    if (type == kFrameRc4) rc4_crypt(key, key_len, buffer, len);
    return len;
}

std::string make_frame(std::string_view payload, uint8_t type, const uint8_t* key, int key_len) {
    // One byte beyond the frame is allocated but left out of the returned string.
    std::vector<uint8_t> buf(kFrameHead + payload.size() + 1);
    put_header(buf.data(), type, static_cast<uint32_t>(payload.size()));
    std::memcpy(buf.data() + kFrameHead, payload.data(), payload.size());
    if (type == kFrameRc4) rc4_crypt(key, key_len, buf.data() + kFrameHead, payload.size());
    return std::string(reinterpret_cast<char*>(buf.data()), kFrameHead + payload.size());
}

}  // namespace engine
