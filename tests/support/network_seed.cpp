#include "tests/support/network_seed.h"

#include "core/api/api_caller.h"
#include "core/events/tandrel_event_processor.h"
#include "core/groups/group_changes.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/state/app_state.h"
#include "core/store/store_keys.h"
#include "tests/support/devnet_fleet.h"
#include "tests/support/run_task.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <stdexcept>

namespace NetworkSeed {

namespace {

using DevnetFixtures::require;

const QStringList kFirstNames = {
    "Ada", "Alan", "Amara", "Anika", "Arjun", "Beatriz", "Bruno", "Chen", "Chiara", "Dmitri", "Elena", "Emeka",
    "Farah", "Felix", "Grace", "Hana", "Hugo", "Ines", "Ivan", "Jamal", "Julia", "Kai", "Kenji", "Lara",
    "Leon", "Lucia", "Malik", "Maya", "Mateo", "Nadia", "Noah", "Olga", "Omar", "Priya", "Rafael", "Sofia",
    "Tariq", "Uma", "Viktor", "Yara"};
const QStringList kLastNames = {
    "Abebe", "Andersen", "Bauer", "Costa", "Dubois", "Eriksen", "Fischer", "Garcia", "Haddad", "Ito", "Jansen",
    "Kowalski", "Laurent", "Moreau", "Nakamura", "Novak", "Okafor", "Olsen", "Park", "Quinn", "Rossi", "Santos",
    "Schmidt", "Silva", "Tanaka", "Umar", "Varga", "Weber", "Xu", "Yilmaz", "Zhang", "Zielinski"};
const QStringList kDeviceKinds = {"Laptop", "Phone", "Desktop", "Tablet", "Workstation", "Home server"};
const QStringList kGroupWords = {"Design", "Finance", "Platform", "Support", "Research", "Marketing", "Security",
                                 "Mobile", "Data", "Legal", "Sales", "Operations", "Web", "Hardware", "Video",
                                 "Travel", "Book club", "Running", "Family", "Hiking"};
const QStringList kGroupKinds = {"team", "project", "review", "crew", "circle", "office", "lab", "guild", "squad",
                                 "committee"};

QString userName(int i)
{
    return kFirstNames[i % kFirstNames.size()] + ' ' + kLastNames[(i / kFirstNames.size() + i) % kLastNames.size()];
}

QString deviceName(int user, int device)
{
    return userName(user).section(' ', 0, 0) + "'s " + kDeviceKinds[(user + device) % kDeviceKinds.size()];
}

QString groupName(int i)
{
    return kGroupWords[i % kGroupWords.size()] + ' ' + kGroupKinds[(i / kGroupWords.size()) % kGroupKinds.size()]
        + (i >= kGroupWords.size() * kGroupKinds.size() ? QString(" %1").arg(i) : QString());
}

// Roles the owner gives new users: mostly members, some group managers and users.
TandrelRole roleOf(int user)
{
    if (user % 10 == 3)
        return TandrelRole::groupManager;
    if (user % 7 == 5)
        return TandrelRole::user;
    return TandrelRole::member;
}

// The owner's device takes in what was sent to it until nothing is left, as its periodic
// poll would.
qint64 drainEvents(Devnet::DevnetStore& store, const QString& deviceID)
{
    qint64 taken = 0;
    for (int round = 0; round < 100000; ++round) {
        const qsizetype left = store.eventsFor(deviceID).size();
        if (left == 0)
            break;
        runTask(TandrelEventProcessor::getEventList());
        settle();
        const qsizetype now = store.eventsFor(deviceID).size();
        if (now >= left)
            throw std::runtime_error("the owner's events are not taken in");
        taken += left - now;
    }
    return taken;
}

QList<RsaKeyPair> keyPairs(int count, const QString& cachePath, const std::function<void(const QString&)>& say)
{
    QList<RsaKeyPair> pairs;
    QFile cache(cachePath);
    if (!cachePath.isEmpty() && cache.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(cache.readAll());
        cache.close();
        static const QString end = QStringLiteral("-----END PRIVATE KEY-----");
        for (qsizetype from = 0, at; pairs.size() < count && (at = text.indexOf(end, from)) >= 0; from = at + end.size()) {
            RsaKeyPair pair;
            pair.privateKey = Utils::parseRsaPrivateKeyFromPEM(text.mid(from, at + end.size() - from).trimmed());
            pair.publicKey = pair.privateKey.publicKey();
            pairs.append(pair);
        }
    }
    const qsizetype cached = pairs.size();
    if (cached < count) {
        say(QString("making %1 RSA key pairs").arg(count - cached));
        QList<RsaKeyPair> made(count - cached);
        QtConcurrent::blockingMap(made, [](RsaKeyPair& pair) { pair = Utils::createRSAKeyPair(); });
        pairs.append(made);
        if (!cachePath.isEmpty() && cache.open(QIODevice::Append)) {
            for (const RsaKeyPair& pair : made)
                cache.write((Utils::rsaPrivateKeyToPem(pair.privateKey).trimmed() + '\n').toUtf8());
        }
    }
    return pairs;
}

// Undelivered events of devices nobody runs only make the network's state large.
qint64 dropEventsOfOthers(Devnet::DevnetStore& store, const QStringList& deviceIDs, const QString& keep)
{
    qint64 dropped = 0;
    for (const QString& id : deviceIDs) {
        if (id == keep)
            continue;
        for (const Devnet::EventRow& e : store.eventsFor(id)) {
            store.deleteEvent(id, e.eventID);
            ++dropped;
        }
    }
    return dropped;
}

} // namespace

void settle(int quietMs, int timeoutMs)
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    QDeadlineTimer deadline(timeoutMs);
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < quietMs && !deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents();
        if (dispatcher->processEvents(QEventLoop::AllEvents))
            quiet.restart();
        else
            QThread::usleep(500);
    }
}

