#include "platform/warm_up.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <QDBusConnection>

#include <fontconfig/fontconfig.h>
#include <openssl/evp.h>

#include <thread>
#endif

namespace WarmUp {

#ifdef Q_OS_LINUX
namespace {
std::thread s_fonts;
std::thread s_crypto;
std::thread s_bus;

void join(std::thread& thread)
{
    if (thread.joinable())
        thread.join();
}
} // namespace

void start()
{
    if (!s_fonts.joinable())
        s_fonts = std::thread([] { FcInit(); });
    // Loading the configuration and the default provider is what makes the first fetch slow;
    // the fetched cipher itself is cached for every later fetch.
    if (!s_crypto.joinable())
        s_crypto = std::thread([] { EVP_CIPHER_free(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)); });
}

void startSessionBus()
{
    // The connection stays the process's default session bus; this handle only goes.
    if (!s_bus.joinable())
        s_bus = std::thread([] { QDBusConnection::sessionBus(); });
}

void waitForFonts() { join(s_fonts); }

void finish()
{
    join(s_fonts);
    join(s_crypto);
    join(s_bus);
}
#else
void start() {}
void startSessionBus() {}
void waitForFonts() {}
void finish() {}
#endif

} // namespace WarmUp
