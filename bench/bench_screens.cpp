// Responsiveness of the real screens with a large network: the whole application runs in this
// process (offscreen) as the owner of a network made by seed_network (500 users, 200 groups,
// 2,000 devices), against the development network serving a copy of the seeded state, while an
// event-loop probe (tests/support/event_loop_probe.h) records how long the UI thread goes
// without a turn. Phases, each in several rounds:
//
//   idle              nothing asked of the application: what the loaded machine itself costs
//   start             start-up until the main page shows its lists
//   refresh           the main page's update (device and group lists read and redrawn)
//   search            the search screen opened and a query typed key by key, then closed
//   group details     the largest group opened from the main page's list, then closed
//   downloads         eight files of 128 MiB offered by another device of the network (a whole
//                     application in a process of its own), accepted from the transfer centre
//                     and downloaded at once into this process
//   centre            the transfer centre redrawn with 1,000 stored requests
//
// Each phase prints its longest gap and 99th percentile per round; the median over the rounds
// is judged against the targets (99th percentile under 16 ms, longest under 50 ms).
//
// Usage: bench_screens SEEDED_FOLDER [--rounds N] [--downloads N] [--size MiB] [--requests N]
//                      [--only PHASE,...]   (idle and start always run)
//                      [--long-turns MS]    name what ran in each gap longer than MS
// Exit code 1 when a target is missed.
//
// --long-turns prints, for each gap over the limit, the events the loop handled in it (by
// receiver and event type, with their wall and thread CPU time, the longest first) and the
// gap's times on the monotonic clock, to match with `perf record -k CLOCK_MONOTONIC -g -t TID`.

#include "bench/bench_processes.h"
#include "bench/side_by_side.h"
#include "core/api/tandrel_notification_listener.h"
#include "core/log/file_logger.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/state/app_state.h"
#include "core/store/storage.h"
#include "core/transfers/file_transfer_utils.h"
#include "core/transfers/receive_session.h"
#include "platform/main_window.h"
#include "platform/window_manager.h"
#include "tests/support/app_peer_client.h"
#include "tests/support/event_loop_probe.h"
#include "ui/app/app_routes.h"
#include "ui/app/startup.h"
#include "ui/kit/tandrel_list.h"
#include "ui/navigation/navigator.h"
#include "ui/screens/file_transfer/file_transfer_center_controller.h"
#include "ui/screens/file_transfer/file_transfer_center_screen.h"
#include "ui/screens/file_transfer/file_transfer_receiver_screen.h"
#include "ui/screens/groups/group_details_screen.h"
#include "ui/screens/main_page/tandrel_page.h"
#include "ui/shell/tandrel_container_screen.h"

#if __has_include("ui/screens/people/search_devices_screen.h")
#include "ui/kit/custom_text_form_field.h"
#include "ui/screens/people/search_devices_screen.h"
#define BENCH_HAS_SEARCH 1
#endif

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <QMetaEnum>
#include <QSocketNotifier>

#include <chrono>
#include <cstdio>
#include <map>
#include <unordered_map>

#ifdef Q_OS_UNIX
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

constexpr double kP99TargetMs = 16;
constexpr double kLongestTargetMs = 50;
constexpr qint64 kMiB = 1024 * 1024;

using Bench::fail;

// Turns the event loop until `done` holds: a plain QEventLoop, never a sleep between turns,
// which the probe would count as stalls.
bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

void spinFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename T>
T* shown()
{
    QWidget* window = WindowManager::instance().mainWindow();
    if (!window)
        return nullptr;
    for (T* w : window->findChildren<T*>())
        if (w->isVisible())
            return w;
    return nullptr;
}

TandrelPage* page() { return shown<TandrelPage>(); }

bool mainPageListed()
{
    TandrelPage* p = page();
    return p && p->shownArea() == "lists" && !p->controller()->isLoading() && !p->controller()->isUpdating();
}

void writeRandomFile(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        fail("cannot write " + path);
    QByteArray block(4 * kMiB, Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        f.write(block.constData(), std::min<qint64>(left, block.size()));
    }
}

