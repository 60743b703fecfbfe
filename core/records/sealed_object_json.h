#pragma once

#include "core/records/signed_tandrel_object.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <string>

// The members of signed and sealed objects as their JSON texts hold them (UTF-8; base64 and
// hex are ASCII), so that the long texts are never converted on their way through.
struct SignedObjectTexts {
    std::string data;
    std::string dataHash;
    std::string signature;
};
struct EncryptedObjectTexts {
    std::string password;
    std::string payload;
};

// The JSON texts of signed and sealed objects as UTF-8, made and read for every event, API
// request and reply.
QByteArray signedObjectJsonUtf8(const SignedTandrelObject& object);
QByteArray encryptedObjectJsonUtf8(const EncryptedObject& object);
// The same texts; the members are moved in.
std::string signedObjectJsonUtf8(SignedObjectTexts&& texts);
QByteArray encryptedObjectJsonUtf8(EncryptedObjectTexts&& texts);
// Throws TandrelError as parsing and EncryptedObject::fromJson do.
EncryptedObject encryptedObjectFromJsonUtf8(QByteArrayView utf8);
EncryptedObjectTexts encryptedObjectTextsFromJsonUtf8(QByteArrayView utf8);
// None when the text is not JSON at all; throws TandrelError as SignedTandrelObject::fromJson
// does when it is JSON of another shape.
std::optional<SignedObjectTexts> signedObjectTextsFromJsonUtf8(QByteArrayView utf8);
