/*
 * Puts a timed load on a BusSession and counts how it fares. Subscriptions report through a
 * callback on the session's thread, and reader threads call read() at a fixed period until a
 * shared deadline or the stop flag. Both sides update Figures under m_mutex, and reads() and
 * polls() copy them out under the same lock. Readers and subscriptions must be added before
 * start(). A run ends with waitForReaders() or stop(), and the destructor calls stop().
 */
#include "busload.h"

#include <QElapsedTimer>
#include <QMetaEnum>

// One reader thread's target and tallies; its expected count is set by start().
struct BusLoad::Reader
{
    int address = 0;
    QString name;
    int periodMs = 100;
    Figures figures;
};

// One subscription and its tallies; id 0 means not subscribed, and expected is set only when it is
// unsubscribed.
struct BusLoad::Subscription
{
    int address = 0;
    QStringList names;
    int periodMs = 500;
    int id = 0;
    QElapsedTimer subscribed; // from subscribe() to unsubscribe()
    Figures figures;
};

BusLoad::BusLoad(BusSession *session)
    : m_session(session)
{
}

BusLoad::~BusLoad()
{
    stop();
}

void BusLoad::addReader(int address, const QString &name, int periodMs)
{
    auto reader = std::make_unique<Reader>();
    reader->address = address;
    reader->name = name;
    reader->periodMs = periodMs;
    m_readers.push_back(std::move(reader));
}

void BusLoad::addSubscription(int address, const QStringList &names, int periodMs)
{
    auto subscription = std::make_unique<Subscription>();
    subscription->address = address;
    subscription->names = names;
    subscription->periodMs = periodMs;
    m_subscriptions.push_back(std::move(subscription));
}

void BusLoad::start(int durationMs)
{
    // Reset so that a stop() from an earlier run does not end this run's readers at once.
    m_stopping = false;
    for (const auto &subscription : m_subscriptions) {
        Subscription *s = subscription.get();
        // Started before subscribe() so that the expected periods count from the request itself.
        s->subscribed.start();
        // On the session's thread: only counts, under the lock.
        s->id = m_session->subscribe(s->address, s->names, s->periodMs,
                                     [this, s](const QList<BusSession::ValueUpdate> &updates) {
                                         // A poll counts as done only if it carried updates and
                                         // every one was answered with a valid value; why keeps
                                         // the name of the last unanswered one.
                                         bool answered = !updates.isEmpty();
                                         QString why = updates.isEmpty() ? QStringLiteral("a poll without values")
                                                                         : QString();
                                         for (const BusSession::ValueUpdate &update : updates) {
                                             if (!update.answered || !update.value.isValid()) {
                                                 answered = false;
                                                 why = QStringLiteral("%1 unanswered").arg(update.name);
                                             }
                                         }
                                         const std::lock_guard<std::mutex> lock(m_mutex);
                                         if (answered) {
                                             ++s->figures.done;
                                         } else {
                                             // The post-increment tests the old count, so only the
                                             // first failure's reason is kept.
                                             if (s->figures.failed++ == 0)
                                                 s->figures.firstError = why;
                                         }
                                     });
    }
    // One deadline for every reader, taken after all subscriptions are in place.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(durationMs);
    for (const auto &reader : m_readers) {
        // Integer division, so 10000 ms at 100 ms gives 100 ticks.
        reader->figures.expected = durationMs / reader->periodMs;
        // The raw pointer stays valid because m_readers owns the Reader, and the destructor's
        // stop() joins the threads first.
        m_threads.emplace_back([this, r = reader.get(), end] { read(r, end); });
    }
}

void BusLoad::read(Reader *reader, Clock::time_point end)
{
    const auto period = std::chrono::milliseconds(reader->periodMs);
    // The first read happens at once, not one period in.
    Clock::time_point next = Clock::now();
    while (next < end && !m_stopping.load()) {
        std::this_thread::sleep_until(next);
        QString error;
        BusSession::Error code = BusSession::NoError;
        const Clock::time_point asked = Clock::now();
        const bool answered = m_session->read(reader->address, reader->name, &error, &code).isValid();
        // Times only the call, not the sleep before it.
        const qint64 tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            reader->figures.slowestMs = qMax(reader->figures.slowestMs, tookMs);
            if (answered) {
                ++reader->figures.done;
            } else if (reader->figures.failed++ == 0) {
                reader->figures.firstError = QStringLiteral("%1 (%2)").arg(error, QString::fromLatin1(QMetaEnum::fromType<BusSession::Error>().valueToKey(code)));
            }
        }
        // Ticks missed while the read took its time are lost, not made up.
        next += period;
        const Clock::time_point now = Clock::now();
        while (next < now)
            next += period;
    }
}

void BusLoad::waitForReaders()
{
    for (std::thread &thread : m_threads)
        thread.join();
    m_threads.clear();
}

qint64 BusLoad::unsubscribe(int address)
{
    for (const auto &subscription : m_subscriptions) {
        // Only the first live subscription at the address is ended.
        if (subscription->address != address || subscription->id == 0)
            continue;
        QElapsedTimer clock;
        clock.start();
        m_session->unsubscribe(subscription->id);
        const qint64 took = clock.elapsed();
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Periods subscribed until the session let go, for example 10020 ms / 500 = 20.
        subscription->figures.expected = int(subscription->subscribed.elapsed() / subscription->periodMs);
        subscription->id = 0;
        return took;
    }
    // -1 when no live subscription has this address.
    return -1;
}

void BusLoad::stop()
{
    // Set before joining, so each reader leaves its loop at its next check, after waking from its
    // current sleep.
    m_stopping = true;
    waitForReaders();
    for (const auto &subscription : m_subscriptions) {
        if (subscription->id != 0)
            unsubscribe(subscription->address);
    }
}

// The first reader at the address, or empty Figures when none matches.
BusLoad::Figures BusLoad::reads(int address) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &reader : m_readers) {
        if (reader->address == address)
            return reader->figures;
    }
    return Figures();
}

BusLoad::Figures BusLoad::polls(int address) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &subscription : m_subscriptions) {
        if (subscription->address == address)
            return subscription->figures;
    }
    return Figures();
}
