#ifndef ZKVALUENORMALIZER_H
#define ZKVALUENORMALIZER_H

/*!
 * Hook run on a value right after it was decoded from its memory image.
 *
 * A record with a bool field may receive any byte in that field; a bool
 * holding a byte other than 0 or 1 is not a valid bool. Such a record
 * specialises this hook and repairs the field from its raw byte:
 *
 *     template<> struct ZkValueNormalizer<Rec> {
 *         static void normalize(Rec &r, const unsigned char *image) { r.flag = image[8] != 0; }
 *     };
 *
 * \a image is the zero-filled image of the record (sizeof(Rec) bytes).
 */
template<typename T>
struct ZkValueNormalizer
{
    static void normalize(T &, const unsigned char *) { }
};

#endif // ZKVALUENORMALIZER_H
