#ifndef CALLBACKTABLE_H
#define CALLBACKTABLE_H

#include <QMap>

#include <functional>

/*!
 * Callbacks run when a property's reply or acknowledgement arrives.
 *
 * Ids start at 1 and only grow, so runAll() calls the callbacks in the order
 * they were added. There is no removal: a callback lives as long as its table.
 */
class CallbackTable
{
public:
    using Callback = std::function<void()>;

    //! Stores \a callback and returns its id.
    int add(Callback callback);
    void runAll();
    int counter() const { return m_counter; }
    int size() const { return int(m_callbacks.size()); }

private:
    QMap<int, Callback> m_callbacks;
    int m_counter = 0;
};

#endif // CALLBACKTABLE_H
