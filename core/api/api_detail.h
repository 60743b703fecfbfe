#pragma once

#include "core/common/error.h"
#include "core/common/json.h"

#include <QString>
#include <optional>

// Shared by the endpoint operations of ApiCaller.
namespace ApiDetail {

// An answer other than the one the operation needs; logged like any other failure.
class StatusError : public TandrelError {
public:
    explicit StatusError(int status) : TandrelError(QString("Unexpected status %1").arg(status)) {}
};

std::optional<QString> nonEmpty(const std::optional<QString>& value);
// The identifier of the own user group of the current network.
std::optional<QString> myUserGroupID();

// A member rendered as text: a text as it is, anything else as its JSON ("null" when absent).
QString renderText(const OJson& answer, const char* key);
// The answer's "msg", rendered as text, is "success" in any letter case.
bool isSuccess(const OJson& answer);

qint64 nowMs();

} // namespace ApiDetail
