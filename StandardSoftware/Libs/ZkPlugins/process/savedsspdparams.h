#ifndef SAVEDSSPDPARAMS_H
#define SAVEDSSPDPARAMS_H

/*!
 * What a recycling run read from one SSPD module before touching it. The
 * defaults are what a silent module is taken to have: a restore then leaves
 * status bit 1 set, the protected side.
 */
struct SavedSspdParams
{
    double value = 0.0;
    bool flag = true;
};

#endif // SAVEDSSPDPARAMS_H
