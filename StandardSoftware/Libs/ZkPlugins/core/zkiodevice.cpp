/*
 * Out-of-line constructor and destructor for the abstract bus device.
 */
#include "zkiodevice.h"

zkIODevice::zkIODevice(QObject *parent)
    : QObject(parent)
{
}

zkIODevice::~zkIODevice() = default;
