/*
 * Keeps a searchable snapshot of the current network's users, devices and groups and filters it as
 * the query or category switches change. updateList reads the lists and sorts the groups, then
 * rebuildEntries turns them into lower-cased search entries, user rows and removal rights; only
 * then does search copy the matching entries into the shown lists and emit changed. A counter of
 * started updates lets a newer refresh make any older one give up after it resumes. m_loading is
 * true while lists are being replaced or a device is being removed, and taps, option lookups and
 * name refreshes are refused during that time.
 */
#include "ui/screens/people/search_devices_controller.h"

#include "core/log/file_logger.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/groups/own_user_group.h"
#include "core/state/app_state.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <qcorotimer.h>

#include <algorithm>

namespace {

// Milliseconds of work rebuildEntries does before it yields to the event loop.
constexpr int kSliceMs = 4;

// Absent or empty texts are skipped, and kept texts are lower-cased so a lower-cased needle can
// match them with a plain contains.
void addText(QStringList& texts, const std::optional<QString>& text)
{
    if (text && !text->isEmpty())
        texts.append(text->toLower());
}

} // namespace

SearchDevicesController::SearchDevicesController(QObject* parent)
    : QObject(parent)
{
}

SearchDevicesController::~SearchDevicesController()
{
    // Drops the subscription made in open, so the callback that captures this cannot run after
    // destruction.
    NotificationCenter::shared().unsubscribe(this);
}

void SearchDevicesController::open()
{
    updateList();
    auto& center = NotificationCenter::shared();
    // Another device's removal starts a fresh updateList, whose task is not awaited.
    center.subscribe(NotificationName::anotherDeviceRemoved, this, [this](const std::any&) { updateList(); });
}

QCoro::Task<> SearchDevicesController::updateList()
{
    const auto& current = AppState::userCurrentTandrel();
    if (!current || current->tandrelSetupResponse.deviceID.isEmpty())
        co_return;
    QPointer<SearchDevicesController> self(this);
    // Each call takes a new number. If call A gets 1 and call B gets 2, A compares 1 with 2 after
    // it resumes and returns without touching the lists B is filling.
    const int update = ++m_updates;
    try {
        // If reading the certificate throws, the assignment never happens, so m_certificate keeps
        // its previous value.
        m_certificate = current->tandrelSetupResponse.tandrelCertificate();
        if (m_certificate)
            AppState::userRole = m_certificate->role;
    } catch (const std::exception& e) {
        Utils::log(e);
    }
    m_loading = true;
    emit changed();

    // When no device list is known, rebuildEntries counts every device a user group names instead
    // of only the listed ones.
    m_networkKnown = AppState::deviceList.has_value();
    QList<Device> devices = co_await PeopleRows::namedNetworkDevices();
    if (!self || update != m_updates)
        co_return;
    m_devices = std::move(devices);
    m_users.clear();
    m_groups.clear();
    // Groups that have a creator device are users; every other group goes to the groups section.
    for (const GroupModel& group : std::as_const(AppState::allGroups))
        (group.userGroupCreatorDeviceID ? m_users : m_groups).append(group);
    // By name in character-code order; groups this device cannot open have no name and follow.
    std::stable_sort(m_groups.begin(), m_groups.end(), [](const GroupModel& a, const GroupModel& b) {
        if (a.groupName.has_value() != b.groupName.has_value())
            return a.groupName.has_value();
        // Named groups come before unnamed ones. Names compare by UTF-16 code units, so "Zeta"
        // sorts before "alpha" because 'Z' (90) is below 'a' (97).
        return a.groupName.value_or(QString()) < b.groupName.value_or(QString());
    });
    // If a newer update took over, m_loading stays true and is cleared when that update finishes.
    if (!co_await rebuildEntries(true) || !self)
        co_return;
    m_loading = false;
    search();
}

