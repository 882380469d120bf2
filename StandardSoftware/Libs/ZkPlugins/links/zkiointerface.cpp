#include "zkiointerface.h"

zkIOInterface::zkIOInterface(QObject *parent)
    : QObject(parent)
{
}

zkIOInterface::~zkIOInterface() = default;
