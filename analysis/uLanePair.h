#pragma once
// Two doubles side by side for the passes over long series (GCC vector extensions, SSE2 on
// x86-64). Each lane rounds exactly as a double alone, so results match the one-at-a-time
// code bit for bit. Comparisons give a lane mask: all bits set where true.
#include <cstring>

typedef double TPair __attribute__((vector_size(16)));
typedef decltype(TPair{} < TPair{}) TLaneMask;

inline TPair LoadPair(const double *AP)
{
    TPair v;
    std::memcpy(&v, AP, sizeof v);
    return v;
}

inline TPair Splat(double AValue) { return TPair{AValue, AValue}; }

// AMask ? AYes : ANo, lane by lane.
inline TPair Choose(TLaneMask AMask, TPair AYes, TPair ANo)
{
    return reinterpret_cast<TPair>((reinterpret_cast<TLaneMask>(AYes) & AMask) |
                                   (reinterpret_cast<TLaneMask>(ANo) & ~AMask));
}

inline TPair AbsPair(TPair AValue)
{
    const TLaneMask magnitude = {0x7FFFFFFFFFFFFFFF, 0x7FFFFFFFFFFFFFFF};
    return reinterpret_cast<TPair>(reinterpret_cast<TLaneMask>(AValue) & magnitude);
}

// Lanes that hold a finite number: x - x is 0 only for those.
inline TLaneMask FinitePair(TPair AValue) { return (AValue - AValue) == Splat(0); }

// Bit 0 for the first lane, bit 1 for the second.
inline int LaneBits(TLaneMask AMask)
{
#ifdef __SSE2__
    return __builtin_ia32_movmskpd(reinterpret_cast<TPair>(AMask));
#else
    return static_cast<int>((AMask[0] & 1) | (AMask[1] & 2));
#endif
}

// The larger (smaller) value of each lane; for equal values either one. Lanes that are not
// numbers give no defined result.
inline TPair MaxPair(TPair AA, TPair AB)
{
#ifdef __SSE2__
    return __builtin_ia32_maxpd(AA, AB);
#else
    return Choose(AB > AA, AB, AA);
#endif
}

inline TPair MinPair(TPair AA, TPair AB)
{
#ifdef __SSE2__
    return __builtin_ia32_minpd(AA, AB);
#else
    return Choose(AB < AA, AB, AA);
#endif
}
