/*
 * Keeps the development network's state in one SQLite database and maps its rows to the plain
 * structs declared for networks, devices, pairing registrations, queued events, groups and push
 * notices. open() must run before any other call: it creates the folder and file with owner-only
 * permissions and applies the schema. Each other method runs a single statement or query through
 * m_db and converts rows positionally, so the column lists and the converter functions must stay
 * in the same order. Multi-statement steps such as takeHost and removeDevice are not atomic on
 * their own; callers can group them with transaction().
 */
#include "devnet/devnet_store.h"

#include "core/common/error.h"

#include <QDir>
#include <QFile>

namespace Devnet {

namespace {

// Runs on every open, and IF NOT EXISTS makes repeated runs leave existing tables alone. WAL
// journaling lets readers proceed while one writer commits, which suits a server and a
// command-line tool sharing the file. The UNIQUE constraints carry the real rules: one network per
// prefix and per hub_index, one host number per network, one queued event per receiver and event
// ID, and one record per group in a network. notices.devices_id and extra hold JSON text.
const char* kSchema = R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS networks(
  tandrel_id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  prefix TEXT NOT NULL UNIQUE,
  owner_device_id TEXT,
  hub_private_key TEXT NOT NULL,
  hub_public_key TEXT NOT NULL,
  hub_index INTEGER NOT NULL UNIQUE,
  next_host INTEGER NOT NULL,
  created_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS devices(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  device_id TEXT NOT NULL UNIQUE,
  tandrel_id TEXT NOT NULL REFERENCES networks(tandrel_id),
  state TEXT NOT NULL,
  rsa_pub_key TEXT NOT NULL,
  wg_pub_key TEXT NOT NULL,
  host INTEGER NOT NULL,
  nickname TEXT,
  cert TEXT,
  role TEXT NOT NULL,
  user_id TEXT NOT NULL,
  admitted_by TEXT,
  created_ms INTEGER NOT NULL,
  UNIQUE(tandrel_id, host));
CREATE TABLE IF NOT EXISTS pending(
  pending_id TEXT PRIMARY KEY,
  code_hash TEXT NOT NULL,
  rsa_pub_key TEXT NOT NULL,
  wg_pub_key TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  device_id TEXT);
CREATE INDEX IF NOT EXISTS pending_by_code ON pending(code_hash, created_ms);
CREATE TABLE IF NOT EXISTS events(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  tandrel_id TEXT NOT NULL,
  event_id TEXT NOT NULL,
  from_device_id TEXT NOT NULL,
  to_device_id TEXT NOT NULL,
  payload TEXT NOT NULL,
  UNIQUE(to_device_id, event_id));
CREATE TABLE IF NOT EXISTS group_records(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  tandrel_id TEXT NOT NULL,
  group_id TEXT NOT NULL,
  record TEXT NOT NULL,
  creator_user_id TEXT NOT NULL,
  UNIQUE(tandrel_id, group_id));
CREATE TABLE IF NOT EXISTS notices(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  from_device_id TEXT NOT NULL,
  tandrel_id TEXT NOT NULL,
  title TEXT,
  message TEXT,
  devices_id TEXT NOT NULL,
  extra TEXT,
  created_ms INTEGER NOT NULL);
)sql";

using V = SqliteDb::Value;

// An absent optional is bound as SQL NULL rather than an empty string, so the column can tell
// "unset" apart from "".
V opt(const std::optional<QString>& s) { return s ? V(*s) : V(nullptr); }

// Only the two exact names are recognised; any other text, including an empty one, reads back as
// active.
DeviceState stateFromText(const QString& s)
{
    if (s == "admitting")
        return DeviceState::admitting;
    if (s == "removed")
        return DeviceState::removed;
    return DeviceState::active;
}

// The positions in this list are the indices that deviceFrom reads, so a new column must be added
// to both in the same place.
const char* kDeviceColumns = "seq, device_id, tandrel_id, state, rsa_pub_key, wg_pub_key, host, nickname, cert, "
                             "role, user_id, admitted_by, created_ms";

DeviceRow deviceFrom(const SqliteDb::Row& r)
{
    DeviceRow d;
    d.seq = r.integer(0);
    d.deviceID = r.text(1);
    d.tandrelID = r.text(2);
    d.state = stateFromText(r.text(3));
    d.rsaPubKey = r.text(4);
    d.wgPubKey = r.text(5);
    d.host = r.integer(6);
    d.nickname = r.optText(7);
    d.cert = r.optText(8);
    d.role = r.text(9);
    d.userID = r.text(10);
    d.admittedBy = r.optText(11);
    d.createdMs = r.integer(12);
    return d;
}

// next_host is left out on purpose; it is read and advanced only through takeHost. The order
// matches NetworkRow's field order, which networkFrom relies on.
const char* kNetworkColumns =
    "tandrel_id, name, prefix, owner_device_id, hub_private_key, hub_public_key, hub_index, created_ms";

NetworkRow networkFrom(const SqliteDb::Row& r)
{
    // Aggregate initialisation fills NetworkRow in declaration order: tandrelID, name, prefix,
    // ownerDeviceID, hubPrivateKey, hubPublicKey, hubIndex, createdMs.
    return {r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5), r.integer(6), r.integer(7)};
}

PendingRow pendingFrom(const SqliteDb::Row& r)
{
    // Relies on pending() and pendingByCodeHash selecting exactly pending_id, code_hash,
    // rsa_pub_key, wg_pub_key, created_ms, device_id in that order.
    return {r.text(0), r.text(1), r.text(2), r.text(3), r.integer(4), r.optText(5)};
}

// The returned QByteArray is a temporary that lives until the end of the full expression, so the
// constData() pointer handed to query stays valid for the whole call.
QByteArray sql(const QString& s) { return s.toUtf8(); }

} // namespace

