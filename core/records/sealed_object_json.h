#pragma once

#include "core/records/signed_tandrel_object.h"

#include <QByteArray>

// The JSON texts of signed and sealed objects as UTF-8, made and read for every event, API
// request and reply.
QByteArray signedObjectJsonUtf8(const SignedTandrelObject& object);
QByteArray encryptedObjectJsonUtf8(const EncryptedObject& object);
// Throws TandrelError as parsing and EncryptedObject::fromJson do.
EncryptedObject encryptedObjectFromJsonUtf8(const QByteArray& utf8);
