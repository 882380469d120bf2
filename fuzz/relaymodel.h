#ifndef RELAYMODEL_H
#define RELAYMODEL_H

#include "linemodel.h"

#include <QByteArray>

#include <vector>

/*!
 * The relay link's reassembly: address, command, length n, n bytes. A
 * receiver that sends from inside the emission of frame number \a clearAt
 * (1 = first, 0 = never) makes the link drop what followed that frame.
 */
class RelayModel
{
public:
    explicit RelayModel(int clearAt = 0) : m_clearAt(clearAt) { }
    void append(const QByteArray &bytes);
    std::vector<LineFrame> frames;

private:
    int m_clearAt;
    QByteArray m_buffer;
};

#endif // RELAYMODEL_H
