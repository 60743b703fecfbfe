/*
 * Reads and writes the JSON records of signed and sealed objects: each fromJson first checks that
 * it was given an object, then takes every member as a required text, in field order, so the
 * braced results fill the fields in that order.
 */
#include "core/records/signed_tandrel_object.h"

using namespace JsonUtil;

SignedTandrelObject SignedTandrelObject::fromJson(const OJson& j)
{
    requireObject(j, "signed object");
    return {reqText(j, "data"), reqText(j, "dataHash"), reqText(j, "signature")};
}

// Every member is written as text, so fromJson reads this output back unchanged.
OJson SignedTandrelObject::toJson() const
{
    OJson j;
    j["data"] = str(data);
    j["dataHash"] = str(dataHash);
    j["signature"] = str(signature);
    return j;
}

EncryptedObject EncryptedObject::fromJson(const OJson& j)
{
    requireObject(j, "encrypted object");
    return {reqText(j, "password"), reqText(j, "payload")};
}

OJson EncryptedObject::toJson() const
{
    OJson j;
    j["password"] = str(password);
    j["payload"] = str(payload);
    return j;
}
