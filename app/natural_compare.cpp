#include "app/natural_compare.h"

namespace {

// Bytes that start no valid sequence map past the last code point, each to a value of its own.
constexpr char32_t kMalformedBase = 0x110000;

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int Sign(long long value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// One run of ASCII digits starting at text[at]: its leading zeros and its significant digits.
struct DigitRun {
    size_t zeros = 0;
    std::string_view digits;
};

DigitRun ReadDigitRun(std::string_view text, size_t& at) {
    DigitRun run;
    while (at < text.size() && text[at] == '0') {
        ++run.zeros;
        ++at;
    }
    size_t start = at;
    while (at < text.size() && IsDigit(text[at])) ++at;
    run.digits = text.substr(start, at - start);
    return run;
}

// Runs of any length compare by value: the longer significant part is the greater number.
int CompareRunValues(const DigitRun& a, const DigitRun& b) {
    if (a.digits.size() != b.digits.size()) return a.digits.size() < b.digits.size() ? -1 : 1;
    int c = a.digits.compare(b.digits);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int Compare(std::string_view a, std::string_view b, bool natural) {
    size_t i = 0, j = 0;
    // Equal numbers written with different leading zeros decide only when nothing else does.
    int zero_tie = 0;
    while (i < a.size() && j < b.size()) {
        if (natural && IsDigit(a[i]) && IsDigit(b[j])) {
            DigitRun ra = ReadDigitRun(a, i);
            DigitRun rb = ReadDigitRun(b, j);
            if (int c = CompareRunValues(ra, rb)) return c;
            if (zero_tie == 0 && ra.zeros != rb.zeros) zero_tie = ra.zeros < rb.zeros ? -1 : 1;
            continue;
        }
        char32_t ca = FoldCase(NextCodePoint(a, i));
        char32_t cb = FoldCase(NextCodePoint(b, j));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return zero_tie;
}

}  // namespace

char32_t NextCodePoint(std::string_view text, size_t& at) {
    auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        least = 0x10000;
    }
    if (length == 0 || at + length > text.size()) {
        ++at;
        return kMalformedBase + lead;
    }
    for (size_t k = 1; k < length; ++k) {
        auto byte = static_cast<unsigned char>(text[at + k]);
        if (!IsContinuation(byte)) {
            ++at;
            return kMalformedBase + lead;
        }
        value = (value << 6) | (byte & 0x3F);
    }
    // Overlong forms, surrogates and values past the range are not characters.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++at;
        return kMalformedBase + lead;
    }
    at += length;
    return value;
}

char32_t FoldCase(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
    // Latin-1: À to Þ except the multiplication sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (c == 0x178) return 0xFF;  // Ÿ
    // Latin Extended-A pairs capitals with the next code point, except where the pairing shifts by one.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
        if (c == 0x130) return 'i';  // İ folds to the plain i
        if (c == 0x131) return c;    // ı has no capital of its own here
        return (c % 2 == 0) ? c + 1 : c;
    }
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
    // Greek and Cyrillic capitals.
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

std::u32string FoldedCodePoints(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) out.push_back(FoldCase(NextCodePoint(text, at)));
    return out;
}

int NaturalCompare(std::string_view a, std::string_view b) {
    return Sign(Compare(a, b, true));
}

int CaseInsensitiveCompare(std::string_view a, std::string_view b) {
    return Sign(Compare(a, b, false));
}
