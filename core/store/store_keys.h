#pragma once

#include <QString>

// The logical keys of the store; each is stored under its base58 form.
namespace StoreKeys {
inline const QString tandrelData = QStringLiteral("tandrelData");
inline const QString userTandrelMapKey = QStringLiteral("userTandrelMapKey");
inline const QString rsaPvtKey = QStringLiteral("rsaPvtKey");
inline const QString rsaPubKey = QStringLiteral("rsaPubKey");
inline const QString wgPvtKey = QStringLiteral("wgPvtKey");
inline const QString wgPubKey = QStringLiteral("wgPubKey");
inline const QString aesUserPassword = QStringLiteral("aesUserPassword");
inline const QString aesCertsForDevicePasswordKey = QStringLiteral("aesCertsForDevicePasswordKey");
inline const QString userFullNameKey = QStringLiteral("userFullNameKey");
inline const QString deviceNamesKey = QStringLiteral("deviceNamesKey");
inline const QString allChatsKey2 = QStringLiteral("allChatsKey2");
inline const QString filesTransferMapKey = QStringLiteral("filesTransferMapKey");

inline QString userTandrelKey(const QString& tandrelID) { return "userTandrelKey|" + tandrelID; }
inline QString userCertKey(const QString& tandrelID) { return "userCertKey|" + tandrelID; }
inline QString myUserGroupModelKeyMap(const QString& tandrelID) { return "myUserGroupModelKeyMap|" + tandrelID; }

// The user-preferences marker of a store initialised by this version of the application.
inline const QString isEncryptedApp2 = QStringLiteral("isEncryptedApp2");
} // namespace StoreKeys
