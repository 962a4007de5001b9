// One gzip member of the given bytes, as zlib's writer makes it (header MTIME 0), for tests and
// corpora. Portable.
#pragma once

#include <zlib.h>

#include <string>

namespace testdata {

// With `extra`, when not empty, as the header's extra field (FEXTRA).
inline std::string Gzip(const std::string& data, int level = 6, const std::string& extra = "") {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    gz_header header{};
    std::string field = extra;
    if (!field.empty()) {
        header.extra = reinterpret_cast<Bytef*>(&field[0]);
        header.extra_len = static_cast<uInt>(field.size());
        deflateSetHeader(&z, &header);
    }
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64 + field.size(), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace testdata
