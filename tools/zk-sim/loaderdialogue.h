#ifndef LOADERDIALOGUE_H
#define LOADERDIALOGUE_H

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

/*!
 * The module side of the firmware loader's plain-ASCII dialogue: "Init",
 * "G", "C", "D", 133-byte program blocks ('P', 128 bytes, CRC-32 of the STM32
 * unit little-endian) and "S". Each command gets "Ok", "Er" or, for "G", an
 * information text. Accepted blocks can be written to an image file so a
 * test can compare what arrived.
 */
class LoaderDialogue
{
public:
    static constexpr int BlockSize = 133;
    static constexpr int BlockData = 128;

    struct Options {
        QString info = QStringLiteral("ZK5 module loader 1.0 (zk-sim)");
        QString imagePath;      //!< where accepted blocks go; empty = nowhere
        int errorBlock = 0;     //!< answer "Er" once to this program block (1 = the first)
        int garbageBlock = 0;   //!< answer two meaningless bytes once to this block
    };

    explicit LoaderDialogue(const Options &options);

    //! Opens (and empties) the image file, if one is asked for.
    bool openImage(QString *error);

    //! Starts a new dialogue; the one-shot faults stay spent.
    void restart();

    /*!
     * Takes received bytes and returns the answers to write. After "S" the
     * dialogue is finished(); bytes behind it are left in takeRest().
     */
    QByteArray feed(const QByteArray &bytes);
    bool finished() const { return m_finished; }
    QByteArray takeRest();

    //! Short description of the last steps, for the traffic log.
    QStringList takeLog();

private:
    QByteArray programBlock(const QByteArray &block);

    Options m_options;
    QByteArray m_pending;
    QFile m_image;
    qint64 m_offset = 0;
    int m_blocks = 0;
    bool m_errorSpent = false;
    bool m_garbageSpent = false;
    bool m_finished = false;
    QStringList m_log;
};

#endif // LOADERDIALOGUE_H
