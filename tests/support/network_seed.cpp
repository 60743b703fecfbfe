#include "tests/support/network_seed.h"

#include "core/api/api_caller.h"
#include "core/events/tandrel_event_processor.h"
#include "core/groups/group_changes.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/membership/admission.h"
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
// The owner's device takes in what was sent to it, as its periodic poll would, until only
// what it never takes in is left (what it sent itself: it queues events for its own device
// when it changes a group it belongs to, and does not confirm them). Returns how many it took.
qint64 drainEvents(Devnet::DevnetStore& store, const QString& deviceID)
{
    const auto fromOthers = [&] {
        qsizetype n = 0;
        for (const Devnet::EventRow& e : store.eventsFor(deviceID))
            n += e.fromDeviceID != deviceID;
        return n;
    };
    qint64 taken = 0;
    for (qsizetype left = fromOthers(); left > 0;) {
        runTask(TandrelEventProcessor::getEventList());
        settle();
        const qsizetype now = fromOthers();
        if (now >= left)
            throw std::runtime_error("the owner's device does not take in its events");
        taken += left - now;
        left = now;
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

// A new device joins: it registers a code, `admit` (run on `admitter`) lets it in with the
// admitting screens' own operation, and the new device completes its pairing.
SimDevice join(DevnetFleet& fleet, SimDevice& admitter, const std::function<QCoro::Task<bool>(QString)>& admit)
{
    SimDevice d = fleet.newDevice();
    const DevnetFixtures::Registration r = fleet.registerCode(d);
    {
        InDevice in(*admitter.home);
        require(runTask(admit(r.code)), "a device was not admitted");
        settle();
    }
    fleet.completePairing(d, r);
    return d;
}

// What the main page does when it first opens on a device: read the network's devices, then
// publish the own user group (which lists this device) and make the admitting user a member.
// Without `readDevices` the user group lists no device.
void openMainPage(const QString& fullName, bool readDevices)
{
    const auto setup = AppState::userCurrentTandrel()->tandrelSetupResponse;
    if (readDevices)
        require(runTask(ApiCaller::shared().getDeviceList(setup)).has_value(), "the device list");
    DevnetFixtures::takeOwnUserGroup(fullName, [] { settle(); });
    settle();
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
        openMainPage(userName(0), plan.devicesInUserGroups);
    }
    std::vector<SimDevice> devices;
    const auto devicesOf = [&](int user) { return plan.devices / plan.users + (user < plan.devices % plan.users ? 1 : 0); };

    // Each further device of a user is admitted by that user's first device as its own, and
    // goes into the user's own user group.
    const auto addOwnDevices = [&](SimDevice& first, int user) {
        std::optional<GroupModel> userGroup;
        for (int d = 1; d < devicesOf(user); ++d) {
            if (!plan.devicesInUserGroups) {
                devices.push_back(fleet.admit(first, deviceName(user, d), TandrelRole::owner));
                ++out.devices;
                continue;
            }
            devices.push_back(join(fleet, first, [&](QString code) -> QCoro::Task<bool> {
                if (!userGroup)
                    userGroup = GroupModel::fromUserGroupModel(*GroupUtils::getMyLocalUserGroupModel());
                co_return co_await Admission::admitOwnDevice(code, deviceName(user, d), *userGroup)
                    == Admission::DeviceOutcome::added;
            }));
            ++out.devices;
        }
    };
    ++out.devices;
    ++out.users;

    // First every user with one device; the owner takes them into its own user group (after
    // each it tells every member's devices, so this costs events by the square of the users
    // and their devices: they come later); then the other devices, then the groups.
    std::vector<SimDevice> firsts;
    for (int user = 1; user < plan.users; ++user) {
        SimDevice first = join(fleet, owner, [&](QString code) -> QCoro::Task<bool> {
            co_return (co_await Admission::admitUser(code, deviceName(user, 0), roleOf(user))).outcome
                == Admission::Outcome::admitted;
        });
        {
            InDevice in(*first.home);
            openMainPage(userName(user), plan.devicesInUserGroups);
        }
        ++out.users;
        ++out.devices;
        firsts.push_back(std::move(first));
        if (user % 25 == 0)
            say(QString("%1 users (%2 s)").arg(out.users).arg(clock.elapsed() / 1000));
    }

    qint64 ownerEvents = 0;
    QList<UserGroupModel> candidates;
    {
        InDevice in(*owner.home);
        ownerEvents += drainEvents(fleet.server().store(), owner.deviceID);
        require(runTask(GroupUtils::refreshAllGroupsFromApi()), "the owner's group list");
        settle();
        for (const GroupModel& g : GroupUtils::getAllUserGroupsOnly())
            if (g.userGroupCreatorDeviceID && g.groupID != GroupUtils::getMyLocalUserGroupModel()->groupID)
                candidates.append(UserGroupModel::fromGroupModel(g, QStringLiteral("400"), *g.userGroupCreatorDeviceID));
        require(candidates.size() == plan.users - 1, "every user's group reached the owner");
        say(QString("the owner sees %1 users (%2 s)").arg(candidates.size() + 1).arg(clock.elapsed() / 1000));
    }

    addOwnDevices(owner, 0);
    for (int user = 1; user < plan.users; ++user) {
        addOwnDevices(firsts[size_t(user - 1)], user);
        if (user % 50 == 0)
            say(QString("%1 devices (%2 s)").arg(out.devices).arg(clock.elapsed() / 1000));
    }
    for (SimDevice& d : firsts)
        devices.push_back(std::move(d));

    {
        InDevice in(*owner.home);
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
    out.eventsLeftForOwner = fleet.server().store().eventsFor(owner.deviceID).size();
    say(QString("events queued by the clients' operations: %1; the owner's device took in %2 and left %3 it sent "
                "itself; the %4 for devices nobody runs were dropped")
            .arg(out.eventsSent + out.eventsLeftForOwner)
            .arg(ownerEvents)
            .arg(out.eventsLeftForOwner)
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
