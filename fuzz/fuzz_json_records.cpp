// The JSON readers of events and records, fed any UTF-8 JSON text: they either read it or
// raise, and what they read writes back and reads again.
#include "core/common/json.h"
#include "core/groups/group_model.h"
#include "core/records/device.h"
#include "core/records/pending_response.h"
#include "core/records/signed_tandrel_object.h"
#include "core/records/tandrel.h"
#include "core/records/tandrel_certificate.h"
#include "core/records/tandrel_event.h"
#include "core/records/tandrel_setup_response.h"
#include "core/records/wg_config.h"
#include "core/transfers/direct_file_transfer_event_model.h"

#include <cstdint>
#include <exception>

namespace {

template <typename Record>
void readAndWrite(const OJson& json)
{
    try {
        const Record record = Record::fromJson(json);
        (void)Record::fromJson(record.toJson());
    } catch (const std::exception&) {
        // Refusing is fine; crashing, hanging or leaking is not.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OJson json;
    try {
        json = JsonUtil::parseUtf8(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const std::exception&) {
        return 0;
    }
    readAndWrite<TandrelEvent>(json);
    readAndWrite<EventDeviceRemovedModel>(json);
    readAndWrite<EventNotificationModel>(json);
    readAndWrite<TandrelEventResponse>(json);
    readAndWrite<Device>(json);
    readAndWrite<DeviceList>(json);
    readAndWrite<PendingResponse>(json);
    readAndWrite<SignedTandrelObject>(json);
    readAndWrite<EncryptedObject>(json);
    readAndWrite<TandrelCertificate>(json);
    readAndWrite<TandrelSetupResponse>(json);
    readAndWrite<Tandrel>(json);
    readAndWrite<WgConfigModel>(json);
    readAndWrite<GroupModel>(json);
    readAndWrite<UserGroupModel>(json);
    readAndWrite<DirectFileTransferEventModel>(json);
    try {
        (void)TandrelGroupsResponse::fromJson(json);
    } catch (const std::exception&) {
    }
    return 0;
}
