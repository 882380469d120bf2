#ifndef POINTTABLETRANSFER_H
#define POINTTABLETRANSFER_H

#include "pair_t.h"

#include <QByteArray>
#include <QString>

#include <functional>

class DriverProperty_p;

/*!
 * Moves a table of points to and from a module in chunks of ten points.
 *
 * Every chunk request is \a prefix (for example a channel byte), then the
 * start index and the count, each one byte; a write appends the points'
 * images, a read expects them in the reply. A transfer stops at the first
 * chunk that stays unanswered after \a attempts tries; the chunks before it
 * stay moved.
 */
class PointTableTransfer
{
public:
    static constexpr int ChunkPoints = 10;
    static constexpr int PointSize = int(sizeof(pair_t<float>));

    static bool write(DriverProperty_p *transfer, const QByteArray &prefix,
                      const pair_t<float> *points, int pointCount, int attempts);
    //! A chunk reply holding fewer points than asked for fills only the points
    //! it holds and fails the read: a short reply never passes for a full table.
    static bool read(DriverProperty_p *transfer, const QByteArray &prefix, pair_t<float> *points,
                     int pointCount, int attempts);

    /*!
     * sendSync() with the getter code, starting from an empty reply, so that
     * a read that stays unanswered never hands back the previous reply (only
     * a reply with the getter code answers it).
     */
    static QByteArray freshRead(DriverProperty_p *transfer, const QByteArray &payload,
                                int attempts, bool *ok);

    using ReadDone = std::function<void(bool answered, const QByteArray &reply, const QString &why)>;
    /*!
     * freshRead() without waiting (DriverProperty_p::sendAsync()): \a done
     * gets the answer's payload, or why not for a module known not to
     * answer. It is called also when the driver is deleted first (as
     * unanswered), and must then not touch it.
     */
    static void freshReadAsync(DriverProperty_p *transfer, const QByteArray &payload, int attempts,
                               ReadDone done);
};

#endif // POINTTABLETRANSFER_H
