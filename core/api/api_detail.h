#pragma once

#include "core/api/api_caller.h"
#include "core/common/error.h"
#include "core/common/json.h"
#include "core/crypto/rsa_key.h"
#include "core/crypto/sealed_object.h"

#include <QByteArray>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>
#include <qcorotask.h>

#include <exception>
#include <optional>
#include <variant>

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

// What opening an answer takes: this device's private key and the API server's public key,
// looked up in the event loop.
struct AnswerKeys {
    RsaPrivateKey recipient;
    RsaPublicKey signer;
};
QCoro::Task<AnswerKeys> answerKeys();
// The answer inside a sealed body (ApiCaller::openAnswer), opened and read into a record by
// `read` on a worker thread: long lists (thousands of devices, hundreds of groups) are
// parsed there and never hold up the event loop. Such answers often come back unchanged:
// `read` runs only when the content's hash differs from `seen` (always when `seen` is
// empty). `read` must touch no shared state. Raises what opening or reading raised.
Utils::OpenedContent openSealedBodyContent(QByteArray body, const AnswerKeys& keys);
// The one thread large answers are opened on: one such answer weighs tens of megabytes while
// it is opened, and two at once (the group and the device lists come together) double that.
QThreadPool& largeAnswerPool();
template <typename T>
QCoro::Task<FreshAnswer<T>> openAnswerUnlessSeen(QByteArray body, QByteArray seen, T (*read)(const OJson&))
{
    const AnswerKeys keys = co_await answerKeys();
    using Outcome = std::variant<FreshAnswer<T>, std::exception_ptr>;
    auto outcome = co_await QtConcurrent::run(
        &largeAnswerPool(), [body = std::move(body), seen = std::move(seen), keys, read]() mutable -> Outcome {
            try {
                Utils::OpenedContent opened = openSealedBodyContent(std::move(body), keys);
                FreshAnswer<T> answer{opened.dataHash, std::nullopt};
                if (seen.isEmpty() || opened.dataHash != seen)
                    answer.record = read(Utils::readOpenedContent(std::move(opened)));
                return answer;
            } catch (...) {
                return std::current_exception();
            }
        });
    if (const auto* failure = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*failure);
    co_return std::get<FreshAnswer<T>>(std::move(outcome));
}

} // namespace ApiDetail