Seeded seed(const QString& folder, const Plan& plan, const std::function<void(const QString&)>& progress)
{
    const auto say = [&](const QString& line) {
        if (progress)
            progress(line);
    };
    require(plan.users >= 1 && plan.devices >= plan.users && plan.groups >= 0 && plan.largestGroup >= 2,
            "a plan of at least one user with a device each");
    if (QDir(folder).exists() && !QDir(folder).isEmpty())
        throw std::runtime_error("the folder is not empty: " + folder.toStdString());

    DevnetFleet fleet(keyPairs(plan.devices, plan.keyCache, say), /*listDevicesOnJoin=*/false, folder);
    fleet.startServer();
    Seeded out;
    out.stateFolder = fleet.stateFolder();
    out.ownerDataFolder = fleet.nextHomeFolder();
    QElapsedTimer clock;
    clock.start();

    SimDevice owner = fleet.makeOwner();
    out.ownerDeviceID = owner.deviceID;
    out.tandrelID = owner.tandrelID;
    {
        InDevice in(*owner.home);
        DevnetFixtures::takeOwnUserGroup(userName(0), [] { settle(); });
        settle();
    }
    std::vector<SimDevice> devices;
    const auto devicesOf = [&](int user) { return plan.devices / plan.users + (user < plan.devices % plan.users ? 1 : 0); };

    // Each further device of a user is admitted by that user's first device, as its own.
    const auto addOwnDevices = [&](SimDevice& first, int user) {
        for (int d = 1; d < devicesOf(user); ++d) {
            devices.push_back(fleet.admit(first, deviceName(user, d), TandrelRole::owner));
            ++out.devices;
        }
    };
    ++out.devices;
    ++out.users;
    addOwnDevices(owner, 0);

    for (int user = 1; user < plan.users; ++user) {
        SimDevice first = fleet.admit(owner, deviceName(user, 0), roleOf(user));
        {
            InDevice in(*first.home);
            DevnetFixtures::takeOwnUserGroup(userName(user), [] { settle(); });
        }
        ++out.users;
        ++out.devices;
        addOwnDevices(first, user);
        devices.push_back(std::move(first));
        if (user % 25 == 0)
            say(QString("%1 users, %2 devices (%3 s)").arg(out.users).arg(out.devices).arg(clock.elapsed() / 1000));
    }

    qint64 ownerEvents = 0;
    {
        InDevice in(*owner.home);
        ownerEvents += drainEvents(fleet.server().store(), owner.deviceID);
        require(runTask(GroupUtils::refreshAllGroupsFromApi()), "the owner's group list");
        settle();
        QList<UserGroupModel> candidates;
        for (const GroupModel& g : GroupUtils::getAllUserGroupsOnly())
            if (g.userGroupCreatorDeviceID && g.groupID != GroupUtils::getMyLocalUserGroupModel()->groupID)
                candidates.append(UserGroupModel::fromGroupModel(g, QStringLiteral("400"), *g.userGroupCreatorDeviceID));
        require(candidates.size() == plan.users - 1, "every user's group reached the owner");
        say(QString("the owner sees %1 users (%2 s)").arg(candidates.size() + 1).arg(clock.elapsed() / 1000));

        for (int g = 0; g < plan.groups; ++g) {
            // 2 .. largestGroup members, spread over the users.
            const int size = 2 + (g * 7919) % (plan.largestGroup - 1);
            QList<UserGroupModel> members;
            for (int m = 0; m < size && m < candidates.size(); ++m)
                members.append(candidates[(g * 31 + m * 17) % candidates.size()]);
            const auto made = runTask(GroupUtils::createAndBroadcastTandrelGroup({}, {}, groupName(g), members));
            require(made.has_value(), "a group was not created");
            settle();
            ++out.groups;
            if ((g + 1) % 25 == 0)
                say(QString("%1 groups (%2 s)").arg(out.groups).arg(clock.elapsed() / 1000));
        }

        ownerEvents += drainEvents(fleet.server().store(), owner.deviceID);
        require(runTask(GroupUtils::refreshAllGroupsFromApi()), "the owner's group list");
        settle();
        const auto setup = AppState::userCurrentTandrel()->tandrelSetupResponse;
        const auto list = runTask(ApiCaller::shared().getDeviceList(setup));
        require(list && list->devices.size() == plan.devices, "the owner's device list");
        out.groupsKnownToOwner = int(GroupUtils::getAllGroups().size());
        settle();
    }

    QStringList others;
    for (const SimDevice& d : devices)
        others.append(d.deviceID);
    out.eventsDropped = dropEventsOfOthers(fleet.server().store(), others, owner.deviceID);
    out.eventsSent = out.eventsDropped + ownerEvents;
    say(QString("events queued by the clients' operations: %1 (the owner's device took in %2; the %3 for "
                "devices nobody runs were dropped)")
            .arg(out.eventsSent)
            .arg(ownerEvents)
            .arg(out.eventsDropped));

    // The marker of a store this version initialised, where the owner's run reads its preferences.
    out.ownerConfigFolder = QDir(folder).filePath("owner-config");
    QDir().mkpath(out.ownerConfigFolder + "/Tandrel");
    QFile marker(out.ownerConfigFolder + "/Tandrel/Tandrel.conf");
    require(marker.open(QIODevice::WriteOnly) && marker.write(QString("[General]\n%1=true\n").arg(StoreKeys::isEncryptedApp2).toUtf8()) > 0,
            "the preferences marker");
    say(QString("done: %1 users, %2 devices, %3 groups; the owner holds %4 groups (%5 s)")
            .arg(out.users)
            .arg(out.devices)
            .arg(out.groups)
            .arg(out.groupsKnownToOwner)
            .arg(clock.elapsed() / 1000));
    fleet.stopServer();
    // Where the application looks for it: <XDG_DATA_HOME>/Tandrel.
    const QString dataFolder = QDir(folder).filePath("owner-data/Tandrel");
    QDir().mkpath(QFileInfo(dataFolder).absolutePath());
    require(QDir().rename(out.ownerDataFolder, dataFolder), "the owner's data folder moved into place");
    out.ownerDataFolder = dataFolder;
    return out;
}

} // namespace NetworkSeed
