#pragma once

// gzip streams (RFC 1952) in memory, for assets shipped compressed.

#include <QByteArray>

#include <optional>

namespace mirvo {

// The decompressed bytes; nothing when the data is not one complete gzip stream.
std::optional<QByteArray> gzipDecompress(const QByteArray &data);
// A gzip stream of the bytes (no file name, time stamp 0).
QByteArray gzipCompress(const QByteArray &data);

} // namespace mirvo
