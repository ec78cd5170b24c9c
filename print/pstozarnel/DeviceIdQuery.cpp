/*
 * Makes one side-channel request and turns every failure or empty answer into an empty ID.
 */
#include "DeviceIdQuery.h"

#include "FilterLog.h"

#include <cups/sidechannel.h>

unsigned char DeviceIdQuery::query1284info(std::string& deviceId) const
{
    FilterLog::Printf("query1284info %s \n", FilterLog::Escape(deviceId).c_str());
    char buffer[kCapacity + 1] = {};
    // Goes in as the room for the answer and comes back as its length; the array's extra byte
    // holds the terminator at 511.
    int length = kCapacity;
    cups_sc_status_t status = cupsSideChannelDoRequest(CUPS_SC_CMD_GET_DEVICE_ID, buffer, &length, timeout_);
    if (status == CUPS_SC_STATUS_OK && length > 0) {
        if (length > kCapacity)
            length = kCapacity;
        buffer[length] = '\0';
        deviceId.assign(buffer, static_cast<size_t>(length));
        return 1;
    }
    deviceId.clear();
    FilterLog::Printf("cups api can't find 1284 information.\n");
    return 0;
}
