// The streaming download client's answer parser: heads, Content-Length, chunked and
// close-delimited bodies, fed in two pieces split where the first byte says.
#include "core/api/http_stream_client.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

class HttpStreamPostProbe {
public:
    static void feed(const uint8_t* data, size_t size)
    {
        HttpStreamPost post(QUrl("http://127.0.0.1:1/get-file"), "application/json", "{}", 1000);
        int heads = 0;
        qint64 received = 0;
        post.m_onHead = [&](const HttpAnswerHead&) { ++heads; };
        post.m_onData = [&](const char*, qint64 n) {
            if (n <= 0)
                std::abort();
            received += n;
        };
        const size_t split = size == 0 ? 0 : data[0] % (size + 1);
        const char* bytes = reinterpret_cast<const char*>(data);
        post.consume(bytes, qint64(split));
        post.consume(bytes + split, qint64(size - split));
        post.closed();
        if (heads > 1 || post.m_received != received)
            std::abort();
        // A body with a length never delivers more than it.
        if (!post.m_untilClose && post.m_head.contentLength >= 0 && received > post.m_head.contentLength)
            std::abort();
    }
};

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HttpStreamPostProbe::feed(data, size);
    return 0;
}