// Inverse of stateFromText. The switch has no default, so a compiler can warn when a new
// DeviceState value is added.
QString deviceStateText(DeviceState s)
{
    switch (s) {
    case DeviceState::admitting: return "admitting";
    case DeviceState::removed: return "removed";
    case DeviceState::active: break;
    }
    return "active";
}

void DevnetStore::open(const QString& stateDir)
{
    // An empty path is rejected outright, because QDir would otherwise treat it as the current
    // directory.
    if (stateDir.isEmpty())
        throw TandrelError("No state folder given");
    QDir dir(stateDir);
    // The owner-only permissions below are applied only to a folder created here; an existing
    // folder keeps its permissions.
    bool existed = dir.exists();
    if (!existed && !QDir().mkpath(stateDir))
        throw TandrelError(QString("Cannot create the state folder %1").arg(stateDir));
    // The folder holds the hubs' WireGuard private keys.
    if (!existed)
        QFile::setPermissions(stateDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QString path = dir.filePath(fileName());
    // Checked before m_db.open, since opening the database creates the file. Only a file created
    // by this call is narrowed to owner read and write.
    bool fresh = !QFile::exists(path);
    m_db.open(path);
    if (fresh)
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    m_db.execScript(kSchema);
}

// --- networks ---------------------------------------------------------------------------

void DevnetStore::insertNetwork(const NetworkRow& n)
{
    // next_host starts at 2, so the first device gets host 2. An empty ownerDeviceID is stored as
    // NULL until setNetworkOwner fills it. A duplicate prefix or hub_index violates a UNIQUE
    // constraint.
    m_db.exec("INSERT INTO networks(tandrel_id, name, prefix, owner_device_id, hub_private_key, hub_public_key, "
              "hub_index, next_host, created_ms) VALUES(?, ?, ?, ?, ?, ?, ?, 2, ?)",
              {n.tandrelID, n.name, n.prefix, n.ownerDeviceID.isEmpty() ? V(nullptr) : V(n.ownerDeviceID),
               n.hubPrivateKey, n.hubPublicKey, n.hubIndex, n.createdMs});
}

// tandrel_id is the primary key, so the callback runs at most once; no match leaves the optional
// empty.
std::optional<NetworkRow> DevnetStore::network(const QString& tandrelID)
{
    std::optional<NetworkRow> out;
    m_db.query(sql(QString("SELECT %1 FROM networks WHERE tandrel_id = ?").arg(kNetworkColumns)).constData(),
               {tandrelID}, [&](const SqliteDb::Row& r) { out = networkFrom(r); });
    return out;
}

QList<NetworkRow> DevnetStore::networks()
{
    QList<NetworkRow> out;
    // Ordered by hub_index, so listings follow the order of the hub ports.
    m_db.query(sql(QString("SELECT %1 FROM networks ORDER BY hub_index").arg(kNetworkColumns)).constData(), {},
               [&](const SqliteDb::Row& r) { out.append(networkFrom(r)); });
    return out;
}

bool DevnetStore::prefixTaken(const QString& prefix)
{
    bool taken = false;
    // Any matching row flips the flag, so the result is true as soon as one network uses the
    // prefix.
    m_db.query("SELECT 1 FROM networks WHERE prefix = ?", {prefix}, [&](const SqliteDb::Row&) { taken = true; });
    return taken;
}

qint64 DevnetStore::nextHubIndex()
{
    qint64 next = 0;
    // On an empty table MAX is NULL and COALESCE gives 0. With indexes 0, 1 and 4 the result is 5,
    // so gaps are not reused.
    m_db.query("SELECT COALESCE(MAX(hub_index) + 1, 0) FROM networks", {},
               [&](const SqliteDb::Row& r) { next = r.integer(0); });
    return next;
}

void DevnetStore::setNetworkOwner(const QString& tandrelID, const QString& deviceID)
{
    m_db.exec("UPDATE networks SET owner_device_id = ? WHERE tandrel_id = ?", {deviceID, tandrelID});
}

qint64 DevnetStore::takeHost(const QString& tandrelID)
{
    // -1 stays only when no network row matched, which tells an unknown ID apart from a real
    // counter value.
    qint64 host = -1;
    m_db.query("SELECT next_host FROM networks WHERE tandrel_id = ?", {tandrelID},
               [&](const SqliteDb::Row& r) { host = r.integer(0); });
    if (host < 0)
        throw TandrelError("Unknown network " + tandrelID);
    // Host numbers must fit in 16 bits. When next_host is 65535, that value is returned and 65536
    // is stored, so the following call throws. The read and the update are separate statements.
    if (host > 0xffff)
        throw TandrelError("The network has no free addresses left");
    m_db.exec("UPDATE networks SET next_host = ? WHERE tandrel_id = ?", {host + 1, tandrelID});
    return host;
}

// --- devices ----------------------------------------------------------------------------

void DevnetStore::insertDevice(DeviceRow& d)
{
    // The state is stored as its text name. Host uniqueness within the network is enforced by
    // UNIQUE(tandrel_id, host).
    m_db.exec("INSERT INTO devices(device_id, tandrel_id, state, rsa_pub_key, wg_pub_key, host, nickname, cert, "
              "role, user_id, admitted_by, created_ms) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {d.deviceID, d.tandrelID, deviceStateText(d.state), d.rsaPubKey, d.wgPubKey, d.host, opt(d.nickname),
               opt(d.cert), d.role, d.userID, opt(d.admittedBy), d.createdMs});
    // seq is INTEGER PRIMARY KEY, so it is the rowid that SQLite just assigned. This is why d is
    // taken by non-const reference.
    d.seq = m_db.lastInsertRowId();
}

