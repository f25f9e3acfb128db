#pragma once
// One good value of an item, as a client hands it over.
#include "opc/uOPCTypesCommon.h"

inline TOPCTagValue Val(const QString &AId, double AValue, TDateTime ATime)
{
    TOPCTagValue v;
    v.ItemID = AId;
    v.Value = AValue;
    v.Quality = 192;
    v.Timestamp = ATime;
    return v;
}
