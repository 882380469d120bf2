/*
 * Moves a point table in chunks of at most ChunkPoints points, one synchronous request per chunk
 * on the transfer property. chunkHeader() builds the prefix-start-count header that both
 * directions share. write() appends the raw point images after it; read() copies whole points back
 * out of each reply. freshRead() and freshReadAsync() empty the property's stored reply before
 * asking, so an unanswered request cannot surface an earlier reply.
 */
#include "pointtabletransfer.h"

#include "abstractdriver.h"
#include "driverproperty_p.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <cstring>

Q_LOGGING_CATEGORY(lcPointTable, "zk.drivers.table", QtWarningMsg)

namespace {
// Start and count are each cast to one char: prefix {2}, start 20 and count 5 give the bytes 2,
// 20, 5.
QByteArray chunkHeader(const QByteArray &prefix, int start, int count)
{
    QByteArray header = prefix;
    header.append(char(start));
    header.append(char(count));
    return header;
}
} // namespace

bool PointTableTransfer::write(DriverProperty_p *transfer, const QByteArray &prefix,
                               const pair_t<float> *points, int pointCount, int attempts)
{
    // For example, 25 points go out as chunks at 0, 10 and 20 with counts 10, 10 and 5.
    for (int start = 0; start < pointCount; start += ChunkPoints) {
        const int count = std::min(pointCount - start, ChunkPoints);
        QByteArray payload = chunkHeader(prefix, start, count);
        // Each point is copied as its raw memory image, PointSize bytes, so the module must share
        // that layout.
        payload.append(reinterpret_cast<const char *>(points + start), count * PointSize);
        bool ok = false;
        transfer->sendSync(transfer->setterCode(), payload, &ok, attempts);
        if (!ok)
            return false;
    }
    return true;
}

bool PointTableTransfer::read(DriverProperty_p *transfer, const QByteArray &prefix,
                              pair_t<float> *points, int pointCount, int attempts)
{
    for (int start = 0; start < pointCount; start += ChunkPoints) {
        const int count = std::min(pointCount - start, ChunkPoints);
        bool ok = false;
        // The stored reply is emptied first, so a chunk left unanswered cannot pick up the
        // previous chunk's points.
        const QByteArray reply = freshRead(transfer, chunkHeader(prefix, start, count), attempts, &ok);
        if (!ok)
            return false;
        // Whole points only, never more than asked for nor past the reply.
        const int received = std::min(count, int(reply.size()) / PointSize);
        // A reply one and a half points long gives received 1; the half point is ignored.
        if (received > 0)
            std::memcpy(static_cast<void *>(points + start), reply.constData(),
                        size_t(received) * PointSize);
        // The points already copied stay in the table even though the whole read reports failure.
        if (received < count) {
            qCDebug(lcPointTable) << "chunk at" << start << "holds" << received << "of" << count
                                  << "points";
            return false;
        }
    }
    return true;
}

QByteArray PointTableTransfer::freshRead(DriverProperty_p *transfer, const QByteArray &payload,
                                         int attempts, bool *ok)
{
    transfer->setCurrentData(QByteArray());
    return transfer->sendSync(transfer->getterCode(), payload, ok, attempts);
}

void PointTableTransfer::freshReadAsync(DriverProperty_p *transfer, const QByteArray &payload, int attempts,
                                        ReadDone done)
{
    // The QPointer notices if the driver is deleted before the answer comes, so the callback then
    // reports failure without reading transfer.
    const QPointer<AbstractDriver> driver(transfer->driver());
    transfer->setCurrentData(QByteArray());
    transfer->sendAsync(transfer->getterCode(), payload, attempts,
                        [driver, transfer, done = std::move(done)](bool answered, const QString &why) {
                            // A deleted driver is reported as unanswered, with the same empty
                            // reply as a module that did not answer.
                            if (!driver || !answered) {
                                done(false, QByteArray(), why);
                                return;
                            }
                            // Called once every device has seen the answer: the
                            // property holds exactly its payload.
                            done(true, transfer->currentData(), why);
                        });
}
