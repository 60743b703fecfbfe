/*
 * Converts device records and their certificates between the server's JSON and the in-memory
 * structs. Certificate texts are kept as UTF-8 bytes, copied straight out of and back into JSON
 * strings without going through QString. Each certificate member must be present and a text, else
 * TandrelError is thrown, while a device's own fields are optional and absent or null ones stay
 * empty. A device list reads its entries in order and also requires the error code and message.
 */
#include "core/records/device.h"

using namespace JsonUtil;

namespace {

QByteArray requiredUtf8(const OJson& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        throw TandrelError(QString("Missing required member \"%1\"").arg(key));
    if (!it->is_string())
        throw TandrelError(QString("\"%1\" is not a text").arg(key));
    // get_ref reads the JSON string in place; the bytes are copied once, into the QByteArray.
    const std::string& s = it->get_ref<const std::string&>();
    return QByteArray(s.data(), qsizetype(s.size()));
}

// The inverse of requiredUtf8: the bytes become a JSON string unchanged, so a round trip keeps
// them byte for byte.
OJson utf8Text(const QByteArray& bytes) { return OJson(std::string(bytes.constData(), size_t(bytes.size()))); }

} // namespace

DeviceCertificate::DeviceCertificate(const SignedTandrelObject& cert)
    : data(cert.data.toUtf8())
    , dataHash(cert.dataHash.toUtf8())
    , signature(cert.signature.toUtf8())
{
}

SignedTandrelObject DeviceCertificate::toSigned() const
{
    return {QString::fromUtf8(data), QString::fromUtf8(dataHash), QString::fromUtf8(signature)};
}

DeviceCertificate DeviceCertificate::fromJson(const OJson& j)
{
    requireObject(j, "signed object");
    DeviceCertificate c;
    c.data = requiredUtf8(j, "data");
    c.dataHash = requiredUtf8(j, "dataHash");
    c.signature = requiredUtf8(j, "signature");
    return c;
}

OJson DeviceCertificate::toJson() const
{
    OJson j;
    j["data"] = utf8Text(data);
    j["dataHash"] = utf8Text(dataHash);
    j["signature"] = utf8Text(signature);
    return j;
}

DeviceInfo DeviceInfo::fromJson(const OJson& j)
{
    requireObject(j, "deviceInfo");
    return {optText(j, "name")};
}

OJson DeviceInfo::toJson() const
{
    OJson j;
    j["name"] = text(name);
    return j;
}

Device Device::fromJson(const OJson& j)
{
    requireObject(j, "device");
    Device d;
    // A missing deviceID becomes an empty ID rather than an error.
    d.deviceID = optText(j, "deviceID").value_or(QString());
    // A null deviceInfo or cert counts as absent, matching the null that toJson writes for a
    // missing one.
    if (auto it = j.find("deviceInfo"); it != j.end() && !it->is_null())
        d.deviceInfo = DeviceInfo::fromJson(*it);
    d.ipv4 = optText(j, "ipv4");
    d.ipv6 = optText(j, "ipv6");
    d.nickname = optText(j, "nickname");
    d.rsaPubKey = optText(j, "rsaPubKey");
    d.wgPubKey = optText(j, "wgPubKey");
    if (auto it = j.find("cert"); it != j.end() && !it->is_null())
        d.cert = DeviceCertificate::fromJson(*it);
    return d;
}

OJson Device::toJson() const
{
    OJson j;
    // decryptedNickname and isUser are written but fromJson never reads them, so these local
    // values do not survive a round trip; isOwnDevice is not written at all.
    j["deviceID"] = str(deviceID);
    j["deviceInfo"] = deviceInfo ? deviceInfo->toJson() : OJson(nullptr);
    j["ipv4"] = text(ipv4);
    j["ipv6"] = text(ipv6);
    j["nickname"] = text(nickname);
    j["decryptedNickname"] = text(decryptedNickname);
    j["isUser"] = isUser;
    j["rsaPubKey"] = text(rsaPubKey);
    j["wgPubKey"] = text(wgPubKey);
    j["cert"] = cert ? cert->toJson() : OJson(nullptr);
    return j;
}

DeviceList DeviceList::fromJson(const OJson& j)
{
    requireObject(j, "device list");
    DeviceList list;
    if (auto it = j.find("devices"); it != j.end() && !it->is_null()) {
        // An absent or null devices member gives an empty list; any other non-array throws.
        if (!it->is_array())
            throw TandrelError("\"devices\" is not a list");
        for (const auto& d : *it)
            list.devices.append(Device::fromJson(d));
    }
    // error and msg are required even when devices is absent.
    list.error = reqInt(j, "error");
    list.msg = reqText(j, "msg");
    return list;
}

OJson DeviceList::toJson() const
{
    OJson j;
    // devices is always written as an array, empty when there are none.
    j["devices"] = OJson::array();
    for (const auto& d : devices)
        j["devices"].push_back(d.toJson());
    j["error"] = error;
    j["msg"] = str(msg);
    return j;
}