// The shell's second tab, as a tap on the bottom bar.
FileTransferCenterScreen* openCentre()
{
    if (auto* centre = shown<FileTransferCenterScreen>())
        return centre;
    // Back to the shell from what was opened over it (receivers whose downloads ended).
    if (Navigator* root = navigatorKey.currentState())
        root->popUntil([](const Route* r) { return r->name() == AppRoutes::tandrelContainerScreen; });
    spinUntil([] { return shown<TandrelContainerScreen>() != nullptr; }, 10000);
    auto* shell = shown<TandrelContainerScreen>();
    if (!shell)
        fail("no shell");
    QTest::mouseClick(shell->bottomBar(), Qt::LeftButton, {}, shell->bottomBar()->itemRect(1).center());
    FileTransferCenterScreen* centre = nullptr;
    if (!spinUntil([&] { return (centre = shown<FileTransferCenterScreen>()) != nullptr; }, 10000))
        fail("the transfer centre did not open");
    return centre;
}

// Names what the UI thread did in the probe's long gaps: every event it handled is timed
// (wall and thread CPU), the outermost ones of the gap now running are kept, and when the probe
// closes a gap over the limit they are printed, summed by receiver and event type.
class TracingApplication : public QApplication {
public:
    using QApplication::QApplication;

    void trace(EventLoopProbe& probe, double limitMs, const QString* phase)
    {
        m_limitMs = limitMs;
        m_phase = phase;
        m_tracing = true;
        probe.setGapObserver([this](double gapMs) { gapClosed(gapMs); });
    }

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!m_tracing || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        const qint64 wall0 = nowNs(), cpu0 = cpuNs();
        const QEvent::Type type = event->type(); // the event may be gone after delivery
        const QString label = labelOf(receiver, type);
        ++m_depth;
        const bool result = QApplication::notify(receiver, event);
        --m_depth;
        const double wallMs = double(nowNs() - wall0) / 1e6, cpuMs = double(cpuNs() - cpu0) / 1e6;
        if (m_depth == 0) {
            Sum& sum = m_turn[label];
            ++sum.count;
            sum.wallMs += wallMs;
            sum.cpuMs += cpuMs;
            sum.longestMs = std::max(sum.longestMs, wallMs);
        } else if (wallMs > m_limitMs) {
            // A nested loop or a long event inside another: named on its own.
            std::printf("    [nested %d] %.1f ms (cpu %.1f) %s\n", m_depth, wallMs, cpuMs, qPrintable(label));
        }
        return result;
    }

private:
    struct Sum {
        int count = 0;
        double wallMs = 0, cpuMs = 0, longestMs = 0;
    };

    static qint64 nowNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    static qint64 cpuNs()
    {
#ifdef Q_OS_UNIX
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
#else
        return 0;
#endif
    }

    static QString nameOf(const QObject* o)
    {
        if (!o)
            return QStringLiteral("-");
        QString name = QString::fromLatin1(o->metaObject()->className());
        if (!o->objectName().isEmpty())
            name += " '" + o->objectName() + "'";
        return name;
    }

    static QString labelOf(const QObject* receiver, QEvent::Type type)
    {
        QString label = nameOf(receiver);
        // Timers and notifiers say little by themselves: their owner says whose they are.
        if (receiver && receiver->parent()
            && (qobject_cast<const QTimer*>(receiver) || qobject_cast<const QSocketNotifier*>(receiver)
                || label.startsWith("QSingleShotTimer")))
            label += " of " + nameOf(receiver->parent());
        const char* typeName = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
        return label + " / " + (typeName ? QString::fromLatin1(typeName) : QString::number(type));
    }

    void gapClosed(double gapMs)
    {
        if (gapMs > m_limitMs) {
            const qint64 end = nowNs();
            std::vector<std::pair<QString, Sum>> sums(m_turn.begin(), m_turn.end());
            std::sort(sums.begin(), sums.end(), [](const auto& a, const auto& b) { return a.second.wallMs > b.second.wallMs; });
            double cpu = 0;
            for (const auto& [label, sum] : sums)
                cpu += sum.cpuMs;
            std::printf("  long turn in %s: %.1f ms (monotonic %.6f to %.6f s), %zu kinds of event, cpu %.1f ms\n",
                        m_phase ? qPrintable(*m_phase) : "", gapMs, double(end) / 1e9 - gapMs / 1e3, double(end) / 1e9,
                        sums.size(), cpu);
            for (size_t i = 0; i < sums.size() && i < 8; ++i)
                std::printf("    %6.1f ms (cpu %6.1f, longest %6.1f) x%-4d %s\n", sums[i].second.wallMs,
                            sums[i].second.cpuMs, sums[i].second.longestMs, sums[i].second.count,
                            qPrintable(sums[i].first));
            std::fflush(stdout);
        }
        m_turn.clear();
    }

    bool m_tracing = false;
    double m_limitMs = 0;
    const QString* m_phase = nullptr;
    int m_depth = 0;
    std::unordered_map<QString, Sum> m_turn;
};

