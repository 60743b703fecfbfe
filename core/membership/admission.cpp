/*
 * Implements the admission helpers: formatting a typed code, reading codes from texts per screen,
 * and the request sequences sent through `ApiCaller` with the current network's setup response.
 * `admitUser` and `admitOwnDevice` both need `admittingSetup`, then reserve the device with
 * `addUserOrDevice` and certify it with `addUserCert`. `admitOwnDevice` also adds the reserved
 * device to the given user group. `addOwnDevice` is a single request.
 */
#include "core/membership/admission.h"

#include "core/api/api_caller.h"
#include "core/groups/group_changes.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"

namespace Admission {

namespace {

bool isCodeCharacter(QChar c)
{
    const char16_t u = c.unicode();
    // ASCII only: accented or other non-Latin letters are dropped by `formatCodeInput`.
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
}

// The current network's setup response, when it has everything admitting needs.
std::optional<TandrelSetupResponse> admittingSetup()
{
    const auto& current = AppState::userCurrentTandrel();
    // A network whose ID is absent or empty yields none, so callers report `noNetwork`.
    if (!current || !current->tandrelID || current->tandrelID->isEmpty())
        return std::nullopt;
    return current->tandrelSetupResponse;
}

} // namespace

QString formatCodeInput(const QString& input)
{
    QString out;
    out.reserve(kCodeMask.size());
    int letters = 0;
    for (const QChar c : input) {
        if (!isCodeCharacter(c))
            continue;
        // Breaking rather than skipping ignores everything after the twelfth character: "abcd
        // efgh-ijkl mn" gives "abcd-efgh-ijkl".
        if (letters == kCodeCharacters)
            break;
        // The dash is added only before the 5th and 9th characters, so "abcd" stays "abcd" with no
        // trailing dash.
        if (letters == 4 || letters == 8)
            out += QLatin1Char('-');
        out += c;
        ++letters;
    }
    return out;
}

int formattedCursorPosition(int lettersBefore)
{
    // Clamped to 0..12. For example, 9 letters give 9+1+1 = 11 and 4 letters give 4, matching the
    // dashes `formatCodeInput` inserts.
    const int letters = qBound(0, lettersBefore, kCodeCharacters);
    // A dash follows the 4th and 8th character as soon as more come.
    return letters + (letters > 4 ? 1 : 0) + (letters > 8 ? 1 : 0);
}

QString typedCodeText(CodeScreen screen, const QString& typedCode)
{
    return (screen == CodeScreen::mainPage ? QStringLiteral("tandrelnet://user/add/") : QStringLiteral("tandrelnet://add/"))
        + typedCode;
}

bool isTandrelText(const QString& text)
{
    return text.startsWith(kScheme);
}

std::optional<QString> codeFromText(CodeScreen screen, const QString& text)
{
    if (!isTandrelText(text))
        return std::nullopt;
    if (screen == CodeScreen::groupList) {
        static const QString addPrefix = QStringLiteral("tandrelnet://add/");
        // A text without the add prefix is returned whole, scheme included.
        const QString code = text.startsWith(addPrefix) ? text.mid(addPrefix.size()) : text;
        // Nothing after the prefix is no code at all; anything else is the server's to judge.
        if (code.isEmpty())
            return std::nullopt;
        return code;
    }
    const QString last = text.section(QLatin1Char('/'), -1);
    if (last.size() < kCodeCharacters)
        return std::nullopt;
    return last;
}

QCoro::Task<Result> admitUser(QString code, QString nickname, TandrelRole role)
{
    Result result;
    const std::optional<TandrelSetupResponse> setup = admittingSetup();
    if (!setup)
        co_return result;
    // From here on, any failure before certification reports `notReserved`.
    result.outcome = Outcome::notReserved;
    const std::optional<TandrelSetupResponse> reserved = co_await ApiCaller::shared().addUserOrDevice(code, nickname, *setup);
    // A reservation without a public key cannot be certified, so it counts as not reserved.
    if (!reserved || !reserved->rsaPubKey)
        co_return result;
    // The reservation is kept even when certification is refused, so the caller still sees the
    // reserved device.
    result.reservation = reserved;
    const bool certified =
        co_await ApiCaller::shared().addUserCert(code, *reserved->rsaPubKey, reserved->deviceID, *setup, role);
    result.outcome = certified ? Outcome::admitted : Outcome::certificateRefused;
    co_return result;
}

Device deviceFromReservation(const TandrelSetupResponse& reservation, const QString& name)
{
    Device device;
    device.deviceID = reservation.deviceID;
    device.ipv6 = reservation.ipv6;
    device.nickname = name;
    device.isUser = false;
    device.rsaPubKey = reservation.rsaPubKey;
    return device;
}

QCoro::Task<DeviceOutcome> admitOwnDevice(QString code, QString name, GroupModel& userGroup)
{
    const std::optional<TandrelSetupResponse> setup = admittingSetup();
    if (!setup)
        co_return DeviceOutcome::noNetwork;
    const std::optional<TandrelSetupResponse> reserved = co_await ApiCaller::shared().addUserOrDevice(code, name, *setup);
    if (!reserved || !reserved->rsaPubKey)
        co_return DeviceOutcome::notReserved;
    // A refused certificate is only logged; the device is still added to the group.
    if (!co_await ApiCaller::shared().addUserCert(code, *reserved->rsaPubKey, reserved->deviceID, *setup,
                                                  TandrelRole::owner))
        Utils::log(QStringLiteral("admitOwnDevice: the certificate of %1 was not accepted").arg(reserved->deviceID));
    const bool added = co_await GroupUtils::addDeviceToGroup(deviceFromReservation(*reserved, name), userGroup);
    co_return added ? DeviceOutcome::added : DeviceOutcome::notAddedToGroup;
}

QCoro::Task<bool> addOwnDevice(QString code, QString nickname)
{
    const auto& current = AppState::userCurrentTandrel();
    if (!current)
        co_return false;
    // Unlike the admit functions, this needs only a current network, not its ID.
    co_return co_await ApiCaller::shared().addDevice(code, nickname, current->tandrelSetupResponse);
}

} // namespace Admission