std::optional<DeviceRow> DevnetStore::device(const QString& deviceID)
{
    std::optional<DeviceRow> out;
    // No state filter: removed and admitting devices are returned too, so callers must check state
    // themselves.
    m_db.query(sql(QString("SELECT %1 FROM devices WHERE device_id = ?").arg(kDeviceColumns)).constData(),
               {deviceID}, [&](const SqliteDb::Row& r) { out = deviceFrom(r); });
    return out;
}

QList<DeviceRow> DevnetStore::activeDevices(const QString& tandrelID)
{
    QList<DeviceRow> out;
    // Only active devices are returned, in insertion order.
    m_db.query(sql(QString("SELECT %1 FROM devices WHERE tandrel_id = ? AND state = 'active' ORDER BY seq")
                       .arg(kDeviceColumns))
                   .constData(),
               {tandrelID}, [&](const SqliteDb::Row& r) { out.append(deviceFrom(r)); });
    return out;
}

bool DevnetStore::keyActiveInNetwork(const QString& tandrelID, const QString& rsaPubKey)
{
    bool found = false;
    // Matches admitting as well as active devices; only removed ones are ignored.
    m_db.query("SELECT 1 FROM devices WHERE tandrel_id = ? AND rsa_pub_key = ? AND state != 'removed'",
               {tandrelID, rsaPubKey}, [&](const SqliteDb::Row&) { found = true; });
    return found;
}