// The figures of one phase over its rounds.
struct PhaseResult {
    QString name;
    std::vector<double> longest, p99;
    bool held() const
    {
        return !longest.empty() && Bench::median(p99) < kP99TargetMs && Bench::median(longest) < kLongestTargetMs;
    }
};

class Run {
public:
    Run(EventLoopProbe& probe) : m_probe(probe) {}

    // Runs `work` as one round of `phase`; the probe's figures of it are kept.
    void round(const QString& phase, const std::function<void()>& work)
    {
        const QString label = QString("%1 #%2").arg(phase).arg(++m_rounds[phase]);
        m_probe.setPhase(label);
        m_current = label;
        work();
        m_probe.setPhase("between");
        m_current = "between";
        const EventLoopProbe::Stats s = m_probe.stats(label);
        auto& r = result(phase);
        r.longest.push_back(s.longestMs);
        r.p99.push_back(s.p99Ms);
        std::printf("  %-26s %7.0f ms, %6lld turns, longest %6.1f ms, 99th percentile %5.1f ms, median %5.2f ms\n",
                    qPrintable(label), s.spanMs, s.gaps, s.longestMs, s.p99Ms, s.medianMs);
        std::fflush(stdout);
    }

    const QString* currentPhase() const { return &m_current; }

    bool summarize() const
    {
        bool all = true;
        std::printf("\nSummary (medians over the rounds; targets: 99th percentile under %.0f ms, longest under %.0f ms)\n",
                    kP99TargetMs, kLongestTargetMs);
        for (const PhaseResult& r : m_results) {
            std::printf("  %-16s %2zu rounds: longest %6.1f ms (worst %6.1f), 99th percentile %5.1f ms (worst %5.1f): %s\n",
                        qPrintable(r.name), r.longest.size(), Bench::median(r.longest),
                        *std::max_element(r.longest.begin(), r.longest.end()), Bench::median(r.p99),
                        *std::max_element(r.p99.begin(), r.p99.end()), r.held() ? "holds" : "MISSED");
            // The idle phase shows the machine's own noise; it is not a target of the application.
            if (r.name != "idle")
                all = all && r.held();
        }
        std::printf("  %s\n", all ? "every target holds" : "a target is MISSED");
        std::fflush(stdout);
        return all;
    }

private:
    PhaseResult& result(const QString& phase)
    {
        for (PhaseResult& r : m_results)
            if (r.name == phase)
                return r;
        m_results.push_back({phase, {}, {}});
        return m_results.back();
    }

    EventLoopProbe& m_probe;
    QString m_current = "before";
    std::map<QString, int> m_rounds;
    std::vector<PhaseResult> m_results;
};

// The data folder of a seeded device: <device>/Tandrel, or the device folder itself in
// seeds made before that layout.
QString seededDataFolder(const QString& seeded, int device)
{
    const QString folder = QDir(seeded).filePath(QString("device%1").arg(device));
    return QDir(folder + "/Tandrel").exists() ? folder + "/Tandrel" : folder;
}

struct Options {
    QString seeded;
    int rounds = 5;
    int downloads = 8;
    qint64 size = 128 * kMiB;
    int requests = 1000;
    QStringList only; // phases to run besides idle and start; all when empty
    double longTurnsMs = 0; // name what ran in gaps longer than this; none when 0
    bool runs(const QString& phase) const { return only.isEmpty() || only.contains(phase); }
};

