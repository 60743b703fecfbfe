#pragma once

#include "core/common/json.h"

#include <QString>

// Content signed by its writer: data is base64 of the content text, dataHash the SHA-256
// hex of data, signature the RSA signature over dataHash.
struct SignedTandrelObject {
    QString data;
    QString dataHash;
    QString signature;

    static SignedTandrelObject fromJson(const OJson& j);
    OJson toJson() const;
    bool operator==(const SignedTandrelObject&) const = default;
};

// Content sealed for one recipient: password is the RSA-sealed one-time password,
// payload the AES text of the content under it.
struct EncryptedObject {
    QString password;
    QString payload;

    static EncryptedObject fromJson(const OJson& j);
    OJson toJson() const;
};
