// The device endpoint's request-head parser, fed whatever a peer could send.
#include "core/api/device_http_server.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray head(reinterpret_cast<const char*>(data), qsizetype(size));
    const RequestHead parsed = parseRequestHead(head);
    if (parsed.refusal == 0) {
        // An accepted head never announces more than the server reads.
        if (parsed.bodyLength < 0 || parsed.bodyLength > DeviceHttpServer::kMaxBodyBytes)
            std::abort();
        if (parsed.request.method.isEmpty() || parsed.request.path.contains('?'))
            std::abort();
        (void)parsed.request.header("Content-Type");
    } else if (parsed.refusalText.isEmpty()) {
        std::abort();
    }
    return 0;
}