void SearchDevicesController::refreshNames()
{
    // While lists are being replaced, the entries may be half built, and the running update
    // searches again when it ends.
    if (m_loading)
        return;
    rebuildEntries(false); // does not suspend: done on return
    search();
}

QCoro::Task<bool> SearchDevicesController::rebuildEntries(bool inSlices)
{
    QPointer<SearchDevicesController> self(this);
    // The update number when this rebuild started; pause compares it with m_updates to spot a
    // newer update.
    const int update = m_updates;
    QElapsedTimer slice;
    slice.start();
    // Lets the event loop turn once the slice is used up; false when this pass is over.
    const auto pause = [&]() -> QCoro::Task<bool> {
        if (!inSlices || slice.elapsed() < kSliceMs)
            co_return true;
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        slice.restart();
        // The short-circuit reads m_updates only while the object is still alive.
        co_return self && update == m_updates;
    };
    const std::optional<UserGroupModel> mine = GroupUtils::getMyLocalUserGroupModel();
    m_ownGroupID = mine && mine->groupID ? *mine->groupID : QString();
    m_inviterGroupID = m_certificate && m_certificate->inviter ? m_certificate->inviter->userGroupID : QString();
    QSet<QString> listed;
    listed.reserve(m_devices.size());
    // A set of listed IDs, so checking each user's devices is a hash lookup instead of a scan.
    for (const Device& d : m_devices)
        listed.insert(d.deviceID);
    m_userEntries.clear();
    m_userEntries.reserve(m_users.size());
    for (const GroupModel& g : m_users) {
        // As the profile lists them: the group's devices the network still has.
        QSet<QString> devices;
        for (const Device& d : g.deviceList)
            if (!m_networkKnown || listed.contains(d.deviceID))
                devices.insert(d.deviceID);
        const auto row = PeopleRows::userRow(g, m_ownGroupID, m_inviterGroupID, devices.size());
        m_userEntries.append({g, g.groupName.value_or(QString()).toLower(), g.groupName.has_value(), row});
        if (!co_await pause())
            co_return false;
    }
    // Maps a creator device and every device of a user to that user's name. QHash::insert
    // replaces, so a device named by two users takes the later user's name.
    QHash<QString, QString> userNameOf;
    for (const GroupModel& g : m_users) {
        const QString name = g.groupName.value_or(QString());
        if (g.userGroupCreatorDeviceID)
            userNameOf.insert(*g.userGroupCreatorDeviceID, name);
        for (const Device& d : g.deviceList)
            userNameOf.insert(d.deviceID, name);
    }
    m_deviceEntries.clear();
    m_deviceEntries.reserve(m_devices.size());
    for (const Device& d : m_devices) {
        // A device no user claims looks up an empty name.
        DeviceEntry entry{d, PeopleRows::deviceTitle(d, userNameOf.value(d.deviceID)), {}};
        addText(entry.texts, d.nickname);
        addText(entry.texts, d.ipv6);
        addText(entry.texts, entry.title);
        m_deviceEntries.append(std::move(entry));
        if (!co_await pause())
            co_return false;
    }
    m_groupEntries.clear();
    m_groupEntries.reserve(m_groups.size());
    for (const GroupModel& g : m_groups)
        m_groupEntries.append({g, g.groupName.value_or(QString()).toLower(), g.groupName.has_value()});
    if (!co_await pause())
        co_return false;
    // Rights are computed last, from the same lists the rows came from.
    m_rights = Utils::RemovalRights::current(m_users, m_devices);
    co_return true;
}

void SearchDevicesController::setQuery(const QString& query)
{
    // A repeated identical query does not search again.
    if (query == m_query)
        return;
    m_query = query;
    search();
}

bool SearchDevicesController::isIncluded(Category category) const
{
    switch (category) {
    case Category::users:
        return m_includeUsers;
    case Category::devices:
        return m_includeDevices;
    case Category::groups:
        // Breaking to the shared return also covers a value outside the enum.
        break;
    }
    return m_includeGroups;
}

