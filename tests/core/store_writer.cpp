// Writes a stream of entries into the store and prints "flushed N" each time writes up to N
// are committed. The crash test kills it at random points.
#include "core/store/files.h"
#include "core/store/storage.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString folder = Utils::getAppDataFolderPath();
    QCoro::waitFor(Utils::openStorage(folder));
    SecureStore* store = Utils::storage();
    QObject::connect(store, &SecureStore::flushed, [](quint64 sequence) {
        std::printf("flushed %llu\n", static_cast<unsigned long long>(sequence));
        std::fflush(stdout);
    });
    std::printf("ready\n");
    std::fflush(stdout);

    // Sequence numbers and keys line up: write i is key "k<i>".
    quint64 next = 1;
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] {
        for (int i = 0; i < 10; ++i, ++next)
            Utils::saveToSecureStore(QString("k%1").arg(next), QString("value %1 ").arg(next).repeated(8));
    });
    pump.start(1);
    return app.exec();
}
