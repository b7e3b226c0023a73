/*
 * Wraps two parser functions in lambdas that capture nothing and copy host and port into the
 * common ServerEndpoint type, so the returned pair can be stored and copied freely.
 */
#include "native/xray/server_endpoint_readers.h"

#include "domain/server_endpoint.h"

namespace mirvo {

ServerEndpointReaders subscriptionParserEndpointReaders()
{
    ServerEndpointReaders readers;
    readers.outboundEndpoint = [](const Json &outbound) {
        const OutboundEndpoint endpoint = extractEndpointForOutbound(outbound);
        return ServerEndpoint {endpoint.host, endpoint.port};
    };
    readers.connectionRawEndpoint = [](QStringView raw) {
        const EndpointHint hint = endpointHintFromConnectionRaw(raw.toString());
        return ServerEndpoint {hint.host, hint.port};
    };
    return readers;
}

} // namespace mirvo