void DevnetStore::activateDevice(const QString& deviceID, const std::optional<QString>& cert, const QString& role,
                                 const QString& userID)
{
    // Overwrites cert with NULL when none is given. The prior state is not checked, and an unknown
    // device ID changes no row.
    m_db.exec("UPDATE devices SET state = 'active', cert = ?, role = ?, user_id = ? WHERE device_id = ?",
              {opt(cert), role, userID, deviceID});
}

void DevnetStore::removeDevice(const QString& deviceID)
{
    // The row is kept with state 'removed', so device() still finds it and its host number stays
    // taken. Only events queued for this device are dropped; events it sent to others remain.
    m_db.exec("UPDATE devices SET state = 'removed' WHERE device_id = ?", {deviceID});
    m_db.exec("DELETE FROM events WHERE to_device_id = ?", {deviceID});
}

// --- pairing ----------------------------------------------------------------------------

void DevnetStore::insertPending(const PendingRow& p)
{
    m_db.exec("INSERT INTO pending(pending_id, code_hash, rsa_pub_key, wg_pub_key, created_ms, device_id) "
              "VALUES(?, ?, ?, ?, ?, ?)",
              {p.pendingID, p.codeHash, p.rsaPubKey, p.wgPubKey, p.createdMs, opt(p.deviceID)});
}

std::optional<PendingRow> DevnetStore::pending(const QString& pendingID)
{
    std::optional<PendingRow> out;
    m_db.query("SELECT pending_id, code_hash, rsa_pub_key, wg_pub_key, created_ms, device_id FROM pending "
               "WHERE pending_id = ?",
               {pendingID}, [&](const SqliteDb::Row& r) { out = pendingFrom(r); });
    return out;
}

std::optional<PendingRow> DevnetStore::pendingByCodeHash(const QString& codeHash)
{
    std::optional<PendingRow> out;
    // Picks the newest registration. rowid breaks ties within the same millisecond in favour of
    // the later insert. The pending_by_code index serves both the filter and the sort.
    m_db.query("SELECT pending_id, code_hash, rsa_pub_key, wg_pub_key, created_ms, device_id FROM pending "
               "WHERE code_hash = ? ORDER BY created_ms DESC, rowid DESC LIMIT 1",
               {codeHash}, [&](const SqliteDb::Row& r) { out = pendingFrom(r); });
    return out;
}

void DevnetStore::setPendingDevice(const QString& pendingID, const QString& deviceID)
{
    m_db.exec("UPDATE pending SET device_id = ? WHERE pending_id = ?", {deviceID, pendingID});
}

// --- events -----------------------------------------------------------------------------

bool DevnetStore::putEvent(const QString& tandrelID, const EventRow& e)
{
    // A repeated deposit of the same event by its sender replaces the earlier copy instead of
    // doubling it; another sender's event under that ID is never touched.
    const int changed = m_db.exec("INSERT INTO events(tandrel_id, event_id, from_device_id, to_device_id, payload) "
                                  "VALUES(?, ?, ?, ?, ?) ON CONFLICT(to_device_id, event_id) DO UPDATE SET "
                                  "payload = excluded.payload WHERE events.from_device_id = excluded.from_device_id",
                                  {tandrelID, e.eventID, e.fromDeviceID, e.toDeviceID, e.payload});
    // A fresh insert and a same-sender replacement each report one changed row. When a different
    // sender owns the (receiver, event ID) pair, the DO UPDATE WHERE clause is false, zero rows
    // change, and the result is false.
    return changed > 0;
}

