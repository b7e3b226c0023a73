#pragma once

// The two endpoint readers that the routing steps borrow from the subscription parser: the
// host and port of an outbound object, and the host and port hinted by any server text. They
// are passed in rather than called directly so that these steps stay independent of the
// parser's build; the parser supplies the real pair.

#include "core/json.h"

#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace mirvo {

struct ServerEndpoint {
    std::optional<QString> host;
    std::optional<qint64> port;
};

struct ServerEndpointReaders {
    // Host and port of one outbound object (host "unknown" when it has none). May throw for a
    // malformed outbound.
    std::function<ServerEndpoint(const Json &outbound)> outboundEndpoint;
    // Host and port of a share link or outbound text; nothing when none can be found.
    std::function<ServerEndpoint(QStringView raw)> connectionRawEndpoint;
};

// The subscription parser's endpoint rules (extractEndpointForOutbound and
// endpointHintFromConnectionRaw): what the tunnel start and the automatic mode pass in.
ServerEndpointReaders subscriptionParserEndpointReaders();

} // namespace mirvo
