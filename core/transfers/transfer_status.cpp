/*
 * Converts the two transfer status enums to and from their text forms through one table per enum,
 * each pair holding a member and its text. Both directions scan the same table, so adding a member
 * takes one new pair, and each text maps back to the member it came from.
 */
#include "core/transfers/transfer_status.h"

#include "core/common/error.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<TransferRequestStatus, const char*>, 6> kRequestTexts{{
    {TransferRequestStatus::pending, "pending"},
    {TransferRequestStatus::accepted, "accepted"},
    {TransferRequestStatus::declined, "declined"},
    {TransferRequestStatus::failed, "failed"},
    {TransferRequestStatus::completed, "completed"},
    {TransferRequestStatus::canceled, "canceled"},
}};

constexpr std::array<std::pair<FileTransferStatus, const char*>, 5> kFileTexts{{
    {FileTransferStatus::pending, "pending"},
    {FileTransferStatus::inProgress, "inProgress"},
    {FileTransferStatus::completed, "completed"},
    {FileTransferStatus::failed, "failed"},
    {FileTransferStatus::declined, "declined"},
}};

// Linear scan of the table. A value missing from it, such as an integer cast to the enum outside
// its members, throws rather than yielding empty text.
template <typename E, size_t N>
QString textOf(const std::array<std::pair<E, const char*>, N>& table, E value)
{
    for (const auto& [member, text] : table)
        if (member == value)
            return QString::fromLatin1(text);
    throw TandrelError("Invalid enum value");
}

// Matching is exact and case-sensitive: "Pending", " pending" and an empty text all throw.
template <typename E, size_t N>
E valueOf(const std::array<std::pair<E, const char*>, N>& table, const QString& text)
{
    for (const auto& [member, name] : table)
        if (text == QLatin1String(name))
            return member;
    throw TandrelError("Invalid enum value");
}

} // namespace

QString toStringValue(TransferRequestStatus status) { return textOf(kRequestTexts, status); }
QString toStringValue(FileTransferStatus status) { return textOf(kFileTexts, status); }

TransferRequestStatus TransferRequestStatuses::fromString(const QString& text) { return valueOf(kRequestTexts, text); }
FileTransferStatus FileTransferStatuses::fromString(const QString& text) { return valueOf(kFileTexts, text); }
