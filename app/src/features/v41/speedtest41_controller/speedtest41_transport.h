#pragma once

// What a speed test measures through: small text fetches, single pings, and the parallel
// download or upload streams of one phase. The HTTP transport measures from the app; a core
// transport measures inside the core. No operation fails to its caller: a missing answer is
// nothing, a broken transfer shows as silence.

#include "features/v41/speedtest41_controller/speedtest41_source.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace mirvo {

enum class Speedtest41Dir { download, upload };

class Speedtest41Transport {
public:
    // Bytes moved: a received chunk, a block handed to the connection, or a server's receipt.
    using ByteCallback = std::function<void(qint64 bytes)>;
    // A refusing answer's status; -403 when an upload WebSocket cannot be opened.
    using StatusCallback = std::function<void(int status)>;

    virtual ~Speedtest41Transport() = default;

    // The body of a 200 answer; nothing on any failure or after the limit.
    virtual QCoro::Task<std::optional<QString>> getText(QUrl uri, std::chrono::milliseconds timeout) = 0;
    // The public address the source's echo sees.
    virtual QCoro::Task<std::optional<QString>> exitIp(Speedtest41Source source, std::chrono::milliseconds timeout) = 0;
    // Milliseconds of one request to the source's ping address, connection set-up included.
    virtual QCoro::Task<std::optional<qint64>> pingMs(Speedtest41Source source, std::chrono::milliseconds timeout) = 0;
    // Opens `streams` transfers and completes when all have ended; they go on until closeAll.
    virtual QCoro::Task<void> run(Speedtest41Source source, Speedtest41Dir dir, int streams,
        std::chrono::milliseconds connectTimeout, ByteCallback onBytes, StatusCallback onStatus)
        = 0;
    // Ends everything in flight; the transport stays usable.
    virtual void closeAll() = 0;
};

} // namespace mirvo