int run(const Options& o)
{
    for (const char* part : {"devnet1", "owner-data/Tandrel", "owner-config", "device2"})
        if (!QFileInfo::exists(QDir(o.seeded).filePath(part)))
            fail(QString("%1 holds no seeded network (no %2): run seed_network first").arg(o.seeded, part));
    QTemporaryDir work;
    const QString dir = work.path();
    // The sender is the first device of the network's second user: a whole application.
    if (!Bench::copyFolder(QDir(o.seeded).filePath("devnet1"), dir + "/devnet")
        || !Bench::copyFolder(QDir(o.seeded).filePath("owner-data"), dir + "/data")
        || !Bench::copyFolder(QDir(o.seeded).filePath("owner-config"), dir + "/config")
        || !QDir().mkpath(dir + "/sender/data") || !QDir().mkpath(dir + "/sender/config")
        || !Bench::copyFolder(seededDataFolder(o.seeded, 2), dir + "/sender/data/Tandrel"))
        fail("cannot copy the seeded network");
    const Bench::DevnetProcess devnet(TANDREL_DEVNET_BINARY, dir + "/devnet");

    std::printf("writing %d files of %lld MiB\n", o.downloads, o.size / kMiB);
    std::fflush(stdout);
    QDir().mkpath(dir + "/files");
    QStringList files;
    for (int i = 0; i < o.downloads; ++i) {
        files << QString("%1/files/film%2.bin").arg(dir).arg(i + 1);
        writeRandomFile(files.back(), o.size);
    }

    const QMap<QString, QString> common{{"TANDREL_STORE_KEY", "file"},
                                        {"TANDREL_PUBLIC_API_URL", devnet.publicUrl()},
                                        {"TANDREL_NETWORK_API_URL", devnet.networkUrl()},
                                        {"TANDREL_CONNECTOR", FAKE_CONNECTOR_BINARY},
                                        {"TANDREL_DEVICE_PORT", "0"},
                                        {"QT_QPA_PLATFORM", "offscreen"}};
    QProcess senderProcess;
    QProcessEnvironment senderEnv = QProcessEnvironment::systemEnvironment();
    for (auto it = common.begin(); it != common.end(); ++it)
        senderEnv.insert(it.key(), it.value());
    senderEnv.insert("XDG_DATA_HOME", dir + "/sender/data");
    senderEnv.insert("XDG_CONFIG_HOME", dir + "/sender/config");
    senderEnv.insert("FAKE_CONNECTOR_RECORD", dir + "/sender/connector.record");
    senderEnv.insert("APP_PEER_MARK_SET_UP", "1");
    senderProcess.setProcessEnvironment(senderEnv);
    senderProcess.setStandardErrorFile(dir + "/sender/errors.txt");
    senderProcess.start(APP_PEER_BINARY, {});
    AppPeerClient sender(&senderProcess, dir + "/sender/errors.txt", 180000);
    std::printf("the sending device's application is up (%s)\n", qPrintable(sender.deviceID()));
    std::fflush(stdout);

    // This process is the owner's device.
    for (auto it = common.begin(); it != common.end(); ++it)
        qputenv(qPrintable(it.key()), it.value().toUtf8());
    qputenv("XDG_DATA_HOME", (dir + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir + "/config").toUtf8());
    qputenv("FAKE_CONNECTOR_RECORD", (dir + "/connector.record").toUtf8());
    const QString senderUrl = sender.url();
    const QString senderID = sender.deviceID();
    TandrelNotificationListener::baseUrlOverride = [senderID, senderUrl](const Device& d) -> std::optional<QString> {
        if (d.deviceID == senderID)
            return senderUrl;
        return std::nullopt;
    };

    EventLoopProbe probe;
    Run bench(probe);
    if (o.longTurnsMs > 0) {
#ifdef Q_OS_LINUX
        std::printf("UI thread %ld (process %d)\n", long(syscall(SYS_gettid)), int(getpid()));
#endif
        static_cast<TracingApplication*>(qApp)->trace(probe, o.longTurnsMs, bench.currentPhase());
    }
    probe.start();
    std::printf("\nrounds (wall time, turns of the loop, longest gap, 99th percentile, median gap)\n");

    for (int r = 0; r < o.rounds; ++r)
        bench.round("idle", [] { spinFor(1000); });

    MainWindow window;
    WindowManager::instance().setMainWindow(&window);
    bench.round("start", [] {
        (void)App::main({});
        if (!spinUntil(mainPageListed, 120000))
            fail("the main page never listed the network");
    });
    window.show();
    TandrelPage* main = page();
    if (!main)
        fail("no main page");
    std::printf("  the main page lists %d user groups, %d groups, %d devices\n",
                int(main->controller()->userGroups().size()), int(main->controller()->groups().size()),
                int(main->controller()->devices().size()));

    for (int r = 0; r < o.rounds && o.runs("refresh"); ++r)
        bench.round("refresh", [&] {
            const int runs = main->controller()->updateRuns();
            (void)main->controller()->updateList(true);
            if (!spinUntil([&] { return main->controller()->updateRuns() > runs && mainPageListed(); }, 60000))
                fail("the refresh never ended");
        });

#ifdef BENCH_HAS_SEARCH
    const QString query = QStringLiteral("Mateo"); // a first name of the seed: several users
    for (int r = 0; r < o.rounds && o.runs("search"); ++r)
        bench.round("search", [&] {
            main->callSearchDevices();
            SearchDevicesScreen* search = nullptr;
            if (!spinUntil([&] { return (search = shown<SearchDevicesScreen>()) && !search->controller()->isLoading(); },
                           60000))
                fail("the search screen never loaded");
            QLineEdit* edit = search->field()->lineEdit();
            edit->setFocus();
            for (const QChar c : query) {
                QTest::keyClick(edit, c.toLatin1());
                spinFor(80); // a fast typist
            }
            if (search->controller()->query() != query)
                fail("the search screen did not take the query: " + search->controller()->query());
            if (search->controller()->shownUsers().isEmpty())
                fail("the search found nobody for " + query);
            Navigator::closeRouteOf(search);
            spinUntil([] { return shown<SearchDevicesScreen>() == nullptr; }, 10000);
        });
#else
    std::printf("  (this build has no search screen: no search phase)\n");
#endif

    // The largest group, opened as a tap on its row.
    QString largestID;
    qsizetype largest = -1;
    for (const GroupModel& g : main->controller()->groups())
        if (g.membersMap.size() > largest) {
            largest = g.membersMap.size();
            largestID = g.groupID.value_or(QString());
        }
    for (int r = 0; r < o.rounds && o.runs("group details"); ++r)
        bench.round("group details", [&] {
            TandrelListView* list = main->listView();
            int row = -1;
            for (int i = 0; i < list->items().size(); ++i)
                if (list->items()[i].key.toStringList() == QStringList{"group", largestID})
                    row = i;
            if (row < 0)
                fail("the largest group has no row on the main page");
            list->scrollTo(list->model()->index(row, 0));
            if (!list->tapRow(row))
                fail("the group's row cannot be tapped");
            GroupDetailsScreen* details = nullptr;
            if (!spinUntil([&] {
                    return (details = shown<GroupDetailsScreen>()) && details->controller()->displayedGroup().groupID;
                },
                           60000))
                fail("the group details never showed the group");
            spinFor(200); // its first frames
            Navigator::closeRouteOf(details);
            spinUntil([] { return shown<GroupDetailsScreen>() == nullptr; }, 10000);
        });

    // Downloads: the sender offers each file on its own, this device accepts them all from
    // its centre, and they download at once.
    const QString ownerID = AppState::currentDeviceID().value_or(QString());
    const QString tandrelID = AppState::currentTandrelID().value_or(QString());
    sender.ask("endpoint " + ownerID + " " +
               QString("http://127.0.0.1:%1").arg(TandrelNotificationListener::instance().server->serverPort()));
    const auto pending = [&] {
        QList<std::shared_ptr<DirectFileTransferEventModel>> found;
        if (const auto* list = AppState::filesTransferMap.get(tandrelID))
            for (const auto& r : *list)
                if (r->status == TransferRequestStatus::pending && r->fromDeviceID == senderID)
                    found << r;
        return found;
    };
    // How each accepted transfer ended, noted when its session says so: a session whose screen
    // was closed deletes itself (and its folder) once its downloads end.
    struct Outcome {
        bool ended = false;
        int complete = 0; // files completed at their full size
        QString states;   // the files' states as last seen
    };
    std::map<QString, Outcome> outcomes;
    const auto watch = [&](FileTransferReceiveSession* session) {
        const QString id = session->request()->transferID;
        const auto note = [&outcomes, &o, session, id] {
            Outcome& out = outcomes[id];
            QStringList states;
            int complete = 0;
            for (const auto& f : session->files()) {
                states << QString("%1 %2%").arg(toStringValue(f.model.status)).arg(int(f.model.progress * 100));
                complete += f.model.status == FileTransferStatus::completed && QFileInfo(f.model.path).size() == o.size;
            }
            out.states = states.join(", ");
            if (session->phase() == FileTransferReceiveSession::Phase::ended && !out.ended) {
                out.ended = true;
                out.complete = complete;
            }
        };
        QObject::connect(session, &FileTransferReceiveSession::changed, session, note);
        QObject::connect(session, &QObject::destroyed, [&outcomes, id] {
            if (!outcomes[id].ended)
                outcomes[id].states += " (gone before it ended)";
        });
        note();
    };
    const auto allEnded = [&] {
        if (int(outcomes.size()) < files.size())
            return false;
        for (const auto& [id, out] : outcomes)
            if (!out.ended && !out.states.endsWith("(gone before it ended)"))
                return false;
        return true;
    };
    if (o.runs("downloads"))
        bench.round("downloads", [&] {
            for (const QString& f : files) {
                sender.post("send " + ownerID + " " + f);
                // Answered while this loop turns: the peer's answer is read without blocking.
                QString answer;
                if (!spinUntil(
                        [&] {
                            if (senderProcess.canReadLine()) {
                                const QString line = QString::fromUtf8(senderProcess.readLine()).trimmed();
                                if (line.startsWith("@peer "))
                                    answer = line.mid(6);
                            }
                            return !answer.isEmpty();
                        },
                        60000)
                    || answer != "ok")
                    fail("the sender did not send: " + answer + " " + sender.errors());
            }
            if (!spinUntil([&] { return pending().size() >= files.size(); }, 120000))
                fail(QString("%1 of %2 offers arrived").arg(pending().size()).arg(files.size()));
            // The user accepts each from the centre; the receiver screen that opens is left
            // with its back button (the downloads go on), back to the centre for the next.
            FileTransferCenterScreen* centre = openCentre();
            for (int n = 0; n < files.size(); ++n) {
                const auto& cards = centre->controller()->cards();
                int index = -1;
                for (int i = 0; i < cards.size() && index < 0; ++i)
                    if (cards[i].buttons == FileTransferCenterController::Buttons::acceptDecline
                        && !outcomes.count(cards[i].request->transferID))
                        index = i;
                if (index < 0)
                    fail("the centre shows no request to accept");
                const auto request = cards[index].request;
                centre->controller()->accept(index);
                FileTransferReceiveSession* session = nullptr;
                if (!spinUntil([&] { return (session = FileTransferReceiveSession::find(tandrelID, request->transferID)); },
                               10000))
                    fail("accepting opened no download");
                watch(session);
                // A user's next tap comes in turns of its own: the receiver's back button.
                FileTransferReceiverScreen* receiver = nullptr;
                if (!spinUntil([&] { return (receiver = shown<FileTransferReceiverScreen>()) != nullptr; }, 10000))
                    fail("accepting opened no receiver screen");
                auto* back = receiver->findChild<QWidget*>("receiverBackButton");
                if (!back)
                    fail("the receiver screen has no back button");
                QTest::mouseClick(back, Qt::LeftButton, {}, back->rect().center());
                if (!spinUntil([&] { return !shown<FileTransferReceiverScreen>() && shown<FileTransferCenterScreen>(); },
                               10000))
                    fail("the receiver's back button did not lead back to the centre");
                centre = shown<FileTransferCenterScreen>();
            }
            std::printf("  accepted %d offers\n", int(outcomes.size()));
            std::fflush(stdout);
            // Where the downloads stand, now and then: a stuck one shows where it stopped.
            QTimer progress;
            QObject::connect(&progress, &QTimer::timeout, [&] {
                QStringList states;
                for (const auto& [id, out] : outcomes)
                    states << out.states;
                std::printf("  downloads: %s\n", qPrintable(states.join("; ")));
                std::fflush(stdout);
            });
            progress.start(10000);
            if (!spinUntil(allEnded, 30 * 60 * 1000))
                fail("the downloads never ended");
        });
    if (o.runs("downloads")) {
        int complete = 0;
        for (const auto& [id, out] : outcomes)
            complete += out.complete;
        std::printf("  %d of %d downloads complete at %lld MiB\n", complete, int(files.size()), o.size / kMiB);
        if (complete != files.size()) {
            QStringList states;
            for (const auto& [id, out] : outcomes)
                states << out.states;
            fail("not every download completed: " + states.join("; "));
        }
    }

    // Many stored requests, listed by the centre.
    std::vector<std::shared_ptr<DirectFileTransferEventModel>> many;
    for (int i = 0; i < o.requests; ++i) {
        auto r = std::make_shared<DirectFileTransferEventModel>();
        r->tandrelID = tandrelID;
        r->fromDeviceID = senderID;
        r->milliSecondsSinceEpoch = QString::number(QDateTime::currentMSecsSinceEpoch() - i * 1000);
        r->transferID = QUuid::createUuid().toString(QUuid::WithoutBraces);
        r->files = {FileDetail{QUuid::createUuid().toString(QUuid::WithoutBraces), "report.pdf", 1000}};
        many.push_back(r);
    }
    for (int r = 0; r < o.rounds && o.runs("centre"); ++r)
        bench.round("centre", [&] {
            auto* list = AppState::filesTransferMap.get(tandrelID);
            if (!list) {
                AppState::filesTransferMap.insert(tandrelID, {});
                list = AppState::filesTransferMap.get(tandrelID);
            }
            for (const auto& m : many)
                list->append(m);
            NotificationCenter::shared().post(NotificationName::receivedNewFileTransfer);
            FileTransferCenterScreen* centre = openCentre();
            if (!spinUntil([&] { return centre->controller()->cards().size() >= o.requests; }, 60000))
                fail("the centre did not list the requests");
            spinFor(200); // its frames
            list->removeIf([&](const auto& m) { return std::find(many.begin(), many.end(), m) != many.end(); });
            NotificationCenter::shared().post(NotificationName::receivedNewFileTransfer);
            spinUntil([&] { return centre->controller()->cards().size() < o.requests; }, 60000);
        });

    probe.stop();
    const bool held = bench.summarize();
    sender.post("quit");
    senderProcess.waitForFinished(5000);
    Bench::stop(senderProcess);
    TandrelNotificationListener::baseUrlOverride = nullptr;
    return held ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TracingApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args[0].startsWith("--")) {
        std::fprintf(stderr, "usage: bench_screens SEEDED_FOLDER [--rounds N] [--downloads N] [--size MiB] [--requests N] "
                             "[--only PHASE,...] [--long-turns MS]\n");
        return 2;
    }
    Options o;
    o.seeded = QDir(args[0]).absolutePath();
    o.rounds = Bench::argValue(args, "--rounds", o.rounds);
    o.downloads = Bench::argValue(args, "--downloads", o.downloads);
    o.size = Bench::argValue(args, "--size", 128) * kMiB;
    o.requests = Bench::argValue(args, "--requests", o.requests);
    if (const qsizetype i = args.indexOf("--only"); i >= 0)
        o.only = args.value(i + 1).split(',');
    if (const qsizetype i = args.indexOf("--long-turns"); i >= 0)
        o.longTurnsMs = args.value(i + 1).toDouble();
    int code = 1;
    try {
        code = run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_screens: %s\n", e.what());
    }
    Utils::setStorage(nullptr);
    FileLogger::instance().shutdown();
    return code;
}
