// The gzip file of some bytes, as a web server keeps one beside a file it
// serves compressed (gzip -n: no file name), for tests of what such a reply does.
#pragma once

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace km::test {

// `count` repeats of `block`, the header's time `mtime`.
inline std::string gzipOf(const std::string& block, std::size_t count, std::uint32_t mtime) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    gz_header header{};
    header.time = mtime;
    header.os = 3;
    EXPECT_EQ(deflateSetHeader(&zs, &header), Z_OK);
    std::string out;
    std::string piece(64 * 1024, '\0');
    for (std::size_t i = 0; i <= count; ++i) {
        const bool last = i == count;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
        zs.avail_in = last ? 0 : static_cast<uInt>(block.size());
        int rc = Z_OK;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(piece.data());
            zs.avail_out = static_cast<uInt>(piece.size());
            rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(piece.data(), piece.size() - zs.avail_out);
        } while (zs.avail_out == 0 || (last && rc != Z_STREAM_END));
    }
    deflateEnd(&zs);
    return out;
}

} // namespace km::test
