#ifndef BOOTLOADERDIALOGUE_H
#define BOOTLOADERDIALOGUE_H

#include <QByteArray>
#include <QList>
#include <QString>

/*!
 * The host's side of a module loader's text dialogue, without the serial line:
 * which command goes out next, how long its answer is awaited and how many
 * bytes of it count, what each answer means, and what is reported.
 *
 * The Bootloader sends command(), collects what the loader answers and hands
 * it to answer(); a test or a fuzzer hands over any bytes instead. The
 * dialogue runs Handshake ("Init"), Info ("G"), then Reset ("C") and Delete
 * ("D"), one Block per 128 image bytes, and Start ("S"); a fatal block answer
 * goes back to Reset. Every repetition is bounded by Settings except the
 * handshake with waitForDevice, which its caller bounds in time.
 *
 * An empty answer means nothing arrived within the wait; answers are cut to
 * the command's answerSize, as the serial port reads them.
 */
class BootloaderDialogue
{
public:
    enum class Step { Handshake, Info, Reset, Delete, Block, Start, Done };
    enum class Result { Running, Started, Failed };

    static constexpr int Unlimited = -1;
    static constexpr int BlockSize = 128;
    static constexpr int BlockFrameSize = 1 + BlockSize + 4; // 'P', image bytes, CRC
    static constexpr int AnswerSize = 2;
    static constexpr int DefaultMaxResetRequests = 50;
    static constexpr int DefaultMaxBlockErrors = 10;
    static constexpr int DefaultMaxRestarts = 5;

    struct Settings
    {
        bool waitForDevice = false;   //!< repeat the handshake until a loader answers "Ok"
        int maxResetRequests = DefaultMaxResetRequests; //!< "C" requests in one erase; at least 1, or Unlimited
        int maxBlockErrors = DefaultMaxBlockErrors;     //!< the nth "Er" to one block is fatal; at least 1, or Unlimited
        int maxRestarts = DefaultMaxRestarts;           //!< new attempts after fatal blocks; or Unlimited
    };

    struct Command
    {
        Step step = Step::Done;
        QByteArray bytes;   //!< what goes to the loader
        int waitMs = 0;     //!< how long the first byte of the answer is awaited
        int answerSize = 0; //!< bytes taken from the answer at most
        int settleMs = -1;  //!< after the first byte, collect this long at most; -1: until waitMs ends
    };

    struct Report
    {
        enum Kind { Info, Error, Progress, Restart, Finished };
        Kind kind = Info;
        QString text;
        int percent = 0;
    };

    /*!
     * A dialogue that programs \a image, from step \a first to step \a last
     * (a step leading outside that range ends it), so a caller can run one
     * step alone.
     */
    explicit BootloaderDialogue(const QByteArray &image, const Settings &settings,
                                Step first = Step::Handshake, Step last = Step::Start);

    Step step() const { return m_step; }
    bool finished() const { return m_step == Step::Done; }
    //! What to send now; a Done step when finished().
    Command command() const;
    //! What the loader answered to command(); ignored when finished().
    void answer(const QByteArray &bytes);
    //! Reports since the last call, in order; starts with those of the first step.
    QList<Report> takeReports();

    Result result() const { return m_result; }
    //! The dialogue's end has already been reported with a Finished report.
    bool endReported() const { return m_endReported; }
    //! The dialogue went past its last step (a load: the application started).
    bool completed() const { return m_completed; }
    //! The whole image was acknowledged block by block.
    bool imageWritten() const { return m_imageWritten; }
    QString loaderInfo() const { return m_info; }
    int blockCount() const;
    int blockIndex() const { return m_block; }
    int restarts() const { return m_restarts; }

    //! The 133-byte program block for up to 128 \a imageBytes.
    static QByteArray programBlock(const QByteArray &imageBytes);
    //! Exactly two bytes that begin with \a text.
    static bool matches(const QByteArray &answer, const char *text);

private:
    void enter(Step step);
    void onHandshake(const QByteArray &answer);
    void onInfo(const QByteArray &answer);
    void onReset(const QByteArray &answer);
    void onDelete(const QByteArray &answer);
    void onBlock(const QByteArray &answer);
    void onStart(const QByteArray &answer);
    void blockFailed();
    void end(Result result);
    void report(Report::Kind kind, const QString &text = QString(), int percent = 0);

    QByteArray m_image;
    Settings m_settings;
    Step m_first;
    Step m_last;
    Step m_step = Step::Done;
    Result m_result = Result::Running;
    bool m_endReported = false;
    bool m_imageWritten = false;
    bool m_completed = false;
    QString m_info;
    int m_resetRequests = 0;
    int m_block = 0;
    int m_blockErrors = 0;
    int m_restarts = 0;
    QByteArray m_blockFrame; // the block of m_block, built once per block
    QList<Report> m_reports;
};

#endif // BOOTLOADERDIALOGUE_H
