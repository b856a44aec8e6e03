/*
 * Builds each demo file in memory as a byte string and leaves writing it to the caller.
 * Random-looking content comes from a Noise generator that each function seeds for itself, so a
 * result depends on the arguments and not on earlier calls. The binary formats go through one
 * little-endian writer, and the PDF is assembled as numbered objects whose byte offsets are
 * collected for its closing table.
 */
#include "tools/demo_catalogue/demo_content.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace km::demo {
namespace {

// Lowest byte first on every host: 44100 (0xAC44) in 4 bytes gives 44 AC 00 00. `bytes` must not
// exceed 4, the width of the value.
void putLE(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

} // namespace

std::string fakeBinary(const std::string& name, size_t size, uint32_t seed) {
    std::string out = "\xCF\xFA\xED\xFE";
    // Kept apart from the literal above: the "de" of "demo" are hex digits and would be read as
    // part of the \xFE escape.
    out += "demo build of " + name + " - generated, not executable\n";
    Noise noise(seed);
    while (out.size() < size) {
        // Runs of random bytes with short repeated stretches, like code with tables.
        uint32_t r = noise.next();
        // About one draw in eight gives a run of 8 to 23 equal bytes. Either branch may overshoot
        // `size`; the resize below cuts the excess.
        if ((r & 7) == 0) {
            out.append(8 + (r >> 28), static_cast<char>(r >> 8));
        } else {
            putLE(out, noise.next(), 4);
        }
    }
    out.resize(size);
    return out;
}

std::string infoPlist(const std::string& bundleName, const std::string& identifier,
                      const std::string& version) {
    // The values go in unescaped, so they must hold no XML special characters.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>" +
           bundleName + "</string>\n\t<key>CFBundleIdentifier</key>\n\t<string>" + identifier +
           "</string>\n\t<key>CFBundleName</key>\n\t<string>" + bundleName +
           "</string>\n\t<key>CFBundleShortVersionString</key>\n\t<string>" + version +
           "</string>\n</dict>\n</plist>\n";
}

std::string drumHitWav(double frequency, double seconds, int channels, uint32_t seed) {
    const uint32_t rate = 44100;
    const auto frames = static_cast<uint32_t>(seconds * rate);
    const uint32_t dataBytes = frames * static_cast<uint32_t>(channels) * 2;
    std::string out = "RIFF";
    // 36 counts the header bytes after this field: 4 for WAVE, 24 for the fmt chunk and 8 for the
    // data chunk's head.
    putLE(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    putLE(out, 16, 4);
    putLE(out, 1, 2); // PCM
    putLE(out, static_cast<uint32_t>(channels), 2);
    putLE(out, rate, 4);
    putLE(out, rate * static_cast<uint32_t>(channels) * 2, 4);
    putLE(out, static_cast<uint32_t>(channels) * 2, 2);
    putLE(out, 16, 2);
    out += "data";
    putLE(out, dataBytes, 4);
    Noise noise(seed);
    const double pi = 3.14159265358979323846;
    for (uint32_t i = 0; i < frames; ++i) {
        double t = double(i) / rate;
        double envelope = std::exp(-t * 9.0);
        double pitch = frequency * (1.0 + 0.5 * std::exp(-t * 40.0));
        double tone = std::sin(2 * pi * pitch * t) * envelope;
        for (int c = 0; c < channels; ++c) {
            // The sum stays within 0.95, so the scaled sample stays within 28500 and fits 16 bits.
            // Each channel draws its own noise.
            double sample = 0.8 * tone + 0.15 * noise.unit() * std::exp(-t * 30.0) * (c == 0 ? 1.0 : 0.8);
            putLE(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(sample * 30000))), 2);
        }
    }
    return out;
}

std::string pdfDocument(const std::string& title, const std::string& lines) {
    // The first line stands at 750 - 28 - 14 = 708, since the ' operator moves down before it
    // shows text; the 46th stands at 78, still on the page.
    constexpr size_t kLinesPerPage = 46;
    std::vector<std::string> pageLines;
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos) {
            end = lines.size();
        }
        pageLines.push_back(lines.substr(start, end - start));
        start = end + 1;
    }
    size_t pages = std::max<size_t>(1, (pageLines.size() + kLinesPerPage - 1) / kLinesPerPage);
    // Objects: 1 catalog, 2 page tree, 3 font, then a page and its contents per page.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (size_t page = 0; page < pages; ++page) {
        // Object numbers are index plus one, so pages get 4, 6, 8 and their contents 5, 7, 9. The
        // page tree is filled in once these are known.
        size_t pageObject = objects.size() + 1;
        kids += std::to_string(pageObject) + " 0 R ";
        std::string stream = "BT /F1 18 Tf 72 750 Td (" + title + ") Tj /F1 10 Tf 0 -28 Td 14 TL\n";
        for (size_t i = page * kLinesPerPage; i < std::min(pageLines.size(), (page + 1) * kLinesPerPage);
             ++i) {
            stream += "(" + pageLines[i] + ") '\n";
        }
        stream += "ET\n";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                          std::to_string(pageObject + 1) + " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
        objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream +
                          "endstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char entry[24];
        // A cross-reference entry must be exactly 20 bytes; the space before the newline makes up
        // the count.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

} // namespace km::demo