QList<EventRow> DevnetStore::eventsFor(const QString& deviceID)
{
    QList<EventRow> out;
    // seq gives arrival order. A replaced event keeps its original seq because the upsert updates
    // it in place.
    m_db.query("SELECT event_id, from_device_id, to_device_id, payload FROM events WHERE to_device_id = ? "
               "ORDER BY seq",
               {deviceID},
               [&](const SqliteDb::Row& r) { out.append({r.text(0), r.text(1), r.text(2), r.text(3)}); });
    return out;
}

void DevnetStore::deleteEvent(const QString& toDeviceID, const QString& eventID)
{
    // Deleting an event that is not queued changes nothing.
    m_db.exec("DELETE FROM events WHERE to_device_id = ? AND event_id = ?", {toDeviceID, eventID});
}

// --- groups -----------------------------------------------------------------------------

std::optional<GroupRow> DevnetStore::group(const QString& tandrelID, const QString& groupID)
{
    std::optional<GroupRow> out;
    m_db.query("SELECT group_id, record, creator_user_id FROM group_records WHERE tandrel_id = ? AND group_id = ?",
               {tandrelID, groupID}, [&](const SqliteDb::Row& r) {
                   // record is stored as JSON text and parsed back on every read.
                   out = GroupRow{r.text(0), JsonUtil::parseUtf8(r.text(1).toUtf8()), r.text(2)};
               });
    return out;
}

QList<GroupRow> DevnetStore::groups(const QString& tandrelID)
{
    QList<GroupRow> out;
    m_db.query("SELECT group_id, record, creator_user_id FROM group_records WHERE tandrel_id = ? ORDER BY seq",
               {tandrelID}, [&](const SqliteDb::Row& r) {
                   out.append(GroupRow{r.text(0), JsonUtil::parseUtf8(r.text(1).toUtf8()), r.text(2)});
               });
    return out;
}

void DevnetStore::putGroup(const QString& tandrelID, const GroupRow& g)
{
    // On conflict only record is replaced. seq (and so the order in groups()) and creator_user_id
    // stay as first inserted.
    m_db.exec("INSERT INTO group_records(tandrel_id, group_id, record, creator_user_id) VALUES(?, ?, ?, ?) "
              "ON CONFLICT(tandrel_id, group_id) DO UPDATE SET record = excluded.record",
              {tandrelID, g.groupID, JsonUtil::dump(g.record), g.creatorUserID});
}

void DevnetStore::deleteGroup(const QString& tandrelID, const QString& groupID)
{
    m_db.exec("DELETE FROM group_records WHERE tandrel_id = ? AND group_id = ?", {tandrelID, groupID});
}

// --- notices ----------------------------------------------------------------------------

void DevnetStore::insertNotice(const NoticeRow& n)
{
    // devicesID is always serialised. A null extraPayloadData becomes SQL NULL, which notices()
    // turns back into a null OJson.
    m_db.exec("INSERT INTO notices(from_device_id, tandrel_id, title, message, devices_id, extra, created_ms) "
              "VALUES(?, ?, ?, ?, ?, ?, ?)",
              {n.fromDeviceID, n.tandrelID, opt(n.title), opt(n.message), JsonUtil::dump(n.devicesID),
               n.extraPayloadData.is_null() ? V(nullptr) : V(JsonUtil::dump(n.extraPayloadData)), n.createdMs});
}

QList<NoticeRow> DevnetStore::notices()
{
    QList<NoticeRow> out;
    m_db.query("SELECT seq, from_device_id, tandrel_id, title, message, devices_id, extra, created_ms FROM notices "
               "ORDER BY seq",
               {}, [&](const SqliteDb::Row& r) {
                   NoticeRow n;
                   n.seq = r.integer(0);
                   n.fromDeviceID = r.text(1);
                   n.tandrelID = r.text(2);
                   n.title = r.optText(3);
                   n.message = r.optText(4);
                   n.devicesID = JsonUtil::parseUtf8(r.text(5).toUtf8());
                   // A NULL extra column leaves extraPayloadData at its default null value,
                   // matching how insertNotice stored it.
                   if (auto extra = r.optText(6))
                       n.extraPayloadData = JsonUtil::parseUtf8(extra->toUtf8());
                   n.createdMs = r.integer(7);
                   out.append(n);
               });
    return out;
}

} // namespace Devnet