void SearchDevicesController::setIncluded(Category category, bool included)
{
    switch (category) {
    case Category::users:
        m_includeUsers = included;
        break;
    case Category::devices:
        m_includeDevices = included;
        break;
    case Category::groups:
        m_includeGroups = included;
        break;
    }
    search();
}

void SearchDevicesController::search()
{
    const QString needle = m_query.toLower();
    // Entries are stored lower-cased, so matching ignores case: "Lap" becomes "lap" and matches
    // the nickname "laptop". An empty needle matches everything.
    const auto matches = [&](const QString& text) { return needle.isEmpty() || text.contains(needle); };

    m_shownUsers.clear();
    if (m_includeUsers) {
        for (const UserEntry& e : m_userEntries) {
            // Once something has been typed, users without a name never match.
            if (!needle.isEmpty() && (!e.named || !e.name.contains(needle)))
                continue;
            m_shownUsers.append(e.row);
        }
    }
    m_shownDevices.clear();
    if (m_includeDevices) {
        for (const DeviceEntry& e : m_deviceEntries) {
            if (!needle.isEmpty() && std::none_of(e.texts.begin(), e.texts.end(), matches))
                continue;
            // The subtitle is worked out again on every search instead of being stored in the
            // entry.
            m_shownDevices.append({e.device, e.title, PeopleRows::deviceSubtitle(e.device)});
        }
    }
    m_shownGroups.clear();
    if (m_includeGroups) {
        for (const GroupEntry& e : m_groupEntries) {
            if (!needle.isEmpty() && (!e.named || !e.name.contains(needle)))
                continue;
            m_shownGroups.append({e.group.groupID.value_or(QString()), e.group.groupName.value_or(QString())});
        }
    }
    // Emitted even when nothing changed, so the screen redraws after every search.
    emit changed();
}

std::optional<GroupModel> SearchDevicesController::userGroupToOpen(const QString& groupID) const
{
    // No lookup while loading, because m_users may be replaced at any moment.
    if (m_loading)
        return std::nullopt;
    for (const GroupModel& g : m_users)
        if (g.groupID == groupID)
            return g;
    return std::nullopt;
}

std::optional<GroupModel> SearchDevicesController::groupToOpen(const QString& groupID) const
{
    if (m_loading)
        return std::nullopt;
    for (const GroupModel& g : m_groups)
        if (g.groupID == groupID)
            return g;
    return std::nullopt;
}

QStringList SearchDevicesController::deviceOptions(const Device& device) const
{
    QStringList options{copyAddress};
    // Before the first rebuild there are no rights, so only the copy option is offered.
    if (m_rights && m_rights->mayRemove(device))
        options << remove;
    return options;
}

QString SearchDevicesController::removeQuestion(const Device& device)
{
    return QStringLiteral("Are you sure you want to remove '%1'?").arg(device.nickname.value_or(QString()));
}

QCoro::Task<> SearchDevicesController::removeDevice(Device device)
{
    if (m_loading)
        co_return;
    QPointer<SearchDevicesController> self(this);
    const QString nickname = device.nickname.value_or(QString());
    m_loading = true;
    emit changed();
    // m_loading, set just before, blocks other removals and taps while this is in progress.
    const Utils::RemovalOutcome outcome = co_await Utils::removeDeviceFromTandrel(device);
    if (!self)
        co_return;
    m_loading = false;
    // Without a network the lists are unchanged and no message is shown. The screen only leaves
    // the loading strip.
    if (outcome == Utils::RemovalOutcome::noNetwork) {
        emit changed();
        co_return;
    }
    // The lists are reloaded before the result message, so the message appears over refreshed
    // rows.
    co_await updateList();
    if (!self)
        co_return;
    emit snackBarRequested(outcome == Utils::RemovalOutcome::removed
                               ? nickname + QStringLiteral(" removed successfully")
                               : QStringLiteral("Failed to remove %1, please try again.").arg(nickname));
}
