#pragma once

#include "core/groups/group_model.h"
#include "core/records/device.h"
#include "core/records/tandrel_role.h"
#include "core/records/tandrel_setup_response.h"

#include <QString>
#include <optional>
#include <qcorotask.h>

// Letting a new user or device into the current network by the pairing code it shows: which
// texts count as a code on each screen, and the request sequences. The screens map each
// outcome to their own messages.
namespace Admission {

// The screens that admit, each with its own reading of a code.
enum class CodeScreen {
    mainPage,  // a new user: "tandrelnet://user/add/" + typed code, at least 12 characters after the last "/"
    groupList, // a new user or own device: "tandrelnet://add/" + typed code, anything after the scheme
    profile,   // an own device: "tandrelnet://add/" + typed code, at least 12 characters after the last "/"
};

inline const QString kScheme = QStringLiteral("tandrelnet://");
// Typed codes take this form: letters and digits in three groups of four.
inline const QString kCodeMask = QStringLiteral("@@@@-@@@@-@@@@");
inline const QString kCodeHint = QStringLiteral("XXXX-XXXX-XXXX");
inline constexpr int kCodeCharacters = 12;

// What the code field shows for `input`: its letters and digits (A-Z, a-z, 0-9) only, at most
// twelve, with "-" after the 4th and 8th. Pure, for any input.
QString formatCodeInput(const QString& input);
// Where a cursor after `lettersBefore` letters or digits sits in the formatted text.
int formattedCursorPosition(int lettersBefore);

// The text a typed code is processed as on `screen`.
QString typedCodeText(CodeScreen screen, const QString& typedCode);
// The code a typed or scanned text carries on `screen`; none when it does not belong to
// Tandrel there. Pure, for any input.
std::optional<QString> codeFromText(CodeScreen screen, const QString& text);

// A text a scanner passes on: a Tandrel link of any kind.
bool isTandrelText(const QString& text);

enum class Outcome {
    admitted,           // reserved and certified
    noNetwork,          // no current network with its ID and setup response
    notReserved,        // "user/device/add" gave no answer, or one without the new device's key
    certificateRefused, // "user/cert/add" failed
};

struct Result {
    Outcome outcome = Outcome::noNetwork;
    // The new device as the server reserved it (ID, public key, address) once reserved.
    std::optional<TandrelSetupResponse> reservation;
};

// Reserves the device showing `code` under `nickname` and certifies it with `role`
// ("user/device/add", then "user/cert/add").
QCoro::Task<Result> admitUser(QString code, QString nickname, TandrelRole role = TandrelRole::member);

enum class DeviceOutcome {
    added,          // certified and added to the user group
    noNetwork,      // no current network with its ID and setup response
    notReserved,    // as for users
    notAddedToGroup // reserved (and certified as far as the server agreed), not in the user group
};

// Admits another device of this user: reserved under `name`, certified as owner (the result
// does not stop it, as the server may have certified it anyway), then added to `userGroup`,
// which must be opened and outlive the call.
QCoro::Task<DeviceOutcome> admitOwnDevice(QString code, QString name, GroupModel& userGroup);

// The device record a reservation stands for.
Device deviceFromReservation(const TandrelSetupResponse& reservation, const QString& name);

// "device/add": another device of this user in one request. False without a current network.
QCoro::Task<bool> addOwnDevice(QString code, QString nickname);

} // namespace Admission
