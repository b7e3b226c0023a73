/*
 * Turns the JSON of a device list into records, with the list reader handing each object element
 * to the single-device reader in the order received.
 */
#include "domain/subscription_device.h"

#include "core/iso_time.h"
#include "core/text_util.h"
#include "domain/api_record_readers.h"

namespace mirvo {

SubscriptionDevice SubscriptionDevice::fromJson(const Json &object)
{
    auto text = [&object](const char *key) { return trimText(jsonMemberText(object, key)); };
    SubscriptionDevice device;
    device.hwid = text("hwid");
    device.platform = text("platform");
    device.deviceModel = text("deviceModel");
    device.createdAt = parseIsoDateTime(text("createdAt"));
    // A blank name stays unset, so a set name has visible text, whereas hwid, platform and
    // deviceModel may be empty.
    if (const QString name = text("name"); !name.isEmpty())
        device.name = name;
    device.lastSeenAt = parseIsoDateTime(text("lastSeenAt"));
    // Unset means the answer gave no boolean, which differs from an explicit false.
    if (const Json *current = jsonMember(object, "isCurrent"); current && current->is_boolean())
        device.isCurrent = current->get<bool>();
    return device;
}

SubscriptionDevicesResponse SubscriptionDevicesResponse::fromJson(const Json &object)
{
    SubscriptionDevicesResponse response;
    // Taken from the answer rather than counted, so it can differ from the list's length.
    response.total = api_records::optionalTruncated(object, "total").value_or(0);
    if (const Json *devices = jsonMember(object, "devices"); devices && devices->is_array()) {
        for (const Json &element : *devices)
            if (element.is_object())
                response.devices.append(SubscriptionDevice::fromJson(element));
    }
    response.currentDeviceSource = api_records::optionalString(object, "currentDeviceSource");
    return response;
}

} // namespace mirvo
