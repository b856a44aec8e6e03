// Generated stand-ins for the files of the demo product: plug-in binaries,
// property lists, WAV samples, a settings file and a PDF manual. Everything is
// made here from fixed seeds, so every build writes the same bytes.
#pragma once

#include <cstdint>
#include <string>

namespace km::demo {

// xorshift32: small, fast and the same on every machine.
class Noise {
public:
    explicit Noise(uint32_t seed) : state_(seed ? seed : 0x9E3779B9u) {}
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    double unit() { return (next() & 0xFFFFFF) / double(0x1000000) * 2.0 - 1.0; }

private:
    uint32_t state_;
};

// A bundle binary of `size` bytes: a short readable header, then bytes that
// compress poorly, like real machine code.
std::string fakeBinary(const std::string& name, size_t size, uint32_t seed);

// Info.plist of a bundle.
std::string infoPlist(const std::string& bundleName, const std::string& identifier,
                      const std::string& version);

// A 16-bit PCM WAV file with one decaying drum hit; `channels` 1 or 2.
std::string drumHitWav(double frequency, double seconds, int channels, uint32_t seed);

// A one-page PDF that shows `lines` (one per line of the text).
std::string pdfDocument(const std::string& title, const std::string& lines);

} // namespace km::demo
