#pragma once

#include "core/records/signed_tandrel_object.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <string>

// The JSON texts of signed and sealed objects as UTF-8, made and read for every event, API
// request and reply.
QByteArray signedObjectJsonUtf8(const SignedTandrelObject& object);
QByteArray encryptedObjectJsonUtf8(const EncryptedObject& object);
// Throws TandrelError as parsing and EncryptedObject::fromJson do.
EncryptedObject encryptedObjectFromJsonUtf8(QByteArrayView utf8);
// The same members as its JSON text holds them: a large answer's payload is then held once,
// as read, and never as UTF-16.
struct EncryptedObjectTexts {
    std::string password;
    std::string payload;
};
EncryptedObjectTexts encryptedObjectTextsFromJsonUtf8(QByteArrayView utf8);

// A signed object's members as its JSON text holds them.
struct SignedObjectTexts {
    std::string data;
    std::string dataHash;
    std::string signature;
};
// None when the text is not JSON at all; throws TandrelError as SignedTandrelObject::fromJson
// does when it is JSON of another shape.
std::optional<SignedObjectTexts> signedObjectTextsFromJsonUtf8(QByteArrayView utf8);
