/*
 * Unpacks and packs whole gzip streams in memory with zlib. Unpacking grows its output chunk by
 * chunk, as the final size is not known beforehand, while packing asks zlib for an upper bound and
 * finishes in one call.
 */
#include "core/gzip.h"

#include <zlib.h>

#include <climits>

namespace mirvo {

namespace {

constexpr int gzipWindowBits = 15 + 16; // 15-bit window, gzip wrapper only

} // namespace

std::optional<QByteArray> gzipDecompress(const QByteArray &data)
{
    z_stream stream {};
    if (inflateInit2(&stream, gzipWindowBits) != Z_OK)
        return std::nullopt;
    QByteArray output;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    qsizetype offset = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            if (offset >= data.size())
                break; // ran out of input before the end of the stream
            // avail_in is narrower than qsizetype, so large input goes in by pieces of at most
            // INT_MAX bytes.
            const qsizetype take = std::min<qsizetype>(data.size() - offset, INT_MAX);
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData() + offset));
            stream.avail_in = static_cast<uInt>(take);
            offset += take;
        }
        stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        // avail_out is what inflate left unused of the chunk: with 65036 of 65536 bytes left, 500
        // were written.
        output.append(chunk.constData(), chunk.size() - stream.avail_out);
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt;
    return output;
}

QByteArray gzipCompress(const QByteArray &data)
{
    z_stream stream {};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // Room for at least deflateBound's size lets a single deflate call with Z_FINISH reach
    // Z_STREAM_END; the surplus is cut off afterwards.
    QByteArray output(
        static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))) + 32, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    const int status = deflate(&stream, Z_FINISH);
    output.truncate(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return status == Z_STREAM_END ? output : QByteArray();
}

} // namespace mirvo
