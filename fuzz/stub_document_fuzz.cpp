// The stub reader over any bytes, as opening a file named *.qvd feeds it.
//
// What must hold, besides no crash: a stub that reads is one the writer could have written (its
// text written again reads back the same), its cabinet and server name are not empty, its size is
// not negative, and a text longer than any stub never reads.
#include <cstdint>
#include <string_view>

#include "app/stub_format.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<StubDocument> stub = ReadStubDocument(bytes);
    if (!stub) return 0;
    FUZZ_CHECK(size <= kStubMaxBytes);
    FUZZ_CHECK(!stub->cabinet.empty() && !stub->server_name.empty() && stub->size >= 0);
    const std::optional<std::string> text = StubDocumentText(*stub);
    FUZZ_CHECK(text.has_value());
    const std::optional<StubDocument> again = ReadStubDocument(*text);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->cabinet == stub->cabinet && again->server_class == stub->server_class &&
               again->server_name == stub->server_name && again->mode == stub->mode &&
               again->size == stub->size);
    return 0;
}
