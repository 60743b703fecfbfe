// The lab for people: the development network as a tunnel hub and N devices in network
// namespaces of their own, joined to one network (the first as its owner), each running the
// real program on the current display. Ends, and removes everything, on Ctrl-C or once every
// program has exited. Needs root (see scripts/lab.sh).
//
//   tandrel-lab [--devices N] [--program PATH]

#include "tests/support/test_env.h"
#include "tests/tunnel/tunnel_lab.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

std::atomic<bool> stopRequested{false};

void onSignal(int) { stopRequested = true; }

void say(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int devices = 2;
    QString program = TANDREL_PROGRAM_BINARY;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == "--devices" && i + 1 < args.size())
            devices = args[++i].toInt();
        else if (args[i] == "--program" && i + 1 < args.size())
            program = args[++i];
        else {
            std::fprintf(stderr, "usage: tandrel-lab [--devices N] [--program PATH]\n");
            return 2;
        }
    }
    if (devices < 1 || devices > 8) {
        std::fprintf(stderr, "tandrel-lab: between 1 and 8 devices\n");
        return 2;
    }
    const QString reason = TunnelLab::unavailableReason();
    if (!reason.isEmpty()) {
        std::fprintf(stderr, "tandrel-lab: %s\n", qPrintable(reason));
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        say("No DISPLAY is set: the programs will have no screen to show on.");
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    try {
        TestEnv env; // this process's own folders for the joining steps
        TunnelLab lab;
        lab.start();
        say("Development network hub: public API " + lab.publicApiUrl());
        QList<LabDevice*> joined;
        QList<QProcess*> programs;
        for (int i = 0; i < devices; ++i) {
            const QString name = QString(QChar('a' + i));
            LabDevice& d = lab.addAppDevice(name, joined.isEmpty() ? nullptr : joined.first());
            joined.append(&d);
            QProcess* p = lab.spawn(d, {program}, lab.appEnvironment(d));
            programs.append(p);
            say(QString("Device %1: %2 at %3 (namespace %4, data %5)%6")
                    .arg(name, d.device.deviceID, d.tunnelAddress, d.netns, d.appData + "/Tandrel",
                         i == 0 ? " - owner of the network \"Lab\"" : ""));
        }
        say("Each program is in the tray (or shows its window). Ctrl-C ends the lab.");
        while (!stopRequested) {
            bool anyRunning = false;
            for (QProcess* p : programs)
                anyRunning = anyRunning || p->state() != QProcess::NotRunning;
            if (!anyRunning) {
                say("Every program has ended.");
                break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            QThread::msleep(100);
        }
        say("Removing the lab...");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tandrel-lab: %s\n", e.what());
        return 1;
    }
    return 0;
}
